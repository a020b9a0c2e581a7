/*
 * Checks the file operations of Platform against a real temporary folder: appending text with its
 * newlines widened and the size it reports, renaming that never replaces, removing only files, and
 * telling whether a path exists. Cases that need a process limit or a system call made to fail run
 * in a child process through ExitCodeInChild, so the limit or filter never reaches the test
 * runner, and the parent checks the files afterwards. Each test makes its own TemporaryDirectory,
 * so no test sees another's files.
 */
#include "Platform/FileSystem.h"

#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/resource.h>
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

    // A path with no file and a file of zero bytes must come out the same: the mark first, then
    // the text.
    for (const std::wstring& path : {fresh, empty})
    {
        std::int64_t size = -1;
        ASSERT_TRUE(Platform::AppendUtf8Text(path, L"\u00E9\u20AC\n", size));
        // Each newline in the text is written as a carriage return and a newline, so it counts two
        // bytes in the expected size.
        const std::string expected = "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\r\n";
        EXPECT_EQ(ReadBytes(path), expected);
        // The size reported is that of the whole file after the append, not just of the bytes
        // added.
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
    // The file already holds text, so nothing goes before the appended bytes; each of the two
    // newlines becomes two bytes, so the size is 5 + 3 + 3 = 11.
    EXPECT_EQ(ReadBytes(path), "oldera\r\nb\r\n");
    EXPECT_EQ(size, 11);
}

TEST(FileSystemTest, AppendReportsSizesBeyondFourGigabytes)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("large.log");
    WriteBytes(path, "x");
    // Five times 2 to the 30th plus 7 bytes, a size past what 32 bits hold; resize_file makes it
    // without writing the bytes one by one.
    const std::uintmax_t large = (std::uintmax_t{5} << 30) + 7;
    std::filesystem::resize_file(std::filesystem::path(path), large);
    std::int64_t size = -1;
    ASSERT_TRUE(Platform::AppendUtf8Text(path, L"z\n", size));
    // The z and its newline, widened to two bytes, add 3 to the size.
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
            // Ignoring SIGXFSZ makes a write past the limit fail with an error rather than end the
            // child.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {8, 8};
            std::int64_t size = -1;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            {
                // Exit code 2 keeps a limit that could not be set apart from an append that went
                // wrong.
                return 2;
            }
            // The child exits 0 only when the call returns true and reports 8, the bytes of older
            // plus abc that the limit let in.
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
    // On failure the size is left as it was, and the missing folder is not made along the way.
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

// A link at the name that leads to nothing would have the file made wherever it points, as a
// save refuses to: the append fails, and the link stays as it is.
TEST(FileSystemTest, AppendRefusesALinkThatLeadsToNothing)
{
    Testing::TemporaryDirectory dir;
    const std::filesystem::path link = dir.Path() / "a.log";
    std::filesystem::create_symlink(dir.Path() / "elsewhere.log", link);
    std::int64_t size = -1;
    EXPECT_FALSE(Platform::AppendUtf8Text(link.wstring(), L"text\n", size));
    EXPECT_EQ(size, -1);
    EXPECT_EQ(std::filesystem::read_symlink(link), dir.Path() / "elsewhere.log");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "elsewhere.log"));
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
                // The filter makes that rename call fail with the given error, only in the child,
                // so RenameFile must move the file another way.
                if (!Testing::FilterOutRenameat2(error))
                {
                    return 2;
                }
                // Both halves must hold: the plain move succeeds, and the move onto taken still
                // fails, so the other way never replaces either.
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
    // A second remove of the same name fails because the file is gone, and a folder is never
    // removed.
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
