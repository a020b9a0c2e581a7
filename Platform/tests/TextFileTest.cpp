/*
 * Checks that WriteUtf8TextFile writes a byte-order mark, UTF-8 and CR LF line ends, and that a
 * failed write leaves the old file and no new file behind. It also checks that a write keeps a
 * link and its target's permissions and never replaces a special file. ReadTextFile is checked for
 * telling UTF-8 from both UTF-16 orders by the mark, for dropping the CR of each CR LF, for
 * reporting Exact or Repaired with the positions of the replacement characters, and for refusing
 * anything but a regular file. A failed read leaves the caller's text and positions alone.
 */
#include "Platform/TextFile.h"

#include "Platform/Text.h"
#include "testing/FileBytes.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using Testing::ReadBytes;
using Testing::WriteBytes;
using namespace std::string_literals;

TEST(TextFileTest, WritesMarkUtf8AndCrLf)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("out.txt");
    ASSERT_TRUE(Platform::WriteUtf8TextFile(path, L"a=\"\u00E9\"\nb\n"));
    // Each "\n" becomes "\r\n", and the e with accent becomes its two UTF-8 bytes.
    EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF"
                               "a=\"\xC3\xA9\"\r\nb\r\n");
}

// And where the replacements for bytes that are no text stand in the text read, after the CR of
// each CR LF was dropped.
TEST(TextFileTest, ReadTellsWhetherTheTextIsExactlyWhatTheFileHolds)
{
    using Platform::TextFileRead;
    // The bytes in the file, the outcome expected, the text read and the positions of the
    // replacements in that text.
    struct Case
    {
        std::string bytes;
        TextFileRead read;
        std::wstring text;
        std::vector<std::size_t> replacements;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "a\r\nb\r\n",
         TextFileRead::Exact,
         L"a\nb\n",
         {}},
        {"a\r\nb", TextFileRead::Exact, L"a\nb", {}},   // no mark
        {"a\rb\r", TextFileRead::Exact, L"a\rb\r", {}}, // a lone CR stays
        {"\r\r\n", TextFileRead::Exact, L"\r\n", {}},
        {"\xEF\xBB\xBF", TextFileRead::Exact, L"", {}},
        {"", TextFileRead::Exact, L"", {}},
        {"\xEF\xBF\xBD", TextFileRead::Exact, L"\uFFFD", {}}, // U+FFFD written as such
        {"a\0b"s, TextFileRead::Exact, L"a\0b"s, {}},
        // Bytes that are no UTF-8.
        {"\xEF\xBB",
         TextFileRead::Repaired,
         L"\uFFFD",
         {0}}, // a cut-off mark is text, and malformed
        {"city=\"Z\xFCrich\"", TextFileRead::Repaired, L"city=\"Z\uFFFDrich\"", {7}},
        {"# f\xFCr\r\n\r\na=\"\xEF\xBF\xBD\xFF\"\r\n",
         TextFileRead::Repaired,
         L"# f\uFFFDr\n\na=\"\uFFFD\uFFFD\"\n",
         {3, 11}},
        // UTF-16 after its mark, either way round, with a character above U+FFFF.
        {"\xFF\xFE"
         "a\0=\0\xE9\0\r\0\n\0\x3D\xD8\x00\xDE"s,
         TextFileRead::Exact,
         L"a=\u00E9\n\U0001F600",
         {}},
        {"\xFE\xFF\0a\0=\0\xE9\0\r\0\n\xD8\x3D\xDE\x00"s,
         TextFileRead::Exact,
         L"a=\u00E9\n\U0001F600",
         {}},
        {"\xFF\xFE", TextFileRead::Exact, L"", {}},
        // UTF-16 with a byte left over, or a surrogate without its partner.
        {"\xFF\xFE"
         "a\0\r\0\n\0b"s,
         TextFileRead::Repaired,
         L"a\n\uFFFD",
         {2}},
        {"\xFF\xFE"
         "a\0\x3D\xD8"
         "b\0"s,
         TextFileRead::Repaired,
         L"a\uFFFDb",
         {1}},
        {"\xFE\xFF\xDE\x00\0a"s, TextFileRead::Repaired, L"\uFFFDa", {0}},
    };
    // The same file is written over for each case.
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("in.txt");
    for (const Case& c : cases)
    {
        WriteBytes(path, c.bytes);
        // The sentinels show that each read replaces the text and the positions, even when no
        // character was replaced.
        std::wstring text = L"untouched";
        std::vector<std::size_t> replacements = {99};
        EXPECT_EQ(Platform::ReadTextFile(path, text, replacements), c.read)
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(text, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(replacements, c.replacements) << testing::PrintToString(c.bytes);
    }
}

TEST(TextFileTest, WrittenTextReadsBackUnchanged)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("round.txt");
    const std::wstring text = L"k=\"line one\nline two\"\n\u4E2D\U0001F600\n";
    ASSERT_TRUE(Platform::WriteUtf8TextFile(path, text));
    std::wstring back;
    std::vector<std::size_t> replacements;
    ASSERT_EQ(Platform::ReadTextFile(path, back, replacements), Platform::TextFileRead::Exact);
    EXPECT_EQ(back, text);
}

// Only a regular file is read, and the open never waits: a pipe without a writer would
// otherwise hold the reader for good.
TEST(TextFileTest, WhatIsNoRegularFileIsNotReadAndLeavesTextAlone)
{
    Testing::TemporaryDirectory dir;
    const std::wstring pipe = dir.File("pipe.cfg");
    // A named pipe with no writer.
    ASSERT_EQ(::mkfifo(Platform::NativePath(pipe).c_str(), 0600), 0);
    for (const std::wstring& path :
         {dir.File("missing.txt"), dir.Path().wstring(), pipe, std::wstring(L"/dev/null")})
    {
        std::wstring text = L"untouched";
        std::vector<std::size_t> replacements = {99};
        // The missing file, the folder, the pipe and the device each give Failed at once.
        EXPECT_EQ(Platform::ReadTextFile(path, text, replacements), Platform::TextFileRead::Failed)
            << Platform::NativePath(path);
        EXPECT_EQ(text, L"untouched");
        EXPECT_EQ(replacements, std::vector<std::size_t>{99});
    }
    // A write into a missing folder fails.
    EXPECT_FALSE(Platform::WriteUtf8TextFile(dir.File("no/such/folder.txt"), L"x"));
}

TEST(TextFileTest, AFailedWriteIsReportedAndLeavesTheFileAsItWas)
{
    Testing::TemporaryDirectory dir;
    const std::filesystem::path folder = dir.Path() / "small";
    std::filesystem::create_directory(folder);
    // A 64 KiB file system at folder, and the test is skipped when one cannot be made.
    Testing::SmallFileSystem fileSystem(folder, 64 * 1024);
    if (!fileSystem.SkipReason().empty())
    {
        GTEST_SKIP() << fileSystem.SkipReason();
    }
    const std::wstring path = (folder / "settings.cfg").wstring();
    const std::string before = "\xEF\xBB\xBF"
                               "old=\"1\"\r\n";
    WriteBytes(path, before);
    // With the file system filled up, the new text of over 20000 bytes cannot be stored.
    fileSystem.FillUp("filler", 4096);

    EXPECT_FALSE(
        Platform::WriteUtf8TextFile(path, L"new=\"" + std::wstring(20000, L'x') + L"\"\n"));
    // The old bytes are all still there.
    EXPECT_TRUE(ReadBytes(path) == before);
    // No partly written file is left behind.
    EXPECT_TRUE(Testing::NewFilesIn(folder).empty());
    // A special file (a pipe, a device) is never replaced by a file.
    const std::filesystem::path pipe = dir.Path() / "pipe.cfg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(Platform::WriteUtf8TextFile(pipe.wstring(), L"text that cannot be stored\n"));
    // The pipe is still a pipe after the failed write.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(TextFileTest, AFileKeepsItsLinkAndItsPermissions)
{
    Testing::TemporaryDirectory dir;
    namespace fs = std::filesystem;
    WriteBytes(dir.Path() / "real.cfg", "old");
    fs::permissions(dir.Path() / "real.cfg", fs::perms::owner_read | fs::perms::owner_write);
    // The link's target is relative to its folder.
    fs::create_symlink("real.cfg", dir.Path() / "link.cfg");

    ASSERT_TRUE(Platform::WriteUtf8TextFile(dir.File("link.cfg"), L"new\n"));
    // The write went through the link to real.cfg, and the link is still a link.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.cfg"));
    EXPECT_EQ(ReadBytes(dir.Path() / "real.cfg"), "\xEF\xBB\xBFnew\r\n");
    // The owner-only read and write permissions survive the write.
    EXPECT_EQ(fs::status(dir.Path() / "real.cfg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
