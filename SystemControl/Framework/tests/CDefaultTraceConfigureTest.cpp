/*
 * Tests how CDefaultTrace builds its set-up from a CConfiguration. Numbered "File.N" entries
 * become trace streams: an entry with a TraceFile and an exact level name opens a file, and an
 * entry with only a level uses the console. "Module.X.ModuleName" entries register modules. The
 * tests also cover the static path helpers, the timestamped file names, the thread-id flag and how
 * long files stay open. Console output is caught by redirecting std::wcout, and open files are
 * found through /proc/self/fd.
 */
#include "Platform/LocalTime.h"
#include "Platform/Thread.h"
#include "SystemControl/Framework/CConfiguration.h"
#include "SystemControl/Framework/CDefaultTrace.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"
#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Testing::ReadBytes;
using namespace Common::SystemControl::Framework;

// Timestamps depend on the clock, so expected lines compare against "[TS]" in their place.
std::string WithoutTimestamps(const std::string& text)
{
    // Matches the module-line stamp "[dd.mm.yyyy hh:mm:ss.mmm]" only, so the rest of each line is
    // compared byte for byte.
    static const std::regex timestamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\])");
    return std::regex_replace(text, timestamp, "[TS]");
}

std::string Narrow(const std::wstring& text)
{
    // Copies each wide character into one char, so only ASCII text comes through unchanged; the
    // expected texts it is used on are ASCII.
    return std::string(text.begin(), text.end());
}

// Sends the console stream into a string for the life of the object.
class ConsoleCapture
{
public:
    // m_text is declared before m_saved, so it is constructed first and its buffer exists when
    // std::wcout is pointed at it.
    ConsoleCapture() : m_saved(std::wcout.rdbuf(m_text.rdbuf())) {}
    // Restores the saved buffer, so std::wcout never outlives the string buffer it was pointed at.
    ~ConsoleCapture() { std::wcout.rdbuf(m_saved); }
    std::wstring Text() const { return m_text.str(); }

private:
    std::wostringstream m_text;
    std::wstreambuf* m_saved;
};

// Whether this process has a descriptor open on the file.
bool IsOpenInThisProcess(const std::filesystem::path& file)
{
    // Each entry in /proc/self/fd is a symbolic link to what that descriptor has open, which makes
    // this check Linux only.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        // The error_code overload returns an empty path instead of throwing, so a descriptor that
        // closes during the loop simply does not match.
        if (std::filesystem::read_symlink(entry.path(), error) == file)
        {
            return true;
        }
    }
    return false;
}

TEST(CDefaultTraceConfigureTest, DirectoryAndFileNameParts)
{
    struct Case
    {
        std::string path;
        std::string directory;
        std::string name;
    };
    // Both '/' and '\\' count as separators. A leading "/" leaves an empty directory, a trailing
    // separator leaves an empty name, and an empty path gives two empty parts.
    const Case cases[] = {
        {"C:\\logs\\trace.log", "C:\\logs", "trace.log"},
        {"/trace.log", "", "trace.log"},
        {"trace.log", "", "trace.log"},
        {"logs/", "logs", ""},
        {"a/b\\c.log", "a/b", "c.log"},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CDefaultTrace::GetDirectoryPart(c.path), c.directory) << c.path;
        EXPECT_EQ(CDefaultTrace::GetFileNamePart(c.path), c.name) << c.path;
    }
}

TEST(CDefaultTraceConfigureTest, TimestampedFileNames)
{
    struct Case
    {
        std::string path;
        std::string before; // what comes before the stamp
        std::string after;  // what follows it
    };
    // The directory is rejoined with '/', even when the input used '\\', as "C:\\logs/" shows; a
    // path without a directory gets no separator.
    const Case cases[] = {
        {"C:\\logs\\trace.log", "C:\\logs/", "trace.log"},
        {"/trace.log", "/", "trace.log"},
        {"trace.log", "", "trace.log"},
        {"logs/", "logs/", ""},
    };
    for (const Case& c : cases)
    {
        // The minute may turn over during the call, so the stamp is checked against the time taken
        // on each side of it.
        const Platform::LocalTime start = Platform::GetLocalTime();
        const std::string name = CDefaultTrace::MakeTimestampedFileName(c.path);
        const Platform::LocalTime end = Platform::GetLocalTime();

        // The stamp is 14 characters: eight date digits, '_', four time digits and '_', that is 8
        // + 1 + 4 + 1.
        ASSERT_EQ(name.size(), c.before.size() + 14 + c.after.size()) << name;
        EXPECT_EQ(name.substr(0, c.before.size()), c.before) << name;
        EXPECT_EQ(name.substr(c.before.size() + 14), c.after) << name;
        const std::string stamp = name.substr(c.before.size(), 14);
        const auto stampOf = [](const Platform::LocalTime& t)
        {
            char text[32];
            std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d_", t.year, t.month, t.day,
                          t.hour, t.minute);
            return std::string(text);
        };
        EXPECT_TRUE(stamp == stampOf(start) || stamp == stampOf(end)) << name;
    }
}

// File.1 has a file and a level, so it becomes a file stream at DEBUG. Its "Other" key is ignored.
// File.2 has only a level, so it becomes the console stream at ERROR. Module "a" registers "sec",
// and module "b" registers nothing because its name is empty.
TEST(CDefaultTraceConfigureTest, FileAndConsoleEntriesAndModules)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("trace.log");
    CConfiguration configuration;
    configuration.SetValue(L"File.1.TraceFile", path);
    configuration.SetValue(L"File.1.TraceLevel", L"DEBUG");
    configuration.SetValue(L"File.1.Other", L"ignored");
    configuration.SetValue(L"File.2.TraceLevel", L"ERROR");
    configuration.SetValue(L"Module.a.ModuleName", L"sec");
    configuration.SetValue(L"Module.b.ModuleName", L"");

    ConsoleCapture console;
    CDefaultTrace trace;
    trace.Configure(configuration);
    EXPECT_EQ(trace.GetStreamLevel(&std::wcout), TRACE_LEVEL_ERROR);

    // The file keeps é as the single byte 0xE9 but writes € as '?', as the expected text below
    // shows; the file write is narrow.
    trace.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"caf\u00E9 \u20AC%d", 5);
    trace.Error(L"plain");
    trace.TraceModule(L"", TRACE_LEVEL_ERROR, L"empty module name is not registered");
    // TRACE is more detailed than DEBUG, the most detailed level any configured stream admits, so
    // this line is dropped everywhere.
    trace.Trace(L"too detailed");

    // File lines end in "\r\n" while console lines end in "\n"; plain lines carry no timestamp.
    EXPECT_EQ(WithoutTimestamps(ReadBytes(path)), "[TS] sec, DEBUG: caf\xE9 ?5\r\n"
                                                  "ERROR: plain\r\n");
    EXPECT_EQ(console.Text(), L"ERROR: plain\n");
}

// Level names must match exactly, so "debug" and " ERROR" are rejected, and entries without a
// level are skipped whether or not they name a file.
TEST(CDefaultTraceConfigureTest, EntriesWithoutAnExactLevelNameAreSkipped)
{
    Testing::TemporaryDirectory dir;
    CConfiguration configuration;
    configuration.SetValue(L"File.1.TraceFile", dir.File("lower.log"));
    configuration.SetValue(L"File.1.TraceLevel", L"debug");
    configuration.SetValue(L"File.2.TraceFile", dir.File("none.log"));
    configuration.SetValue(L"File.3.TraceLevel", L" ERROR");
    configuration.SetValue(L"File.4.TraceFile", L"");

    ConsoleCapture console;
    CDefaultTrace trace;
    trace.Configure(configuration);
    // A level-0 message passes every registered stream's threshold, so empty output here proves
    // that no stream was registered.
    trace.TraceModule(nullptr, TRACE_LEVEL_OFF, L"reaches any registered stream");

    // A skipped entry does not even create its file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_EQ(console.Text(), L"");
}

TEST(CDefaultTraceConfigureTest, ConsoleEntriesShareOneStreamAndIgnoreTimestamps)
{
    CConfiguration configuration;
    // UseTimestamps only renames files, so it has no effect on console entries.
    configuration.SetValue(L"UseTimestamps", true);
    configuration.SetValue(L"File.1.TraceLevel", L"ERROR");
    configuration.SetValue(L"File.2.TraceLevel", L"DEBUG");

    ConsoleCapture console;
    CDefaultTrace trace;
    trace.Configure(configuration);
    // Both level-only entries map onto the same std::wcout stream, which ends at DEBUG, so the
    // line is written once, not twice.
    EXPECT_EQ(trace.GetStreamLevel(&std::wcout), TRACE_LEVEL_DEBUG);
    trace.Debug(L"once");
    EXPECT_EQ(console.Text(), L"DEBUG: once\n");
}

TEST(CDefaultTraceConfigureTest, UseTimestampsNamesTheFilesAfterTheTimeOfOpening)
{
    struct Case
    {
        const wchar_t* useTimestamps;
        bool stamped;
    };
    // Only the exact text "true" turns stamping on; "yes" counts as off.
    for (const Case c : {Case{L"true", true}, Case{L"false", false}, Case{L"yes", false}})
    {
        Testing::TemporaryDirectory folder;
        CConfiguration configuration;
        configuration.SetValue(L"UseTimestamps", c.useTimestamps);
        configuration.SetValue(L"File.1.TraceFile", folder.File("trace.log"));
        configuration.SetValue(L"File.1.TraceLevel", L"INFO");
        CDefaultTrace trace;
        trace.Configure(configuration);
        trace.Info(L"line");

        const std::vector<std::string> names = Testing::NamesIn(folder.Path());
        ASSERT_EQ(names.size(), 1u);
        if (c.stamped)
        {
            // The stamp uses the time the file was opened, in the same 14-character form that
            // MakeTimestampedFileName produces.
            EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}_\d{4}_trace\.log)")))
                << names[0];
        }
        else
        {
            EXPECT_EQ(names[0], "trace.log");
        }
        EXPECT_EQ(ReadBytes((folder.Path() / names[0]).wstring()), "INFO: line\r\n");
    }
}

TEST(CDefaultTraceConfigureTest, ConfigureAgainTruncatesTheFilesOfTheFirstCall)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("trace.log");
    CConfiguration configuration;
    configuration.SetValue(L"File.1.TraceFile", path);
    configuration.SetValue(L"File.1.TraceLevel", L"ERROR");

    CDefaultTrace trace;
    trace.Configure(configuration);
    trace.Error(L"first");
    EXPECT_EQ(ReadBytes(path), "ERROR: first\r\n");

    // A second Configure reopens the configured files, which empties what the first call wrote.
    trace.Configure(configuration);
    EXPECT_EQ(ReadBytes(path), "");
}

TEST(CDefaultTraceConfigureTest, ConfiguredStreamsTakeTheThreadIdFlagSetBefore)
{
    Testing::TemporaryDirectory dir;
    CConfiguration configuration;
    configuration.SetValue(L"File.1.TraceFile", dir.File("one.log"));
    configuration.SetValue(L"File.1.TraceLevel", L"TRACE");
    configuration.SetValue(L"File.2.TraceFile", dir.File("two.log"));
    configuration.SetValue(L"File.2.TraceLevel", L"TRACE");
    CConfiguration later;
    later.SetValue(L"File.1.TraceFile", dir.File("later.log"));
    later.SetValue(L"File.1.TraceLevel", L"TRACE");

    CDefaultTrace trace;
    trace.AddModule(L"sec");
    // The flag is read when each stream is configured. one.log and two.log keep the thread id
    // after it is cleared, and later.log, configured after clearing, does not.
    trace.SetThreadIdEnabled(true);
    trace.Configure(configuration);
    trace.SetThreadIdEnabled(false);
    trace.Configure(later);
    trace.TraceModule(L"sec", TRACE_LEVEL_INFO, L"i");

    // In a module line the thread id sits between the timestamp and the module name.
    const std::string withId =
        "[TS] " + std::to_string(Platform::CurrentThreadId()) + " sec, INFO: i\r\n";
    EXPECT_EQ(WithoutTimestamps(ReadBytes(dir.File("one.log"))), withId);
    EXPECT_EQ(WithoutTimestamps(ReadBytes(dir.File("two.log"))), withId);
    EXPECT_EQ(WithoutTimestamps(ReadBytes(dir.File("later.log"))), "[TS] sec, INFO: i\r\n");
}

TEST(CDefaultTraceConfigureTest, KeepsEarlierSetUpAndSkipsAFileThatCannotBeOpened)
{
    Testing::TemporaryDirectory dir;
    CConfiguration configuration;
    // The "missing" directory does not exist, so this file cannot be opened. The entry is skipped
    // and the directory is not created.
    configuration.SetValue(L"File.1.TraceFile", dir.File("missing/trace.log"));
    configuration.SetValue(L"File.1.TraceLevel", L"TRACE");
    configuration.SetValue(L"File.2.TraceFile", dir.File("trace.log"));
    configuration.SetValue(L"File.2.TraceLevel", L"TRACE");
    configuration.SetValue(L"Module.m.ModuleName", L"sec");

    CDefaultTrace trace;
    std::wostringstream earlier;
    // A stream added by hand survives Configure with its level, and Configure adds the configured
    // streams next to it.
    trace.AddStream(&earlier, TRACE_LEVEL_ERROR, false);
    trace.AddModule(L"sec");
    trace.SetModuleLevel(L"sec", TRACE_LEVEL_OFF);
    trace.Configure(configuration);
    EXPECT_EQ(trace.GetStreamLevel(&earlier), TRACE_LEVEL_ERROR);

    // The module was registered anew, without the own level OFF.
    trace.TraceModule(L"sec", TRACE_LEVEL_ERROR, L"e");
    // The added stream ends its lines with "\n" and the file ends them with "\r\n", for the same
    // message.
    EXPECT_EQ(WithoutTimestamps(Narrow(earlier.str())), "[TS] sec, ERROR: e\n");
    EXPECT_EQ(WithoutTimestamps(ReadBytes(dir.File("trace.log"))), "[TS] sec, ERROR: e\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

TEST(CDefaultTraceConfigureTest, FilesStayOpenUntilTheTraceEnds)
{
    Testing::TemporaryDirectory dir;
    const std::filesystem::path file = dir.Path() / "trace.log";
    CConfiguration configuration;
    configuration.SetValue(L"File.1.TraceFile", file.wstring());
    configuration.SetValue(L"File.1.TraceLevel", L"TRACE");

    // The trace configured through the registry keeps its file descriptor open across writes,
    // until the registry's default trace is deleted.
    CSystemControl::Create();
    CSystemControl::GetTraceControl()->Configure(configuration);
    CSystemControl::GetTrace()->Error(L"written");
    EXPECT_TRUE(IsOpenInThisProcess(file));

    // A new registry deletes the earlier one's default trace, which closes its files.
    CSystemControl::Create();
    EXPECT_FALSE(IsOpenInThisProcess(file));
    EXPECT_EQ(ReadBytes(file.wstring()), "ERROR: written\r\n");
    // Releases the second registry, so the test leaves no registry behind.
    CSystemControl::Release();
}

} // namespace
