// What the tests of the built quillet-batch share: its outcome, byte files, a scratch folder and
// pictures made for the occasion.
#pragma once

#include "Image.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

struct Outcome
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Starts the prepared process and waits for it; a crash or a hang is an outcome of its own.
inline Outcome Finish(QProcess& process)
{
    process.start();
    Outcome outcome;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        outcome.err = "did not finish normally";
        return outcome;
    }
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = process.readAllStandardError().toStdString();
    return outcome;
}

// Runs a program with these arguments and waits for it.
inline Outcome RunTool(const QString& program, const std::vector<std::string>& args,
                       const std::function<void()>& inChild = nullptr)
{
    QProcess process;
    process.setProgram(program);
    QStringList list;
    for (const std::string& arg : args)
        list << QString::fromStdString(arg);
    process.setArguments(list);
    if (inChild)
        process.setChildProcessModifier(inChild);
    return Finish(process);
}

// The built quillet-batch. It silences its standard error for library chatter, so a sanitizer
// report in a sanitized build would only show as an exit code: make it one no failure uses.
inline Outcome RunBatch(const std::vector<std::string>& args,
                        const std::function<void()>& inChild = nullptr)
{
    if (!qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        qputenv("ASAN_OPTIONS", "exitcode=86");
    return RunTool(QStringLiteral(QUILLET_BATCH_EXE), args, inChild);
}

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The text cut at each newline; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A fresh folder for each test, removed with everything in it afterwards.
class ScratchFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    std::filesystem::path Path(const std::string& name) const
    {
        return std::filesystem::path(temp.path().toStdString()) / name;
    }
    std::string P(const std::string& name) const { return Path(name).native(); }

    QTemporaryDir temp;
};

// A picture whose encoding cannot be compressed: every byte of it must reach the disk, and
// encoding it as PNG takes a while.
inline void WriteNoise(const std::filesystem::path& path, int width, int height)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(width, height, 24));
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i) {
            state = state * 1103515245u + 12345u;
            image.GetBits()[y * image.GetPitch() + i] = std::uint8_t(state >> 16);
        }
    ASSERT_EQ(image.Save(path), Image::kOk);
}
