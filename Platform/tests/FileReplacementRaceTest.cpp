#include "Platform/FileReplacement.h"
#include "testing/FileBytes.h"
#include "testing/KilledWriterRounds.h"
#include "testing/Processes.h"
#include "testing/SharedObject.h"
#include "testing/SystemCallFilter.h"
#include "testing/TaggedBlock.h"
#include "testing/TemporaryDirectory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFileException;
using Platform::FileReplacement;

constexpr int kWriters = 8;
constexpr int kRounds = 12;

// What the writers and the reader did, where the test sees it.
struct Tally
{
    std::atomic<std::uint64_t> saves{0};
    std::atomic<std::uint64_t> failedSaves{0};
    std::atomic<int> firstFailureCause{0};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> failedReads{0};
    std::atomic<std::uint64_t> emptyReads{0};
    // Neither empty nor one writer's whole block.
    std::atomic<std::uint64_t> damagedReads{0};
    std::atomic<std::uint64_t> firstDamagedSize{0};
};

// About 1 to 1.5 MB, a size of the writer's own that changes from save to save, so that
// blocks cut or mixed also differ in their size.
std::size_t BlockSize(int writer, std::uint64_t save)
{
    return (1u << 20) + static_cast<std::size_t>(writer) * (64u << 10) + (save % 8) * 4096 +
           save % 13;
}

// Reads the whole file by name with plain reads, as any program would; false when it cannot
// be opened or read.
bool ReadWhole(const std::string& path, std::string& bytes, std::vector<char>& buffer)
{
    bytes.clear();
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
    {
        return false;
    }
    ssize_t got = 0;
    while ((got = ::read(file, buffer.data(), buffer.size())) > 0)
    {
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(file);
    return got == 0;
}

// Eight processes replace one file again and again with whole blocks of their own and are
// killed at random moments, round after round, while another process reads the file without
// pause. Every read finds one writer's block whole; after every round the file holds one
// block whole and has kept its mode and owner; what the killed writers left behind are their
// own new files only, and the writers of the next round remove those. With `namedNewFiles`
// the writers cannot make unnamed files, as on a file system without them.
void RaceKilledWriters(bool namedNewFiles)
{
    if (namedNewFiles &&
        Testing::ExitCodeInChild([] { return Testing::FilterOutUnnamedFiles() ? 0 : 1; }) != 0)
    {
        GTEST_SKIP() << "no system call filter can be installed";
    }
    Testing::TemporaryDirectory dir;
    const fs::path file = dir.Path() / "file.dat";
    const std::wstring path = file.wstring();
    Testing::WriteBytes(file, Testing::TaggedBlock("before the writers", 1u << 20));
    const Testing::SharedObject<Tally> tally;
    Testing::KilledWriterRounds rounds(file, {}, tally->saves, std::chrono::milliseconds(50),
                                       std::chrono::milliseconds(250));

    const pid_t reader = Testing::StartInChild(
        [&]
        {
            std::vector<char> buffer(1u << 20);
            std::string bytes;
            bytes.reserve(4u << 20);
            for (;;)
            {
                const bool read = ReadWhole(file, bytes, buffer);
                ++tally->reads;
                if (!read)
                {
                    ++tally->failedReads;
                }
                else if (bytes.empty())
                {
                    ++tally->emptyReads;
                }
                else if (!Testing::TagOfBlock(bytes))
                {
                    if (tally->damagedReads++ == 0)
                    {
                        tally->firstDamagedSize = bytes.size();
                    }
                }
            }
            return 0;
        });
    ASSERT_GT(reader, 0);

    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        rounds.Run(kWriters,
                   [&](int writer)
                   {
                       if (namedNewFiles && !Testing::FilterOutUnnamedFiles())
                       {
                           return;
                       }
                       for (std::uint64_t save = 0;; ++save)
                       {
                           const std::string block = Testing::TaggedBlock(
                               "round " + std::to_string(round) + " writer " +
                                   std::to_string(writer) + " save " + std::to_string(save),
                               BlockSize(writer, save));
                           CFileException error;
                           if (Platform::ReplaceFileContents(path, block.data(), block.size(),
                                                             FileReplacement::kUserFileMode,
                                                             &error))
                           {
                               ++tally->saves;
                           }
                           else if (tally->failedSaves++ == 0)
                           {
                               tally->firstFailureCause = error.GetCause();
                           }
                       }
                   });
        const std::string content = Testing::ReadBytes(file);
        EXPECT_TRUE(Testing::TagOfBlock(content)) << content.size() << " bytes";
    }
    ::kill(reader, SIGKILL);
    Testing::ExitCodeOf(reader);

    EXPECT_GT(tally->saves.load(), 0u);
    // Every writer's new file is its own: none refuses another.
    EXPECT_EQ(tally->failedSaves.load(), 0u) << "first cause " << tally->firstFailureCause.load();
    EXPECT_GT(tally->reads.load(), 0u);
    EXPECT_EQ(tally->failedReads.load(), 0u);
    EXPECT_EQ(tally->emptyReads.load(), 0u);
    EXPECT_EQ(tally->damagedReads.load(), 0u)
        << "first of " << tally->firstDamagedSize.load() << " bytes";
    ::testing::Test::RecordProperty("saves", std::to_string(tally->saves.load()));
    ::testing::Test::RecordProperty("reads", std::to_string(tally->reads.load()));

    // The next save, with no writer left, removes every leftover.
    const std::string last = Testing::TaggedBlock("after the writers", 1000);
    ASSERT_TRUE(Platform::ReplaceFileContents(path, last.data(), last.size(),
                                              FileReplacement::kUserFileMode));
    EXPECT_TRUE(Testing::ReadBytes(file) == last);
    EXPECT_EQ(Testing::NamesIn(dir.Path()), std::vector<std::string>{"file.dat"});
}

TEST(FileReplacementRaceTest, KilledWritersLeaveOneWholeBlockAndReadersNeverSeeLess)
{
    RaceKilledWriters(false);
}

TEST(FileReplacementRaceTest, KilledWritersOfNamedNewFilesLeaveOneWholeBlockAndReadersNeverSeeLess)
{
    RaceKilledWriters(true);
}

} // namespace
