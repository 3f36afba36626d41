// The batch command's jobs and the Python module load on several threads at once: every decoder,
// its guards and the process-wide limits must give each thread what one thread alone gets.
#include "DecodeTable.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TEST(ConcurrentLoad, SeveralThreadsDecodeEveryFileAsOneThreadDoes)
{
    const fs::path data = QUILLET_TEST_DATA_DIR;
    const std::vector<std::string> names = PictureFilesUnder(data);
    ASSERT_GT(names.size(), 100u);

    std::vector<std::string> alone, aloneFromMemory;
    for (const std::string& name : names) {
        alone.push_back(DescribeLoad(data / name, name).line());
        aloneFromMemory.push_back(DescribeLoadFromMemory(data / name, name).line());
    }

    // Each thread starts at another place in the list, so that different decoders overlap; every
    // other thread reads from memory, the batch command's standard-input path.
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(names.size()));
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t k = 0; k < names.size(); ++k) {
                    const std::size_t i = (k + t * names.size() / kThreads) % names.size();
                    const fs::path file = data / names[i];
                    seen[t][i] = (t % 2 ? DescribeLoadFromMemory(file, names[i])
                                        : DescribeLoad(file, names[i]))
                                     .line();
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(seen[t][i], t % 2 ? aloneFromMemory[i] : alone[i]) << "thread " << t;
}
