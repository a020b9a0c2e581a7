#include "Platform/FileSystem.h"

#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

using Testing::ReadBytes;
using Testing::WriteBytes;

// Makes every later renameat2 call of this process fail with `error`, as a sandbox that filters
// it out does. False when the system takes no such filter.
bool FilterOutRenameat2(int error)
{
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(rules)), rules};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           ::syscall(SYS_renameat2, AT_FDCWD, "/", AT_FDCWD, "/", 0) == -1 && errno == error;
}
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
    // EINVAL: a file system without that kind of rename; ENOSYS, EPERM: the call is missing or
    // filtered out by a sandbox.
    for (const int error : {EINVAL, ENOSYS, EPERM})
    {
        SCOPED_TRACE(error);
        Testing::TemporaryDirectory dir;
        WriteBytes(dir.File("a"), "A");
        WriteBytes(dir.File("c"), "C");
        WriteBytes(dir.File("taken"), "T");
        const int exitCode = Testing::ExitCodeInChild(
            [&]
            {
                if (!FilterOutRenameat2(error))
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

} // namespace
