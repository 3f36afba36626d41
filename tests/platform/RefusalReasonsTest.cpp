// Whatever loading refuses, it says why with a named reason, never with a library's own words,
// so that the window can say it in Chinese and the batch command on one line: every file of the
// test data, whole, cut short and damaged in the middle.
#include "DecodeTable.h"
#include "Image.h"
#include "PlatformTestSupport.h"
#include "Reasons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kData = QUILLET_TEST_DATA_DIR;

// The file as it is, cut at a tenth, half and nine tenths, and with a stretch of its later bytes
// changed (headers intact, so that no variant claims a larger picture than the file).
std::vector<Bytes> Variants(const Bytes& whole)
{
    std::vector<Bytes> variants{whole};
    for (const double cut : {0.1, 0.5, 0.9})
        variants.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * cut));
    Bytes damaged = whole;
    for (std::size_t i = damaged.size() * 6 / 10; i < damaged.size() * 7 / 10; ++i)
        damaged[i] ^= 0x5A;
    variants.push_back(std::move(damaged));
    return variants;
}

TEST(RefusalReasons, EveryRefusalOfTheTestDataIsANamedReason)
{
    std::map<std::string, std::string> unnamed; // reason -> the first file that gave it
    std::set<Reason> named;
    for (const std::string& name : PictureFilesUnder(kData)) {
        for (const Bytes& bytes : Variants(ReadBytes(kData / name))) {
            Image image;
            std::string reason;
            if (image.LoadFromMemory(bytes.data(), bytes.size(), &reason) == Image::kOk)
                continue;
            if (const auto reasonNamed = Reasons::Identify(reason))
                named.insert(*reasonNamed);
            else
                unnamed.emplace(reason, name + " (" + std::to_string(bytes.size()) + " bytes)");
        }
    }
    for (const auto& [reason, file] : unnamed)
        ADD_FAILURE() << "\"" << reason << "\" from " << file;
    // The test data holds refusals of many kinds; a handful would mean the loader says little.
    EXPECT_GE(named.size(), 20u);
}

TEST(RefusalReasons, FilesThatCannotBeReadGiveNamedReasons)
{
    ScratchDir dir;
    WriteBytes(dir / "empty.png", {});
    fs::create_directory(dir / "folder.png");
    for (const char* name : {"absent.png", "empty.png", "folder.png"}) {
        Image image;
        std::string reason;
        EXPECT_EQ(image.Load(dir / name, &reason), Image::kFail) << name;
        EXPECT_TRUE(Reasons::Identify(reason)) << name << ": " << reason;
    }
}

} // namespace
