#include "Platform/CFile.h"
#include "Platform/TextFile.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/SharedObject.h"
#include "testing/TemporaryDirectory.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Platform::CFile;

// The two ways a configuration file is read: as text, and as the entries of a configuration,
// given back as the text they are written as. None when the read fails.
struct Reader
{
    const char* name;
    std::function<std::optional<std::wstring>(const std::wstring& path)> read;
};

const std::vector<Reader>& Readers()
{
    static const std::vector<Reader> readers = {
        {"ReadTextFile",
         [](const std::wstring& path) -> std::optional<std::wstring>
         {
             std::wstring text;
             std::vector<std::size_t> replacements;
             if (Platform::ReadTextFile(path, text, replacements) != Platform::TextFileRead::Exact)
             {
                 return std::nullopt;
             }
             return text;
         }},
        {"LoadFile",
         [](const std::wstring& path) -> std::optional<std::wstring>
         {
             CFileConfiguration configuration;
             if (!configuration.LoadFile(path))
             {
                 return std::nullopt;
             }
             return configuration.SaveToText();
         }},
    };
    return readers;
}

// What another process holds on the file while it is read.
enum class Hold
{
    sharedFlock,
    exclusiveFlock,
    // A process may take a read lock on any file it may read.
    fcntlReadLockThroughReadOnlyDescriptor,
    ofdWriteLock,
    // A handle of this layer that lets no other handle read or write.
    exclusiveShareMode,
};

// Takes `hold` on the file at `path` in this process; the hold lasts as long as `descriptor`
// and `file` stay open. False when it cannot be taken.
bool Take(Hold hold, const fs::path& path, int& descriptor, CFile& file)
{
    if (hold == Hold::exclusiveShareMode)
    {
        return file.Open(path.wstring(), CFile::modeReadWrite | CFile::shareExclusive);
    }
    const bool readOnly =
        hold == Hold::sharedFlock || hold == Hold::fcntlReadLockThroughReadOnlyDescriptor;
    descriptor = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (descriptor < 0)
    {
        return false;
    }
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    switch (hold)
    {
    case Hold::sharedFlock:
        return ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
    case Hold::exclusiveFlock:
        return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    case Hold::fcntlReadLockThroughReadOnlyDescriptor:
        lock.l_type = F_RDLCK;
        return ::fcntl(descriptor, F_SETLK, &lock) == 0;
    case Hold::ofdWriteLock:
        lock.l_type = F_WRLCK;
        return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
    case Hold::exclusiveShareMode:
        break;
    }
    return false;
}

// How a read in a child process ended.
enum class ReadEnd
{
    read,
    failed,
    wrongText,
    // It did not end within the bound of Eventually: it waits for the holder.
    waiting,
};

std::ostream& operator<<(std::ostream& out, ReadEnd end)
{
    const char* const names[] = {"read", "failed", "wrong text", "waiting"};
    return out << names[static_cast<int>(end)];
}

// Runs the read of `path` in a child process and tells how it ended.
ReadEnd ReadInChild(const Reader& reader, const std::wstring& path, const std::wstring& expected)
{
    const pid_t child = Testing::StartInChild(
        [&]
        {
            const std::optional<std::wstring> text = reader.read(path);
            return !text ? 1 : *text == expected ? 0 : 2;
        });
    if (child < 0)
    {
        return ReadEnd::failed;
    }
    int status = 0;
    if (!Testing::Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }))
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return ReadEnd::waiting;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 1)
    {
        return ReadEnd::failed;
    }
    return WEXITSTATUS(status) == 0 ? ReadEnd::read : ReadEnd::wrongText;
}

// Whatever another process holds on a configuration file, a lock or a handle of this layer,
// reading it neither fails nor waits for the holder.
TEST(ReadsTakeNoLockTest, WhatAnotherProcessHoldsOnTheFileNeitherFailsNorHoldsUpARead)
{
    Testing::TemporaryDirectory dir;
    const fs::path file = dir.Path() / "settings.cfg";
    Testing::WriteBytes(file, "\xEF\xBB\xBF"
                              "Key=\"value\"\r\n");
    const std::wstring expected = L"Key=\"value\"\n";
    const std::pair<const char*, Hold> holds[] = {
        {"shared flock", Hold::sharedFlock},
        {"exclusive flock", Hold::exclusiveFlock},
        {"fcntl read lock", Hold::fcntlReadLockThroughReadOnlyDescriptor},
        {"OFD write lock", Hold::ofdWriteLock},
        {"exclusive share mode", Hold::exclusiveShareMode},
    };
    for (const auto& [holdName, hold] : holds)
    {
        SCOPED_TRACE(holdName);
        // The holder is this process, the reader a child: the child's open is one of its own,
        // and locks of a process do not pass to its children.
        int descriptor = -1;
        CFile held;
        ASSERT_TRUE(Take(hold, file, descriptor, held));
        for (const Reader& reader : Readers())
        {
            SCOPED_TRACE(reader.name);
            EXPECT_EQ(ReadInChild(reader, file.wstring(), expected), ReadEnd::read);
        }
        held.Close();
        if (descriptor >= 0)
        {
            ::close(descriptor);
        }
    }
}

// What the writer and the readers did, where the test sees it.
struct Tally
{
    std::atomic<bool> writerDone{false};
    std::atomic<std::uint64_t> saves{0};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> failedReads{0};
    std::atomic<std::uint64_t> wrongReads{0};
};

// A writer of this layer replaces the file again and again, holding each new file for a moment
// after it took the file's name, while readers read it: every read gives the old text or the
// new one.
TEST(ReadsTakeNoLockTest, ReadsWhileTheFileIsReplacedAllSucceed)
{
    constexpr int kSaves = 200;
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("settings.cfg");
    const std::wstring texts[] = {L"Key=\"" + std::wstring(3000, L'a') + L"\"\n",
                                  L"Key=\"" + std::wstring(5000, L'b') + L"\"\n"};
    ASSERT_TRUE(Platform::WriteUtf8TextFile(path, texts[0]));
    const Testing::SharedObject<Tally> tally;

    std::vector<pid_t> readers;
    for (const Reader& reader : Readers())
    {
        readers.push_back(Testing::StartInChild(
            [&]
            {
                do
                {
                    const std::optional<std::wstring> text = reader.read(path);
                    ++tally->reads;
                    if (!text)
                    {
                        ++tally->failedReads;
                    }
                    else if (*text != texts[0] && *text != texts[1])
                    {
                        ++tally->wrongReads;
                    }
                } while (!tally->writerDone);
                return 0;
            }));
    }
    const int writer = Testing::ExitCodeInChild(
        [&]
        {
            for (int save = 0; save < kSaves; ++save)
            {
                if (Platform::WriteUtf8TextFile(path, texts[save % 2]))
                {
                    ++tally->saves;
                }
            }
            return 0;
        });
    tally->writerDone = true;
    for (const pid_t reader : readers)
    {
        EXPECT_EQ(Testing::ExitCodeOf(reader), 0);
    }
    EXPECT_EQ(writer, 0);
    EXPECT_EQ(tally->saves.load(), static_cast<std::uint64_t>(kSaves));
    EXPECT_GT(tally->reads.load(), 0u);
    EXPECT_EQ(tally->failedReads.load(), 0u) << "of " << tally->reads.load();
    EXPECT_EQ(tally->wrongReads.load(), 0u);
}

} // namespace
