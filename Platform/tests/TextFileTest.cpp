#include "Platform/TextFile.h"

#include "Platform/FileReplacement.h"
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
TEST(TextFileTest, WritesMarkUtf8AndCrLf)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("out.txt");
    ASSERT_TRUE(Platform::WriteUtf8TextFile(path, L"a=\"\u00E9\"\nb\n"));
    EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF"
                               "a=\"\xC3\xA9\"\r\nb\r\n");
}

TEST(TextFileTest, ReadSkipsMarkAndTurnsCrLfIntoLf)
{
    struct Case
    {
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "a\r\nb\r\n",
         L"a\nb\n"},
        {"a\r\nb", L"a\nb"},   // no mark
        {"a\rb\r", L"a\rb\r"}, // a lone CR stays
        {"\r\r\n", L"\r\n"},
        {"\xEF\xBB\xBF", L""},
        {"", L""},
        {"\xEF\xBB", L"\uFFFD"}, // a cut-off mark is text, and malformed
    };
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("in.txt");
    for (const Case& c : cases)
    {
        WriteBytes(path, c.bytes);
        std::wstring text = L"untouched";
        ASSERT_TRUE(Platform::ReadUtf8TextFile(path, text));
        EXPECT_EQ(text, c.text);
    }
}

TEST(TextFileTest, WrittenTextReadsBackUnchanged)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("round.txt");
    const std::wstring text = L"k=\"line one\nline two\"\n\u4E2D\U0001F600\n";
    ASSERT_TRUE(Platform::WriteUtf8TextFile(path, text));
    std::wstring back;
    ASSERT_TRUE(Platform::ReadUtf8TextFile(path, back));
    EXPECT_EQ(back, text);
}

TEST(TextFileTest, MissingFileOrDirectoryFailsAndLeavesTextAlone)
{
    Testing::TemporaryDirectory dir;
    std::wstring text = L"untouched";
    EXPECT_FALSE(Platform::ReadUtf8TextFile(dir.File("missing.txt"), text));
    EXPECT_FALSE(Platform::ReadUtf8TextFile(dir.Path().wstring(), text));
    EXPECT_EQ(text, L"untouched");
    EXPECT_FALSE(Platform::WriteUtf8TextFile(dir.File("no/such/folder.txt"), L"x"));
}

TEST(TextFileTest, AFailedWriteIsReportedAndLeavesTheFileAsItWas)
{
    Testing::TemporaryDirectory dir;
    const std::filesystem::path folder = dir.Path() / "small";
    std::filesystem::create_directory(folder);
    Testing::SmallFileSystem fileSystem(folder, 64 * 1024);
    if (!fileSystem.SkipReason().empty())
    {
        GTEST_SKIP() << fileSystem.SkipReason();
    }
    const std::wstring path = (folder / "settings.cfg").wstring();
    const std::string before = "\xEF\xBB\xBF"
                               "old=\"1\"\r\n";
    WriteBytes(path, before);
    fileSystem.FillUp("filler", 4096);

    EXPECT_FALSE(
        Platform::WriteUtf8TextFile(path, L"new=\"" + std::wstring(20000, L'x') + L"\"\n"));
    EXPECT_TRUE(ReadBytes(path) == before);
    EXPECT_FALSE(std::filesystem::exists((folder / "settings.cfg").wstring() +
                                         Platform::FileReplacement::kNewFileSuffix));
    // A special file (a pipe, a device) is never replaced by a file.
    const std::filesystem::path pipe = dir.Path() / "pipe.cfg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(Platform::WriteUtf8TextFile(pipe.wstring(), L"text that cannot be stored\n"));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(TextFileTest, AFileKeepsItsLinkAndItsPermissions)
{
    Testing::TemporaryDirectory dir;
    namespace fs = std::filesystem;
    WriteBytes(dir.Path() / "real.cfg", "old");
    fs::permissions(dir.Path() / "real.cfg", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real.cfg", dir.Path() / "link.cfg");

    ASSERT_TRUE(Platform::WriteUtf8TextFile(dir.File("link.cfg"), L"new\n"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.cfg"));
    EXPECT_EQ(ReadBytes(dir.Path() / "real.cfg"), "\xEF\xBB\xBFnew\r\n");
    EXPECT_EQ(fs::status(dir.Path() / "real.cfg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
