#include "SystemControl/SystemLog/CFileSystemLog.h"

#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/LinkSwapper.h"
#include "testing/Processes.h"
#include "testing/SystemCallFaults.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/syscall.h>

namespace
{

using SystemControl::SystemLog::CFileSystemLog;
using Testing::ReadBytes;
using Testing::WriteBytes;
namespace fs = std::filesystem;

const std::string kByteOrderMark = "\xEF\xBB\xBF";
const std::string kLineStart = "[Mon Mar  4 09:05:07 2024, PC1, user1]: ";

// A file log whose lines carry a fixed time, computer and user.
class FixedOriginLog : public CFileSystemLog
{
public:
    using CFileSystemLog::CFileSystemLog;

    std::wstring computer = L"PC1";
    std::wstring user = L"user1";

protected:
    std::wstring ReadTimeText() const override { return L"Mon Mar  4 09:05:07 2024"; }
    std::wstring ReadComputerName() const override { return computer; }
    std::wstring ReadUserName() const override { return user; }
};

std::string Line(const std::string& text)
{
    return kLineStart + text + "\r\n";
}

TEST(CFileSystemLogTest, WritesTheExactLine)
{
    Testing::TemporaryDirectory dir;
    FixedOriginLog log(dir.File("fenmoor_starter.log"), L"MB", -1, 1);
    log.BeginMessage(13012);
    log.AddParameter(4);
    log.CommitMessage();
    EXPECT_EQ(ReadBytes(dir.Path() / "fenmoor_starter.log"),
              kByteOrderMark +
                  "[Mon Mar  4 09:05:07 2024, PC1, user1]: Service encountered unexpected "
                  "error: 4.\r\n");
}

TEST(CFileSystemLogTest, AppendsOneLinePerEventAfterOneMark)
{
    Testing::TemporaryDirectory dir;
    FixedOriginLog log(dir.File("a.log"), L"MB", -1, 1);
    log.BeginMessage(13007);
    log.CommitMessage();
    log.BeginMessage(13008);
    log.CommitMessage();
    EXPECT_EQ(ReadBytes(dir.Path() / "a.log"), kByteOrderMark +
                                                   Line("Service received START request") +
                                                   Line("Service received STOP request"));
}

TEST(CFileSystemLogTest, LinesCarryTheTimeComputerAndUserOfThePlatform)
{
    Testing::TemporaryDirectory dir;
    CFileSystemLog log(dir.File("a.log"), L"MB", -1, 1);
    log.BeginMessage(13007);
    log.CommitMessage();
    const std::string bytes = ReadBytes(dir.Path() / "a.log");
    // "[", 24 characters of ctime text, ", " computer ", " user "]: ".
    ASSERT_GT(bytes.size(), kByteOrderMark.size() + 26);
    EXPECT_EQ(bytes.substr(kByteOrderMark.size(), 1), "[");
    EXPECT_EQ(bytes.substr(kByteOrderMark.size() + 25, 2), ", ");
    const std::string end = "]: Service received START request\r\n";
    EXPECT_EQ(bytes.substr(bytes.size() - end.size()), end);
}

// One event and its parameters, and the text its line carries.
struct EventCase
{
    const char* what;
    int eventNumber;
    std::function<void(CFileSystemLog&)> addParameters;
    std::string text;
};

TEST(CFileSystemLogTest, FillsPlaceholdersWithValueTexts)
{
    const EventCase cases[] = {
        {"no parameter", 13012, [](CFileSystemLog&) {},
         "Service encountered unexpected error: {0}."},
        {"doubled apostrophes kept", 5001, [](CFileSystemLog& log) { log.AddParameter(15); },
         "Security error: ''15''."},
        {"negative int", 5001, [](CFileSystemLog& log) { log.AddParameter(-5); },
         "Security error: ''-5''."},
        {"64-bit int", 5001,
         [](CFileSystemLog& log) { log.AddParameter(std::int64_t{-9007199254740993}); },
         "Security error: ''-9007199254740993''."},
        {"long long", 5001, [](CFileSystemLog& log) { log.AddParameter(4294967296LL); },
         "Security error: ''4294967296''."},
        {"true", 5001, [](CFileSystemLog& log) { log.AddParameter(true); },
         "Security error: ''1''."},
        {"false", 5001, [](CFileSystemLog& log) { log.AddParameter(false); },
         "Security error: ''0''."},
        {"float", 5001, [](CFileSystemLog& log) { log.AddParameter(0.1f); },
         "Security error: ''0.1''."},
        {"double", 5001, [](CFileSystemLog& log) { log.AddParameter(1234567.0); },
         "Security error: ''1.23457e+06''."},
        {"small double", 5001, [](CFileSystemLog& log) { log.AddParameter(0.0000125); },
         "Security error: ''1.25e-05''."},
        {"wide string", 5001, [](CFileSystemLog& log) { log.AddParameter(std::wstring(L"abc")); },
         "Security error: ''abc''."},
        {"text pointer", 5001, [](CFileSystemLog& log) { log.AddParameter(L"xyz"); },
         "Security error: ''xyz''."},
        {"character up to U+00FF kept", 5001,
         [](CFileSystemLog& log) { log.AddParameter(L"\u00E9"); }, "Security error: ''\xC3\xA9''."},
        {"a line feed in a parameter is written as CR LF", 5001,
         [](CFileSystemLog& log) { log.AddParameter(L"a\nb"); }, "Security error: ''a\r\nb''."},
        {"higher character keeps its low byte", 5001,
         [](CFileSystemLog& log) { log.AddParameter(L"\u20AC"); }, "Security error: ''\xC2\xAC''."},
        {"character above U+FFFF gives the low bytes of its two UTF-16 units", 5001,
         [](CFileSystemLog& log) { log.AddParameter(std::wstring(L"<\U0001F600>")); },
         std::string("Security error: ''<=\0>''.", 25)},
        {"more parameters than placeholders", 13012,
         [](CFileSystemLog& log) { log.AddParameter(1).AddParameter(2).AddParameter(3); },
         "Service encountered unexpected error: 1."},
        {"parameters for a text without placeholders", 13007,
         [](CFileSystemLog& log) { log.AddParameter(1); }, "Service received START request"},
        {"format suffixes left as they stand", 1001,
         [](CFileSystemLog& log) { log.AddParameter(7).AddParameter(2).AddParameter(3); },
         "Invalid number of parameters given for log event 7.  Number of parameters given was "
         "{1, number} but the expected number of parameters is {2, number}."},
        {"more placeholders than parameters", 300001,
         [](CFileSystemLog& log) { log.AddParameter(L"Size"); },
         "Invalid configuration value for property Size, using default {1}."},
        {"ten placeholders", 10629,
         [](CFileSystemLog& log)
         {
             for (const wchar_t* value :
                  {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i", L"j"})
             {
                 log.AddParameter(value);
             }
         },
         "TerminalInfo converted: TEI: ''a'' => ''b'', TerminalType: ''c'' => ''d'', SW1: ''e'' "
         "=> ''f'', SW2: ''g'' => ''h'', LangPack: ''i'' => ''j''"},
        {"a value is not searched for its own placeholder", 5001,
         [](CFileSystemLog& log) { log.AddParameter(L"{0}"); }, "Security error: ''{0}''."},
        {"a later index fills inserted values too, every occurrence", 300001,
         [](CFileSystemLog& log) { log.AddParameter(L"{1}+{1}").AddParameter(9); },
         "Invalid configuration value for property 9+9, using default 9."},
        {"event of the second enum", 6001, [](CFileSystemLog& log) { log.AddParameter(L"anna"); },
         "New user created: ''anna''."},
        {"number in a gap", 18, [](CFileSystemLog& log) { log.AddParameter(1); },
         "Unknown log event ID was encountered (18)!"},
        {"zero", 0, [](CFileSystemLog&) {}, "Unknown log event ID was encountered (0)!"},
        {"negative number", -1, [](CFileSystemLog&) {},
         "Unknown log event ID was encountered (-1)!"},
    };
    for (const EventCase& test : cases)
    {
        SCOPED_TRACE(test.what);
        Testing::TemporaryDirectory dir;
        FixedOriginLog log(dir.File("a.log"), L"MB", -1, 1);
        log.BeginMessage(test.eventNumber);
        test.addParameters(log);
        log.CommitMessage();
        EXPECT_EQ(ReadBytes(dir.Path() / "a.log"), kByteOrderMark + Line(test.text));
    }
}

TEST(CFileSystemLogTest, AnEmptyComputerOrUserNameLeavesItsFieldEmpty)
{
    struct Case
    {
        const wchar_t* computer;
        const wchar_t* user;
        std::string lineStart;
    };
    const Case cases[] = {
        {L"", L"user1", "[Mon Mar  4 09:05:07 2024, , user1]: "},
        {L"PC1", L"", "[Mon Mar  4 09:05:07 2024, PC1, ]: "},
        {L"", L"", "[Mon Mar  4 09:05:07 2024, , ]: "},
    };
    for (const Case& c : cases)
    {
        Testing::TemporaryDirectory dir;
        FixedOriginLog log(dir.File("a.log"), L"MB", -1, 1);
        log.computer = c.computer;
        log.user = c.user;
        log.BeginMessage(13007);
        log.CommitMessage();
        EXPECT_EQ(ReadBytes(dir.Path() / "a.log"),
                  kByteOrderMark + c.lineStart + "Service received START request\r\n");
    }
}

// The byte-order mark begins a new or empty file only; a file with content gets none.
TEST(CFileSystemLogTest, AnExistingFileGetsTheMarkOnlyWhenEmpty)
{
    struct Case
    {
        std::string before;
        std::string after;
    };
    const std::string line = Line("Service received START request");
    const Case cases[] = {
        {"", kByteOrderMark + line},
        {"older line\r\n", "older line\r\n" + line},
    };
    for (const Case& c : cases)
    {
        Testing::TemporaryDirectory dir;
        WriteBytes(dir.Path() / "a.log", c.before);
        FixedOriginLog log(dir.File("a.log"), L"MB", -1, 1);
        log.BeginMessage(13007);
        log.CommitMessage();
        EXPECT_EQ(ReadBytes(dir.Path() / "a.log"), c.after);
    }
}

TEST(CFileSystemLogTest, DestructionWithAnOpenEventWritesNothing)
{
    Testing::TemporaryDirectory dir;
    {
        FixedOriginLog log(dir.File("a.log"), L"MB", -1, 1);
        log.BeginMessage(13012);
        log.AddParameter(4);
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "a.log"));
}

TEST(CFileSystemLogTest, AnEventThatCannotBeWrittenIsDroppedWhole)
{
    Testing::TemporaryDirectory dir;
    FixedOriginLog log(dir.File("later/a.log"), L"MB", -1, 1);
    log.BeginMessage(5001);
    log.AddParameter(L"lost");
    log.CommitMessage();
    EXPECT_FALSE(fs::exists(dir.Path() / "later"));

    fs::create_directory(dir.Path() / "later");
    log.BeginMessage(5001);
    log.AddParameter(L"kept");
    log.CommitMessage();
    EXPECT_EQ(ReadBytes(dir.Path() / "later/a.log"),
              kByteOrderMark + Line("Security error: ''kept''."));
}

// A log file that already holds `size` bytes (sparse, so large sizes cost nothing).
void MakeLogOfSize(const fs::path& path, std::uintmax_t size)
{
    WriteBytes(path, "");
    fs::resize_file(path, size);
}

TEST(CFileSystemLogTest, RotatesOnlyAboveTheLimitOfItsUnit)
{
    struct Case
    {
        const wchar_t* unit;
        int maxFileSize;
        int maxFiles;
        std::uintmax_t sizeBefore;
        bool rotates;
    };
    constexpr std::uintmax_t KiB = 1024;
    constexpr std::uintmax_t MiB = 1024 * KiB;
    constexpr std::uintmax_t GiB = 1024 * MiB;
    // The file's size after the event: what it held before and this line.
    const std::uintmax_t line = Line("Service received START request").size();
    const Case cases[] = {
        {L"KB", 1, 1, KiB, true},
        {L"KB", 1, 1, 900, false},
        {L"KB", 1, 1, KiB - line, false}, // exactly at the limit
        {L"KB", 1, 1, KiB - line + 1, true},
        {L"kb", 1, 1, KiB, true},
        {L"Kb", 1, 1, KiB, true},
        {L"MB", 1, 1, MiB, true},
        {L"MB", 1, 1, KiB, false},
        {L"TB", 1, 1, MiB, true},
        {L"TB", 1, 1, KiB, false},
        {L"", 1, 1, KiB, false},
        {L" KB", 1, 1, KiB, false},
        {L"GB", 1, 1, GiB, true},
        {L"gB", 1, 1, MiB, false},
        // Limits of 2 GiB and more.
        {L"GB", 2, 1, 2 * GiB, true},
        {L"MB", 4096, 1, 4 * GiB - 100, false},
        {L"MB", 4096, 1, 4 * GiB, true},
        {L"KB", 3 * 1024 * 1024, 1, 3 * GiB, true},
        // Rotation off.
        {L"MB", -1, 1, 3 * GiB, false},
        {L"MB", 0, 1, KiB, false},
        {L"MB", 1, 0, 2 * MiB, false},
        {L"MB", 1, -3, 2 * MiB, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "unit \"" << fs::path(test.unit).string() << "\" size " << test.maxFileSize
                     << " files " << test.maxFiles << " before " << test.sizeBefore);
        Testing::TemporaryDirectory dir;
        MakeLogOfSize(dir.Path() / "a.log", test.sizeBefore);
        FixedOriginLog log(dir.File("a.log"), test.unit, test.maxFileSize, test.maxFiles);
        log.BeginMessage(13007);
        log.CommitMessage();
        EXPECT_EQ(fs::exists(dir.Path() / "a_1.log"), test.rotates);
        EXPECT_EQ(fs::exists(dir.Path() / "a.log"), !test.rotates);
    }
}

TEST(CFileSystemLogTest, WithOneCopyTheCopyAlwaysHoldsThePreviousFile)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "a_1.log", "older copy");
    FixedOriginLog log(dir.File("a.log"), L"KB", 1, 1);
    const std::wstring big(1100, L'x');

    log.BeginMessage(5001);
    log.AddParameter(big);
    log.CommitMessage();
    const std::string firstFile =
        kByteOrderMark + Line("Security error: ''" + std::string(1100, 'x') + "''.");
    EXPECT_EQ(ReadBytes(dir.Path() / "a_1.log"), firstFile);
    EXPECT_FALSE(fs::exists(dir.Path() / "a.log"));

    log.BeginMessage(13007);
    log.CommitMessage();
    EXPECT_EQ(ReadBytes(dir.Path() / "a.log"),
              kByteOrderMark + Line("Service received START request"));
    EXPECT_EQ(ReadBytes(dir.Path() / "a_1.log"), firstFile);
}

TEST(CFileSystemLogTest, WithThreeCopiesTheOldestIsDroppedAndTheOthersShift)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "a.log", "current");
    WriteBytes(dir.Path() / "a_1.log", "one");
    WriteBytes(dir.Path() / "a_2.log", "two");
    WriteBytes(dir.Path() / "a_3.log", "three");
    FixedOriginLog log(dir.File("a.log"), L"KB", 1, 3);
    log.BeginMessage(5001);
    log.AddParameter(std::wstring(1100, L'x'));
    log.CommitMessage();

    EXPECT_FALSE(fs::exists(dir.Path() / "a.log"));
    EXPECT_EQ(ReadBytes(dir.Path() / "a_1.log").substr(0, 7), "current");
    EXPECT_EQ(ReadBytes(dir.Path() / "a_2.log"), "one");
    EXPECT_EQ(ReadBytes(dir.Path() / "a_3.log"), "two");
    EXPECT_FALSE(fs::exists(dir.Path() / "a_4.log"));
}

TEST(CFileSystemLogTest, WithoutCopyOneTheOtherCopiesStay)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "a_2.log", "two");
    FixedOriginLog log(dir.File("a.log"), L"KB", 1, 3);
    log.BeginMessage(5001);
    log.AddParameter(std::wstring(1100, L'x'));
    log.CommitMessage();

    EXPECT_FALSE(fs::exists(dir.Path() / "a.log"));
    EXPECT_TRUE(fs::exists(dir.Path() / "a_1.log"));
    EXPECT_EQ(ReadBytes(dir.Path() / "a_2.log"), "two");
    EXPECT_FALSE(fs::exists(dir.Path() / "a_3.log"));
}

// Every file of the folder with its bytes; a symbolic link with "-> " and its target instead.
std::map<std::string, std::string> FilesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        files[entry.path().filename().string()] =
            entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                               : ReadBytes(entry.path());
    }
    return files;
}

TEST(CFileSystemLogTest, OnlyTheCopiesThatExistMoveHoweverManyAreAllowed)
{
    struct Case
    {
        int maxFiles;
        std::map<std::string, std::string> before; // besides a.log
        std::map<std::string, std::string> after;  // besides the new a_1.log
    };
    const int most = std::numeric_limits<int>::max();
    // Names that only look like copies stay as they are.
    const std::map<std::string, std::string> others = {
        {"a_01.log", "01"}, {"a_1.log.old", "old"}, {"a_x.log", "x"}, {"b_1.log", "b"}};
    const Case cases[] = {
        {5, {{"a_1.log", "1"}, {"a_3.log", "3"}}, {{"a_2.log", "1"}, {"a_4.log", "3"}}},
        {most,
         {{"a_1.log", "1"}, {"a_2.log", "2"}, {"a_7.log", "7"}},
         {{"a_2.log", "1"}, {"a_3.log", "2"}, {"a_8.log", "7"}}},
        {most,
         {{"a_1.log", "1"},
          {"a_2147483646.log", "next"},
          {"a_2147483647.log", "oldest"},
          {"a_2147483648.log", "beyond"}},
         {{"a_2.log", "1"}, {"a_2147483647.log", "next"}, {"a_2147483648.log", "beyond"}}},
        {2,
         {{"a_1.log", "1"}, {"a_2.log", "2"}, {"a_3.log", "3"}},
         {{"a_2.log", "1"}, {"a_3.log", "3"}}},
    };
    const std::string line = Line("Security error: ''" + std::string(1100, 'x') + "''.");
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.maxFiles);
        Testing::TemporaryDirectory dir;
        WriteBytes(dir.Path() / "a.log", "current");
        for (const auto& files : {test.before, others})
        {
            for (const auto& [name, bytes] : files)
            {
                WriteBytes(dir.Path() / name, bytes);
            }
        }
        FixedOriginLog log(dir.File("a.log"), L"KB", 1, test.maxFiles);
        log.BeginMessage(5001);
        log.AddParameter(std::wstring(1100, L'x'));
        log.CommitMessage();

        std::map<std::string, std::string> expected = test.after;
        expected.insert(others.begin(), others.end());
        expected["a_1.log"] = "current" + line;
        EXPECT_EQ(FilesIn(dir.Path()), expected);
    }
}

// A log folder that its owner may enter and write but not read (mode 0300) cannot be listed:
// the copies are looked up by name from copy 1 up, and the first missing one ends the search.
// Root reads any folder, so the log runs as another user that owns the folder and its files.
TEST(CFileSystemLogTest, InAFolderThatCannotBeListedTheCopiesUpToTheFirstGapMove)
{
    const std::string reason = Testing::WhyNoOtherUser();
    if (!reason.empty())
    {
        GTEST_SKIP() << reason;
    }
    struct Case
    {
        const char* what;
        int maxFiles;
        std::map<std::string, std::string> before; // besides a.log
        std::map<std::string, std::string> after;  // besides the new a_1.log
    };
    const Case cases[] = {
        {"a copy above a gap stays",
         5,
         {{"a_1.log", "1"}, {"a_3.log", "3"}},
         {{"a_2.log", "1"}, {"a_3.log", "3"}}},
        {"the oldest goes and a copy beyond the maximum stays",
         2,
         {{"a_1.log", "1"}, {"a_2.log", "2"}, {"a_3.log", "3"}},
         {{"a_2.log", "1"}, {"a_3.log", "3"}}},
        {"the most copies allowed",
         std::numeric_limits<int>::max(),
         {{"a_1.log", "1"}, {"a_2.log", "2"}},
         {{"a_2.log", "1"}, {"a_3.log", "2"}}},
    };
    const std::string line = Line("Security error: ''" + std::string(1100, 'x') + "''.");
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        Testing::TemporaryDirectory dir;
        fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
        const fs::path folder = dir.Path() / "logs";
        fs::create_directory(folder);
        WriteBytes(folder / "a.log", "current");
        for (const auto& [name, bytes] : test.before)
        {
            WriteBytes(folder / name, bytes);
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        {
            ASSERT_TRUE(Testing::GiveToAnotherUser(entry.path()));
        }
        ASSERT_TRUE(Testing::GiveToAnotherUser(folder));
        fs::permissions(folder, static_cast<fs::perms>(0300));

        const int result = Testing::RunAsAnotherUser(
            [&]
            {
                FixedOriginLog log((folder / "a.log").wstring(), L"KB", 1, test.maxFiles);
                log.BeginMessage(5001);
                log.AddParameter(std::wstring(1100, L'x'));
                log.CommitMessage();
                return 0;
            });
        ASSERT_EQ(result, 0);

        std::map<std::string, std::string> expected = test.after;
        expected["a_1.log"] = "current" + line;
        EXPECT_EQ(FilesIn(folder), expected);
    }
}

// A listing of the log's folder that fails part-way (an input/output error of the file system)
// may have left copies out: they are looked up by name, as in a folder that cannot be listed, so
// that the copies move as after a whole listing, whichever read of the listing fails.
TEST(CFileSystemLogTest, WhereTheListingFailsPartWayTheCopiesAreFoundByName)
{
    const auto run = [](std::size_t failing, std::vector<std::size_t>& reads)
    {
        Testing::TemporaryDirectory dir;
        WriteBytes(dir.Path() / "a.log", std::string(1100, 'c'));
        WriteBytes(dir.Path() / "a_1.log", "one");
        WriteBytes(dir.Path() / "a_2.log", "two");
        WriteBytes(dir.Path() / "a_3.log", "three");
        FixedOriginLog log(dir.File("a.log"), L"KB", 1, 3);
        {
            Testing::SystemCallFaults faults(failing, EIO);
            faults.AlsoLockFolderAndSeekCalls();
            log.BeginMessage(13007);
            log.CommitMessage();
            EXPECT_EQ(faults.Injected(), failing != 0);
            for (std::size_t number = 1; number <= faults.Calls().size(); ++number)
            {
                if (faults.Calls()[number - 1].name == "readdir")
                {
                    reads.push_back(number);
                }
            }
        }
        return FilesIn(dir.Path());
    };
    std::vector<std::size_t> reads;
    const std::map<std::string, std::string> expected = {
        {"a_1.log", std::string(1100, 'c') + Line("Service received START request")},
        {"a_2.log", "one"},
        {"a_3.log", "two"},
    };
    ASSERT_EQ(run(0, reads), expected);
    // ".", "..", the log and its three copies, and the end.
    ASSERT_EQ(reads.size(), 7u);
    for (const std::size_t number : reads)
    {
        std::vector<std::size_t> ignored;
        EXPECT_EQ(run(number, ignored), expected) << "call " << number << " failing";
    }
}

TEST(CFileSystemLogTest, CopiesOfAPathWhoseLastDotIsInAFolderNameGoToNumberedFolders)
{
    Testing::TemporaryDirectory dir;
    for (const char* folder : {"logs.d", "logs_1.d", "logs_2.d"})
    {
        fs::create_directories(dir.Path() / folder);
    }
    WriteBytes(dir.Path() / "logs.d" / "events", "current");
    WriteBytes(dir.Path() / "logs_1.d" / "events", "1");
    // A folder of a copy's name without the copy in it holds no copy.
    fs::create_directories(dir.Path() / "logs_3.d");
    FixedOriginLog log(dir.File("logs.d/events"), L"KB", 1, 3);
    log.BeginMessage(5001);
    log.AddParameter(std::wstring(1100, L'x'));
    log.CommitMessage();

    EXPECT_FALSE(fs::exists(dir.Path() / "logs.d" / "events"));
    EXPECT_EQ(ReadBytes(dir.Path() / "logs_1.d" / "events").substr(0, 7), "current");
    EXPECT_EQ(ReadBytes(dir.Path() / "logs_2.d" / "events"), "1");
    EXPECT_TRUE(fs::is_empty(dir.Path() / "logs_3.d"));
}

TEST(CFileSystemLogTest, WhenTheOldestCopyCannotBeDeletedNothingMovesAndTheLogGrowsOn)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "a_1.log", "one");
    WriteBytes(dir.Path() / "a_2.log", "two");
    // A folder in the oldest copy's place cannot be deleted as a file.
    fs::create_directory(dir.Path() / "a_3.log");
    FixedOriginLog log(dir.File("a.log"), L"KB", 1, 3);
    const std::string bigLine = Line("Security error: ''" + std::string(1100, 'x') + "''.");

    for (int event = 0; event < 2; ++event)
    {
        log.BeginMessage(5001);
        log.AddParameter(std::wstring(1100, L'x'));
        log.CommitMessage();
    }

    EXPECT_EQ(ReadBytes(dir.Path() / "a.log"), kByteOrderMark + bigLine + bigLine);
    EXPECT_EQ(ReadBytes(dir.Path() / "a_1.log"), "one");
    EXPECT_EQ(ReadBytes(dir.Path() / "a_2.log"), "two");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "a_3.log"));
}

TEST(CFileSystemLogTest, CopiesOfAPathWithoutDotGetTheNumberAtTheEnd)
{
    Testing::TemporaryDirectory dir;
    FixedOriginLog log(dir.File("events"), L"KB", 1, 2);
    log.BeginMessage(5001);
    log.AddParameter(std::wstring(1100, L'x'));
    log.CommitMessage();
    EXPECT_FALSE(fs::exists(dir.Path() / "events"));
    EXPECT_TRUE(fs::exists(dir.Path() / "events_1"));
}

// Runs `work` on another thread and waits for it. A thread that stays blocked on the log's
// lock would hang the test run: after a wait far beyond any real run the test fails instead,
// and the process ends, because the blocked thread can be neither joined nor left behind.
void RunOnOtherThread(const std::function<void()>& work)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread other(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the other thread is still blocked on the log's lock";
        std::_Exit(1);
    }
    other.join();
}

// A sandbox that refuses both the rename that does not replace and hard links still lets the
// log rotate: the launcher is the only writer of its log, so a copy's name that no file has is
// free for a plain rename.
TEST(CFileSystemLogTest, TheLogRotatesWhereTheRenameWithoutReplacingAndLinksAreRefused)
{
    // EPERM from a seccomp sandbox, EACCES from a security module.
    for (const int error : {EPERM, EACCES})
    {
        SCOPED_TRACE(error);
        Testing::TemporaryDirectory dir;
        const std::wstring path = dir.File("a.log");
        EXPECT_EQ(Testing::ExitCodeInChild(
                      [&]
                      {
                          for (const long call : {SYS_renameat2, SYS_linkat, SYS_link})
                          {
                              if (!Testing::FailSystemCall(call, error))
                              {
                                  return 2;
                              }
                          }
                          FixedOriginLog log(path, L"KB", 1, 3);
                          log.BeginMessage(5001);
                          log.AddParameter(std::wstring(1100, L'x'));
                          log.CommitMessage();
                          return 0;
                      }),
                  0);
        EXPECT_EQ(ReadBytes(dir.Path() / "a_1.log"),
                  kByteOrderMark + Line("Security error: ''" + std::string(1100, 'x') + "''."));
        EXPECT_FALSE(fs::exists(dir.Path() / "a.log"));
    }
}

// A file system that answers a call with EINTR (as some network and user-space ones do) holds
// up no event: each call of writing a line (the open, the look at its size, the write, the seek
// to its end), and of the rotation it sets off (the listing of the copies, the moves), is made
// again.
TEST(CFileSystemLogTest, EveryCallInterruptedByASignalIsMadeAgain)
{
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> before;
        std::vector<std::string> namesAfter;
    };
    const Case cases[] = {
        {"the first line of a new log", {}, {"a.log"}},
        {"a line that sets off a rotation with the copies full",
         {{"a.log", std::string(1100, 'c')},
          {"a_1.log", "one"},
          {"a_2.log", "two"},
          {"a_3.log", "three"}},
         {"a_1.log", "a_2.log", "a_3.log"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto run = [&](std::size_t failing)
        {
            Testing::TemporaryDirectory dir;
            for (const auto& [name, bytes] : c.before)
            {
                WriteBytes(dir.Path() / name, bytes);
            }
            FixedOriginLog log(dir.File("a.log"), L"KB", 1, 3);
            Testing::SystemCallFaults faults(failing, EINTR);
            faults.AlsoStatusCalls();
            faults.AlsoLockFolderAndSeekCalls();
            log.BeginMessage(13012);
            log.AddParameter(4);
            log.CommitMessage();
            return std::make_pair(faults.Calls().size(), FilesIn(dir.Path()));
        };
        const auto [calls, expected] = run(0);
        std::vector<std::string> names;
        for (const auto& file : expected)
        {
            names.push_back(file.first);
        }
        ASSERT_EQ(names, c.namesAfter);
        for (std::size_t failing = 1; failing <= calls; ++failing)
        {
            EXPECT_EQ(run(failing).second, expected) << "call " << failing << " interrupted";
        }
    }
}

// The user's data folder, which holds the log, may be one that others may write (as the saves
// of the folder's files allow for). There another user puts a link at the log's name that leads
// to a private file of the writer's elsewhere (in a folder without the sticky bit the kernel
// follows any link). The writer's events must not land in that file: it stays as it was.
TEST(CFileSystemLogTest, ALinkThatAnotherUserPutAtTheLogsNameInASharedFolderLeadsNoLineElsewhere)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kIntruder = 4321;
    constexpr gid_t kSharedGroup = 4400;
    Testing::TemporaryDirectory dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path precious = dir.Path() / "private" / "precious.txt";
    fs::create_directory(precious.parent_path());
    WriteBytes(precious, "the writer's private notes\n");
    for (const fs::path& path : {precious.parent_path(), precious})
    {
        ASSERT_TRUE(Testing::GiveToAnotherUser(path));
    }
    fs::permissions(precious.parent_path(), static_cast<fs::perms>(0700));
    fs::permissions(precious, static_cast<fs::perms>(0600));
    for (const unsigned mode : {0777u, 02775u})
    {
        SCOPED_TRACE(::testing::Message() << "folder " << std::oct << mode);
        const fs::path shared = dir.Path() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), Testing::kAnotherUser, kSharedGroup), 0);
        ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
        fs::create_symlink(precious, shared / "fenmoor_starter.log");
        ASSERT_EQ(::lchown((shared / "fenmoor_starter.log").c_str(), kIntruder, kIntruder), 0);

        EXPECT_EQ(Testing::RunAsUser(Testing::kAnotherUser, Testing::kAnotherGroup, {kSharedGroup},
                                     [&]
                                     {
                                         FixedOriginLog log(
                                             (shared / "fenmoor_starter.log").wstring(), L"MB", -1,
                                             1);
                                         log.BeginMessage(13007);
                                         log.CommitMessage();
                                         return 0;
                                     }),
                  0);
        EXPECT_EQ(ReadBytes(precious), "the writer's private notes\n");
        fs::remove_all(shared);
    }
}

// A private file of the writer's (another user than the test's, which is privileged), in a
// folder only the writer may enter, for a link to lead to.
struct PrivateFile
{
    static constexpr uid_t kWriter = Testing::kAnotherUser;
    static constexpr gid_t kWriterGroup = Testing::kAnotherGroup;
    static constexpr const char* kNotes = "the writer's private notes\n";

    explicit PrivateFile(const fs::path& root) : path(root / "private" / "notes.txt")
    {
        fs::create_directory(path.parent_path());
        WriteBytes(path, kNotes);
        for (const fs::path& each : {path.parent_path(), path})
        {
            EXPECT_EQ(::chown(each.c_str(), kWriter, kWriterGroup), 0);
        }
        fs::permissions(path.parent_path(), static_cast<fs::perms>(0700));
        fs::permissions(path, static_cast<fs::perms>(0600));
    }

    fs::path path;
};

// Whose link at the log's name the log follows, as a save follows one: in the writer's own
// folder any link (only the administrator could have put another user's there); in a folder
// that others may write with the sticky bit, the writer's own link but not another user's;
// without the sticky bit none, as anyone there may have renamed even a link of the writer's to
// the log's name. A refused link gets no line and stays, and so does the file it leads to.
TEST(CFileSystemLogTest, ALinkAtTheLogsNameIsFollowedOnlyWhereNoOtherUserCanHavePutIt)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kWriter = PrivateFile::kWriter;
    constexpr uid_t kFolderOwner = 4400;
    constexpr uid_t kIntruder = 4321;
    struct Case
    {
        const char* what;
        uid_t folderOwner;
        unsigned folderMode;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"the writer's link in the writer's folder", kWriter, 0755, kWriter, true},
        {"another user's link in the writer's folder", kWriter, 0755, kIntruder, true},
        {"the writer's link in a sticky shared folder", kFolderOwner, 01777, kWriter, true},
        {"another user's link in a sticky shared folder", kFolderOwner, 01777, kIntruder, false},
        {"the writer's link in a shared folder", kFolderOwner, 0777, kWriter, false},
        {"another user's link in a shared folder", kFolderOwner, 0777, kIntruder, false},
        {"the writer's link in a group's folder", kFolderOwner, 02775, kWriter, false},
        {"another user's link in a group's folder", kFolderOwner, 02775, kIntruder, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Testing::TemporaryDirectory dir;
        fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
        const PrivateFile target(dir.Path());
        const fs::path folder = dir.Path() / "logs";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, kFolderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const fs::path link = folder / "fenmoor_starter.log";
        fs::create_symlink(target.path, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        ASSERT_EQ(Testing::RunAsUser(kWriter, PrivateFile::kWriterGroup, {kFolderOwner},
                                     [&]
                                     {
                                         FixedOriginLog log(link.wstring(), L"MB", -1, 1);
                                         log.BeginMessage(13007);
                                         log.CommitMessage();
                                         return 0;
                                     }),
                  0);
        EXPECT_EQ(ReadBytes(target.path),
                  PrivateFile::kNotes +
                      (c.followed ? Line("Service received START request") : std::string()));
        EXPECT_EQ(FilesIn(folder), (std::map<std::string, std::string>{
                                       {"fenmoor_starter.log", "-> " + target.path.string()}}));
    }
}

// Another user who may move the entries of the log's folder (one without the sticky bit) swaps a
// link of theirs, which leads to a private file of the writer's, with the writer's own log again
// and again while the writer logs many events: the log's name is opened without following a
// link, so a link swapped in after the name was looked at gets no line either. The private file
// stays as it was, and the lines that were written are whole, in the writer's own log.
TEST(CFileSystemLogTest, ALinkSwappedAgainAndAgainWithTheLogGetsNoLine)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kIntruder = 4321;
    constexpr int kEvents = 300;
    Testing::TemporaryDirectory dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const PrivateFile target(dir.Path());
    const fs::path folder = dir.Path() / "logs";
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(0777));
    const fs::path log = folder / "a.log";
    const fs::path decoy = folder / "decoy.log";
    WriteBytes(log, "");
    ASSERT_EQ(::chown(log.c_str(), PrivateFile::kWriter, PrivateFile::kWriterGroup), 0);
    fs::create_symlink(target.path, decoy);
    ASSERT_EQ(::lchown(decoy.c_str(), kIntruder, kIntruder), 0);
    {
        const Testing::LinkSwapper swapper(kIntruder, {}, log, decoy);
        ASSERT_TRUE(swapper.Swapping());
        ASSERT_EQ(Testing::RunAsUser(PrivateFile::kWriter, PrivateFile::kWriterGroup, {},
                                     [&]
                                     {
                                         FixedOriginLog writer(log.wstring(), L"MB", -1, 1);
                                         for (int event = 0; event < kEvents; ++event)
                                         {
                                             writer.BeginMessage(13007);
                                             writer.CommitMessage();
                                         }
                                         return 0;
                                     }),
                  0);
        std::cout << "[ swapped links ] " << swapper.Swaps() << " swaps during " << kEvents
                  << " events" << std::endl;
    }
    EXPECT_EQ(ReadBytes(target.path), PrivateFile::kNotes);
    const std::string written = ReadBytes(fs::is_symlink(log) ? decoy : log);
    const std::string line = Line("Service received START request");
    // The mark comes with the first line, if any got through.
    std::string whole = written.empty() ? std::string() : kByteOrderMark;
    while (whole.size() < written.size())
    {
        whole += line;
    }
    EXPECT_EQ(written, whole);
}

// The rotation renames and removes the names of the copies themselves: another user's link at
// a copy's name, in a folder that others may write, is moved up or removed as a link, or stays
// where the sticky bit keeps the writer from touching it (as any copy that cannot move, holding
// up the copies below it, so that the log grows on), but never leads a copy or a removal to the
// file it points to.
TEST(CFileSystemLogTest, TheRotationMovesOrRemovesALinkAtACopysNameWithoutFollowingIt)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kFolderOwner = 4400;
    constexpr uid_t kIntruder = 4321;
    struct Case
    {
        unsigned folderMode;
        // The copy whose name has the link instead of the writer's copy.
        int linkAt;
        // The files after the rotation; "log" for the log with the new line, "link" for the
        // link.
        std::map<std::string, std::string> after;
    };
    const Case cases[] = {
        {0777, 1, {{"a_1.log", "log"}, {"a_2.log", "link"}, {"a_3.log", "two"}}},
        {0777, 3, {{"a_1.log", "log"}, {"a_2.log", "one"}, {"a_3.log", "two"}}},
        {01777, 1, {{"a.log", "log"}, {"a_1.log", "link"}, {"a_3.log", "two"}}},
        {01777, 3, {{"a.log", "log"}, {"a_1.log", "one"}, {"a_2.log", "two"}, {"a_3.log", "link"}}},
    };
    const std::string log = std::string(1100, 'c') + Line("Service received START request");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "folder " << std::oct << c.folderMode << std::dec
                                          << ", link at copy " << c.linkAt);
        Testing::TemporaryDirectory dir;
        fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
        const PrivateFile target(dir.Path());
        const fs::path folder = dir.Path() / "logs";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::map<std::string, std::string> before = {{"a.log", std::string(1100, 'c')},
                                                           {"a_1.log", "one"},
                                                           {"a_2.log", "two"},
                                                           {"a_3.log", "three"}};
        for (const auto& [name, bytes] : before)
        {
            WriteBytes(folder / name, bytes);
            ASSERT_EQ(
                ::chown((folder / name).c_str(), PrivateFile::kWriter, PrivateFile::kWriterGroup),
                0);
        }
        const fs::path link = folder / ("a_" + std::to_string(c.linkAt) + ".log");
        fs::remove(link);
        fs::create_symlink(target.path, link);
        ASSERT_EQ(::lchown(link.c_str(), kIntruder, kIntruder), 0);

        ASSERT_EQ(Testing::RunAsUser(PrivateFile::kWriter, PrivateFile::kWriterGroup, {},
                                     [&]
                                     {
                                         FixedOriginLog writer((folder / "a.log").wstring(), L"KB",
                                                               1, 3);
                                         writer.BeginMessage(13007);
                                         writer.CommitMessage();
                                         return 0;
                                     }),
                  0);
        std::map<std::string, std::string> expected = c.after;
        for (auto& [name, bytes] : expected)
        {
            bytes = bytes == "log" ? log : bytes == "link" ? "-> " + target.path.string() : bytes;
        }
        EXPECT_EQ(FilesIn(folder), expected);
        EXPECT_EQ(ReadBytes(target.path), PrivateFile::kNotes);
    }
}

TEST(CFileSystemLogConcurrency, AnUnwritableFileDoesNotBlockTheNextEventOfAnotherThread)
{
    Testing::TemporaryDirectory dir;
    FixedOriginLog log(dir.File("later/a.log"), L"MB", -1, 1);
    log.BeginMessage(13012);
    log.AddParameter(4);
    log.CommitMessage();

    fs::create_directory(dir.Path() / "later");
    RunOnOtherThread(
        [&log]
        {
            log.BeginMessage(13007);
            log.CommitMessage();
        });
    EXPECT_EQ(ReadBytes(dir.Path() / "later/a.log"),
              kByteOrderMark + Line("Service received START request"));
}

TEST(CFileSystemLogConcurrency, EventsOfManyThreadsStayWholeLines)
{
    Testing::TemporaryDirectory dir;
    FixedOriginLog log(dir.File("a.log"), L"KB", 4, 100);
    constexpr int kThreads = 4;
    constexpr int kEvents = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&log, t]
            {
                for (int e = 0; e < kEvents; ++e)
                {
                    log.BeginMessage(300001);
                    log.AddParameter(t).AddParameter(e);
                    log.CommitMessage();
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }

    // Every event is one whole line in the log file or in one of its copies.
    std::vector<int> seen(kThreads * kEvents, 0);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    {
        std::string bytes = ReadBytes(entry.path());
        ASSERT_EQ(bytes.compare(0, kByteOrderMark.size(), kByteOrderMark), 0);
        std::size_t at = kByteOrderMark.size();
        while (at < bytes.size())
        {
            const std::size_t end = bytes.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            int t = -1;
            int e = -1;
            const std::string line = bytes.substr(at, end - at);
            ASSERT_EQ(std::sscanf(line.c_str(),
                                  "[Mon Mar  4 09:05:07 2024, PC1, user1]: Invalid configuration "
                                  "value for property %d, using default %d.",
                                  &t, &e),
                      2)
                << line;
            ASSERT_TRUE(t >= 0 && t < kThreads && e >= 0 && e < kEvents) << line;
            ++seen[t * kEvents + e];
            at = end + 2;
        }
    }
    for (int i = 0; i < kThreads * kEvents; ++i)
    {
        EXPECT_EQ(seen[i], 1) << "thread " << i / kEvents << " event " << i % kEvents;
    }
}

} // namespace
