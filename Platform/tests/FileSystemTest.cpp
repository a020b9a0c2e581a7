#include "Platform/FileSystem.h"

#include "Platform/Text.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Testing::ReadBytes;
using Testing::WriteBytes;

TEST(FileSystemTest, AppendStartsANewOrEmptyFileWithTheMark)
{
    Testing::TemporaryDirectory dir;
    const std::wstring fresh = dir.File("new.log");
    const std::wstring empty = dir.File("empty.log");
    WriteBytes(empty, "");

    for (const std::wstring& path : {fresh, empty})
    {
        std::int64_t size = -1;
        ASSERT_TRUE(Platform::AppendUtf8Text(path, L"\u00E9\u20AC\n", size));
        const std::string expected = "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\r\n";
        EXPECT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(size, static_cast<std::int64_t>(expected.size()));
    }
}

TEST(FileSystemTest, AppendToAFileWithTextAddsNoMark)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("old.log");
    WriteBytes(path, "older");
    std::int64_t size = -1;
    ASSERT_TRUE(Platform::AppendUtf8Text(path, L"a\nb\n", size));
    EXPECT_EQ(ReadBytes(path), "oldera\r\nb\r\n");
    EXPECT_EQ(size, 11);
}

TEST(FileSystemTest, AppendReportsSizesBeyondFourGigabytes)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("large.log");
    WriteBytes(path, "x");
    const std::uintmax_t large = (std::uintmax_t{5} << 30) + 7;
    std::filesystem::resize_file(std::filesystem::path(path), large);
    std::int64_t size = -1;
    ASSERT_TRUE(Platform::AppendUtf8Text(path, L"z\n", size));
    EXPECT_EQ(size, static_cast<std::int64_t>(large + 3));
}

TEST(FileSystemTest, AppendThatFailsPartWayStillGivesTheSize)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("limited.log");
    WriteBytes(path, "older");
    // A file size limit of 8 bytes takes 3 of the 9 bytes of the line.
    const int exitCode = Testing::ExitCodeInChild(
        [&]
        {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {8, 8};
            std::int64_t size = -1;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            {
                return 2;
            }
            return Platform::AppendUtf8Text(path, L"abcdefg\n", size) && size == 8 ? 0 : 1;
        });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadBytes(path), "olderabc");
}

TEST(FileSystemTest, AppendFailsInAMissingFolder)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("missing/new.log");
    std::int64_t size = -1;
    EXPECT_FALSE(Platform::AppendUtf8Text(path, L"text\n", size));
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

TEST(FileSystemTest, RenameMovesAFile)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("a"), "A");
    ASSERT_TRUE(Platform::RenameFile(dir.File("a"), dir.File("b")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "a"));
    EXPECT_EQ(ReadBytes(dir.File("b")), "A");
}

TEST(FileSystemTest, RenameNeverReplaces)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("a"), "A");
    WriteBytes(dir.File("b"), "B");
    EXPECT_FALSE(Platform::RenameFile(dir.File("a"), dir.File("b")));
    EXPECT_EQ(ReadBytes(dir.File("a")), "A");
    EXPECT_EQ(ReadBytes(dir.File("b")), "B");
}

TEST(FileSystemTest, RenameWorksWhereTheSystemCannotRenameWithoutReplacing)
{
    // EINVAL: a file system without that kind of rename; ENOSYS, EPERM, EACCES: the call is
    // missing or refused by a sandbox or a security module.
    for (const int error : {EINVAL, ENOSYS, EPERM, EACCES})
    {
        SCOPED_TRACE(error);
        Testing::TemporaryDirectory dir;
        WriteBytes(dir.File("a"), "A");
        WriteBytes(dir.File("c"), "C");
        WriteBytes(dir.File("taken"), "T");
        const int exitCode = Testing::ExitCodeInChild(
            [&]
            {
                if (!Testing::FilterOutRenameat2(error))
                {
                    return 2;
                }
                return Platform::RenameFile(dir.File("a"), dir.File("b")) &&
                               !Platform::RenameFile(dir.File("c"), dir.File("taken"))
                           ? 0
                           : 1;
            });
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "a"));
        EXPECT_EQ(ReadBytes(dir.File("b")), "A");
        EXPECT_EQ(ReadBytes(dir.File("c")), "C");
        EXPECT_EQ(ReadBytes(dir.File("taken")), "T");
    }
}

TEST(FileSystemTest, RenameOfAMissingFileFails)
{
    Testing::TemporaryDirectory dir;
    EXPECT_FALSE(Platform::RenameFile(dir.File("a"), dir.File("b")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "b"));
}

TEST(FileSystemTest, RemoveDeletesFilesOnly)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("file"), "F");
    std::filesystem::create_directory(dir.Path() / "folder");

    EXPECT_TRUE(Platform::RemoveFile(dir.File("file")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "file"));
    EXPECT_FALSE(Platform::RemoveFile(dir.File("file")));
    EXPECT_FALSE(Platform::RemoveFile(dir.File("folder")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder"));
}

TEST(FileSystemTest, ExistsForFilesAndFolders)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("file"), "F");
    std::filesystem::create_directory(dir.Path() / "folder");

    EXPECT_TRUE(Platform::PathExists(dir.File("file")));
    EXPECT_TRUE(Platform::PathExists(dir.File("folder")));
    EXPECT_FALSE(Platform::PathExists(dir.File("missing")));
}

// Run as another user, whom the permission bits bind: a file of theirs that they may write, in a
// folder that they may not, is writable; what they may not write, and anything but a regular
// file, is not. The open changes nothing.
TEST(FileSystemTest, MayWriteFileTellsWhetherTheFileOpensForWriting)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    namespace fs = std::filesystem;
    Testing::TemporaryDirectory dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path theirs = dir.Path() / "theirs";
    fs::create_directory(theirs);
    WriteBytes(theirs / "writable.cfg", "content");
    WriteBytes(theirs / "read-only.cfg", "content");
    WriteBytes(dir.Path() / "root's.cfg", "content");
    fs::create_symlink(theirs / "writable.cfg", theirs / "link.cfg");
    fs::create_directory(theirs / "folder.cfg");
    ASSERT_EQ(::mkfifo((theirs / "pipe.cfg").c_str(), 0666), 0);
    for (const char* name : {"", "writable.cfg", "read-only.cfg", "folder.cfg", "pipe.cfg"})
    {
        ASSERT_TRUE(Testing::GiveToAnotherUser(theirs / name)) << name;
    }
    fs::permissions(theirs / "writable.cfg", static_cast<fs::perms>(0600));
    fs::permissions(theirs / "read-only.cfg", static_cast<fs::perms>(0444));
    fs::permissions(dir.Path() / "root's.cfg", static_cast<fs::perms>(0644));
    fs::permissions(theirs, static_cast<fs::perms>(0500));

    const std::pair<fs::path, bool> cases[] = {
        {theirs / "writable.cfg", true},   {theirs / "link.cfg", true},
        {theirs / "read-only.cfg", false}, {dir.Path() / "root's.cfg", false},
        {theirs / "missing.cfg", false},   {theirs / "folder.cfg", false},
        {theirs / "pipe.cfg", false},
    };
    for (const auto& [path, writable] : cases)
    {
        EXPECT_EQ(Testing::RunAsAnotherUser([&] { return Platform::MayWriteFile(path.wstring()); }),
                  writable ? 1 : 0)
            << path;
    }
    EXPECT_EQ(ReadBytes(theirs / "writable.cfg"), "content");
    fs::permissions(theirs, static_cast<fs::perms>(0700));
}

// A read lease that another process holds refuses an open for writing at once; the file counts
// as writable all the same.
TEST(FileSystemTest, MayWriteFileCountsAFileUnderALeaseAsWritable)
{
    Testing::TemporaryDirectory dir;
    const std::string path = (dir.Path() / "leased.cfg").string();
    WriteBytes(path, "content");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = Testing::StartInChild(
        [&]
        {
            std::signal(SIGIO, SIG_IGN);
            const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char leased = file >= 0 && ::fcntl(file, F_SETLEASE, F_RDLCK) == 0 ? 1 : 0;
            if (::write(ready[1], &leased, 1) != 1 || leased == 0)
            {
                return 2;
            }
            for (;;)
            {
                ::pause();
            }
        });
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    char leased = 0;
    const bool told = ::read(ready[0], &leased, 1) == 1 && leased == 1;
    ::close(ready[0]);
    if (told)
    {
        const int opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(opened, -1) << "the lease did not refuse the open";
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_TRUE(Platform::MayWriteFile(Platform::Utf8ToWide(path)));
    }
    ::kill(holder, SIGKILL);
    Testing::ExitCodeOf(holder);
    ASSERT_TRUE(told) << "no lease could be taken";
    EXPECT_EQ(ReadBytes(path), "content");
}

} // namespace
