/*
 * Tests CDefaultTrace's dispatch of formatted lines to streams. Each stream has a threshold, an
 * optional module filter and a thread-id flag. Registered modules may have an own level that
 * replaces the thresholds and an own stream that is served after the table. Plain lines read
 * "LEVEL: text", and module lines read "[timestamp] [thread id ]module, LEVEL: text". A table of
 * cases drives a fresh trace with two string streams each. Further tests cover stream order,
 * streams that fail or reject characters, the local time in module lines, and many threads writing
 * while the set-up changes.
 */
#include "SystemControl/Framework/CDefaultTrace.h"

#include "Platform/LocalTime.h"
#include "Platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using namespace Common::SystemControl::Framework;

// Exposes the dispatch, so that the substitute for a text whose allocation failed can be shown.
class TestTrace : public CDefaultTrace
{
public:
    using CDefaultTrace::DispatchTrace;
};

// Module lines with their timestamp replaced by "[TS]".
std::wstring WithoutTimestamps(const std::wstring& text)
{
    // Same stamp pattern as the module-line format, for wide text, so expected lines can use
    // "[TS]".
    static const std::wregex timestamp(LR"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\])");
    return std::regex_replace(text, timestamp, L"[TS]");
}

// Computed once on the thread that runs the table tests, which is also the thread that writes
// their lines.
const std::wstring kThreadId = std::to_wstring(Platform::CurrentThreadId());

// act drives a fresh trace with streams a and b; the two strings are what each stream must hold
// afterwards, with "[TS]" for timestamps.
struct DispatchCase
{
    const char* name;
    std::function<void(TestTrace&, std::wostream* a, std::wostream* b)> act;
    std::wstring a;
    std::wstring b;
};

TEST(CDefaultTraceTest, DispatchRules)
{
    const DispatchCase cases[] = {
        {"plain lines go where the threshold admits them",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             // A stream takes a line whose level is at or below its threshold, in the numeric
             // order these cases show. WARNING therefore admits ERROR and WARNING, and ERROR
             // admits ERROR only.
             t.AddStream(a, TRACE_LEVEL_WARNING, false);
             t.AddStream(b, TRACE_LEVEL_ERROR, false);
             t.Warning(L"w %d", 1);
             t.Error(L"e %s", L"two");
         },
         L"WARNING: w 1\nERROR: e two\n", L"ERROR: e two\n"},
        {"the five level operations",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.Trace(L"t");
             t.Error(L"e");
             t.Warning(L"w");
             t.Info(L"i");
             t.Debug(L"d");
         },
         L"TRACE: t\nERROR: e\nWARNING: w\nINFO: i\nDEBUG: d\n", L""},
        {"a null module makes a plain line",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             // A null module name gives the plain format, with no timestamp.
             t.TraceModule(nullptr, TRACE_LEVEL_INFO, L"p");
         },
         L"INFO: p\n", L""},
        {"threshold OFF admits level 0 only",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             // Threshold OFF blocks ERROR, but a message at level OFF itself passes and is named
             // "OFF".
             t.AddStream(a, TRACE_LEVEL_OFF, false);
             t.Error(L"e");
             t.TraceModule(nullptr, TRACE_LEVEL_OFF, L"zero");
         },
         L"OFF: zero\n", L""},
        {"a module that is not registered writes nowhere",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             // Module names are compared case-sensitively, and a name that is not registered is
             // dropped even by a TRACE stream.
             t.TraceModule(L"sec", TRACE_LEVEL_ERROR, L"x");
             t.TraceModule(L"Sec", TRACE_LEVEL_ERROR, L"x");
         },
         L"", L""},
        {"module lines follow the thresholds",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_INFO, false);
             t.AddStream(b, TRACE_LEVEL_ERROR, false);
             t.TraceModule(L"sec", TRACE_LEVEL_INFO, L"i");
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
         },
         L"[TS] sec, INFO: i\n", L""},
        {"a filter admits its modules only and no plain line",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             // Once a stream has a filter, it drops plain lines and every module not named in the
             // filter.
             t.AddModule(L"sec");
             t.AddModule(L"other");
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.AddStreamModuleFilter(a, L"sec");
             t.Error(L"plain");
             t.TraceModule(L"sec", TRACE_LEVEL_ERROR, L"s");
             t.TraceModule(L"other", TRACE_LEVEL_ERROR, L"o");
         },
         L"[TS] sec, ERROR: s\n", L""},
        {"removing the last filter name admits everything again",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             t.AddModule(L"other");
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.AddStreamModuleFilter(a, L"sec");
             // Removing a name that is not in the filter changes nothing. Removing the last one
             // leaves an empty filter, which admits everything again.
             t.RemoveStreamModuleFilter(a, L"absent");
             t.RemoveStreamModuleFilter(a, L"sec");
             t.Error(L"plain");
             t.TraceModule(L"other", TRACE_LEVEL_ERROR, L"o");
         },
         L"ERROR: plain\n[TS] other, ERROR: o\n", L""},
        {"a filter may name a module registered later",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             // Filter names are kept as text, so a module registered later still matches.
             t.AddStreamModuleFilter(a, L"late");
             t.AddModule(L"late");
             t.TraceModule(L"late", TRACE_LEVEL_ERROR, L"l");
         },
         L"[TS] late, ERROR: l\n", L""},
        {"own level DEBUG passes a threshold of ERROR, not a TRACE message; own stream gets both",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             // The own level replaces the stream thresholds for this module. DEBUG then passes the
             // ERROR stream a but TRACE does not, while the own stream b applies its own threshold
             // TRACE to both lines.
             t.SetModuleLevel(L"sec", TRACE_LEVEL_DEBUG);
             t.AddStream(a, TRACE_LEVEL_ERROR, false);
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_TRACE, false);
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
             t.TraceModule(L"sec", TRACE_LEVEL_TRACE, L"t");
         },
         L"[TS] sec, DEBUG: d\n", L"[TS] sec, DEBUG: d\n[TS] sec, TRACE: t\n"},
        {"own level OFF keeps levels 1 to 5 from the streams",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             // Own level OFF lets only level-0 lines of this module reach the table's streams.
             t.SetModuleLevel(L"sec", TRACE_LEVEL_OFF);
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.TraceModule(L"sec", TRACE_LEVEL_ERROR, L"e");
             t.TraceModule(L"sec", TRACE_LEVEL_TRACE, L"t");
             t.TraceModule(L"sec", TRACE_LEVEL_OFF, L"zero");
         },
         L"[TS] sec, OFF: zero\n", L""},
        {"an active own level reaches a stream of threshold OFF",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             // The own level is used instead of the threshold, so a stream at OFF still gets this
             // module's ERROR line but not the plain Error.
             t.SetModuleLevel(L"sec", TRACE_LEVEL_ERROR);
             t.AddStream(a, TRACE_LEVEL_OFF, false);
             t.Error(L"plain");
             t.TraceModule(L"sec", TRACE_LEVEL_ERROR, L"e");
         },
         L"[TS] sec, ERROR: e\n", L""},
        {"ResetModuleLevel returns to the thresholds",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             t.SetModuleLevel(L"sec", TRACE_LEVEL_TRACE);
             // Without an own level, the module's DEBUG line again faces the ERROR threshold and
             // is dropped.
             t.ResetModuleLevel(L"sec");
             t.AddStream(a, TRACE_LEVEL_ERROR, false);
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
             t.TraceModule(L"sec", TRACE_LEVEL_ERROR, L"e");
         },
         L"[TS] sec, ERROR: e\n", L""},
        {"an own level set before AddModule is lost",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             // Setting a level on a module that is not registered has no effect, and AddModule
             // then creates the module without an own level.
             t.SetModuleLevel(L"sec", TRACE_LEVEL_TRACE);
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_ERROR, false);
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
         },
         L"", L""},
        {"AddModule again drops the own stream and the own level",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.SetModuleLevel(L"sec", TRACE_LEVEL_TRACE);
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_TRACE, false);
             // Registering an existing name again replaces its entry, so the earlier own level and
             // own stream are both gone.
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_ERROR, false);
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
         },
         L"", L""},
        {"AddStream again replaces level and thread id and empties the filter",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_ERROR, true);
             t.AddStreamModuleFilter(a, L"sec");
             // Adding a stream already in the table replaces its entry. The threshold becomes
             // DEBUG, the thread id is off and the filter on "sec" is gone, so the plain line
             // passes too.
             t.AddStream(a, TRACE_LEVEL_DEBUG, false);
             t.Debug(L"plain");
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
         },
         L"DEBUG: plain\n[TS] sec, DEBUG: d\n", L""},
        {"a stream in the table and as own stream gets the line twice",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             // The table and the own stream are served separately, so one stream in both gets each
             // module line twice.
             t.SetModuleStream(L"sec", a, TRACE_LEVEL_TRACE, false);
             t.TraceModule(L"sec", TRACE_LEVEL_INFO, L"i");
         },
         L"[TS] sec, INFO: i\n[TS] sec, INFO: i\n", L""},
        {"the own stream ignores the table's filters and the own level",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.SetModuleLevel(L"sec", TRACE_LEVEL_OFF);
             // The own stream b applies only its own threshold INFO. Stream a gets nothing,
             // because its filter names only "other" and the own level OFF blocks both lines.
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_INFO, false);
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.AddStreamModuleFilter(a, L"other");
             t.TraceModule(L"sec", TRACE_LEVEL_INFO, L"i");
             t.TraceModule(L"sec", TRACE_LEVEL_DEBUG, L"d");
         },
         L"", L"[TS] sec, INFO: i\n"},
        {"messages without module never reach an own stream",
         [](TestTrace& t, std::wostream*, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_TRACE, false);
             // Own streams are tied to a module, so neither a plain call nor a null module reaches
             // them.
             t.Error(L"e");
             t.TraceModule(nullptr, TRACE_LEVEL_ERROR, L"e");
         },
         L"", L""},
        {"own stream, module and stream removed",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.AddModule(L"gone");
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_TRACE, false);
             // After RemoveModuleStream, b gets nothing. The removed module "gone" writes nowhere,
             // and after RemoveStream the plain Error reaches no stream.
             t.RemoveModuleStream(L"sec");
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.RemoveModule(L"gone");
             t.TraceModule(L"sec", TRACE_LEVEL_INFO, L"kept");
             t.TraceModule(L"gone", TRACE_LEVEL_INFO, L"g");
             t.RemoveStream(a);
             t.Error(L"after");
         },
         L"[TS] sec, INFO: kept\n", L""},
        {"SetStreamLevel changes the threshold",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_ERROR, false);
             t.SetStreamLevel(a, TRACE_LEVEL_DEBUG);
             t.Debug(L"d");
         },
         L"DEBUG: d\n", L""},
        {"the thread id goes into module lines only",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_TRACE, true);
             // The flag adds the thread id to module lines only; the plain Info line has none even
             // on stream a.
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_TRACE, true);
             t.TraceModule(L"sec", TRACE_LEVEL_INFO, L"i");
             t.Info(L"p");
         },
         L"[TS] " + kThreadId + L" sec, INFO: i\nINFO: p\n",
         L"[TS] " + kThreadId + L" sec, INFO: i\n"},
        {"a level without a name is written as its number",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddModule(L"sec");
             // Unnamed levels are written as numbers. Level -1 passes threshold TRACE, level 6
             // does not, and the own level 9 admits level 7 of "sec".
             t.SetModuleLevel(L"sec", 9);
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.TraceModule(nullptr, -1, L"minus");
             t.TraceModule(nullptr, 6, L"six");
             t.TraceModule(L"sec", 7, L"seven");
         },
         L"-1: minus\n[TS] sec, 7: seven\n", L""},
        {"a narrow argument is widened byte for byte",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             // Each byte of the narrow %hs argument becomes one wide character, so byte 0xE9
             // becomes U+00E9.
             t.Error(L"<%hs>", "caf\xE9");
         },
         L"ERROR: <caf\u00E9>\n", L""},
        {"a rejected format gives an empty text",
         [](TestTrace& t, std::wostream* a, std::wostream*)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             // A format the formatter rejects still writes the line, with empty text after the
             // level prefix.
             t.Error(L"<%y>", 1);
         },
         L"ERROR: \n", L""},
        {"a failed allocation sends the substitute at ERROR",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddModule(L"sec");
             t.AddStream(a, TRACE_LEVEL_ERROR, false);
             t.SetModuleStream(L"sec", b, TRACE_LEVEL_ERROR, false);
             // A null text stands for a failed allocation. The substitute message goes out at
             // ERROR whatever level was asked, and keeps the module format and the own stream when
             // a module is named.
             t.DispatchTrace(TRACE_LEVEL_DEBUG, nullptr, nullptr);
             t.DispatchTrace(TRACE_LEVEL_TRACE, L"sec", nullptr);
         },
         L"ERROR: Memory allocation failed in CDefaultTrace\n"
         L"[TS] sec, ERROR: Memory allocation failed in CDefaultTrace\n",
         L"[TS] sec, ERROR: Memory allocation failed in CDefaultTrace\n"},
        {"a failed stream is kept and the others still written",
         [](TestTrace& t, std::wostream* a, std::wostream* b)
         {
             t.AddStream(a, TRACE_LEVEL_TRACE, false);
             t.AddStream(b, TRACE_LEVEL_TRACE, false);
             // Writing to a bad stream fails, but b is still written. The bad stream stays in the
             // table with its level and takes lines again once cleared.
             a->setstate(std::ios::badbit);
             t.Error(L"e");
             a->clear();
             EXPECT_EQ(t.GetStreamLevel(a), TRACE_LEVEL_TRACE);
             t.Error(L"again");
         },
         L"ERROR: again\n", L"ERROR: e\nERROR: again\n"},
    };
    // Each case gets a new trace and new streams, and SCOPED_TRACE names the case in any failure.
    for (const DispatchCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestTrace trace;
        std::wostringstream a;
        std::wostringstream b;
        c.act(trace, &a, &b);
        EXPECT_EQ(WithoutTimestamps(a.str()), c.a);
        EXPECT_EQ(WithoutTimestamps(b.str()), c.b);
    }
}

TEST(CDefaultTraceTest, StreamLevelOfUnknownStreamIsZero)
{
    CDefaultTrace trace;
    std::wostringstream stream;
    // SetStreamLevel on a stream not in the table does not add it; an unknown stream reports 0
    // before adding and after removal.
    trace.SetStreamLevel(&stream, TRACE_LEVEL_DEBUG);
    EXPECT_EQ(trace.GetStreamLevel(&stream), 0);
    trace.AddStream(&stream, TRACE_LEVEL_WARNING, false);
    EXPECT_EQ(trace.GetStreamLevel(&stream), TRACE_LEVEL_WARNING);
    trace.RemoveStream(&stream);
    EXPECT_EQ(trace.GetStreamLevel(&stream), 0);
}

// Writes what it receives to a shared log, each line tagged with the stream's number.
class TaggingBuffer : public std::wstreambuf
{
public:
    TaggingBuffer(std::wstring& log, wchar_t tag) : m_log(log), m_tag(tag) {}

protected:
    // No buffer area is set, so every character arrives here; the tag is prefixed at each line
    // start, which shows which stream received each line.
    int_type overflow(int_type c) override
    {
        if (m_lineStart)
        {
            m_log += m_tag;
            m_log += L':';
        }
        m_log += traits_type::to_char_type(c);
        m_lineStart = c == L'\n';
        return c;
    }

private:
    std::wstring& m_log;
    wchar_t m_tag;
    bool m_lineStart = true;
};

// The elements of one array have rising addresses. Streams added in the order 3, 1, 2 are written
// in the order 1, 2, 3, and own stream 0 comes last although it has the lowest address.
TEST(CDefaultTraceTest, StreamsAreServedByAddressAndTheOwnStreamLast)
{
    std::wstring log;
    TaggingBuffer buffers[] = {{log, L'0'}, {log, L'1'}, {log, L'2'}, {log, L'3'}};
    std::wostream streams[] = {std::wostream(&buffers[0]), std::wostream(&buffers[1]),
                               std::wostream(&buffers[2]), std::wostream(&buffers[3])};
    CDefaultTrace trace;
    trace.AddModule(L"sec");
    trace.AddStream(&streams[3], TRACE_LEVEL_TRACE, false);
    trace.AddStream(&streams[1], TRACE_LEVEL_TRACE, false);
    trace.AddStream(&streams[2], TRACE_LEVEL_TRACE, false);
    trace.SetModuleStream(L"sec", &streams[0], TRACE_LEVEL_TRACE, false);

    trace.TraceModule(L"sec", TRACE_LEVEL_INFO, L"m");
    trace.Warning(L"p");

    EXPECT_EQ(WithoutTimestamps(log), L"1:[TS] sec, INFO: m\n"
                                      L"2:[TS] sec, INFO: m\n"
                                      L"3:[TS] sec, INFO: m\n"
                                      L"0:[TS] sec, INFO: m\n"
                                      L"1:WARNING: p\n"
                                      L"2:WARNING: p\n"
                                      L"3:WARNING: p\n");
}

// Takes only ASCII, as the console does in the "C" locale.
class AsciiOnlyBuffer : public std::wstreambuf
{
public:
    explicit AsciiOnlyBuffer(std::wstring& text) : m_text(text) {}

protected:
    int_type overflow(int_type c) override
    {
        // Returning eof rejects the character, which sets badbit on the stream, as the console
        // does with text it cannot encode.
        if (c > 0x7F)
        {
            return traits_type::eof();
        }
        m_text += traits_type::to_char_type(c);
        return c;
    }

private:
    std::wstring& m_text;
};

TEST(CDefaultTraceTest, ALineTheStreamCannotTakeCostsOnlyItsOwnRest)
{
    std::wstring text;
    AsciiOnlyBuffer buffer(text);
    std::wostream stream(&buffer);
    CDefaultTrace trace;
    trace.AddModule(L"sec");
    trace.AddStream(&stream, TRACE_LEVEL_TRACE, false);

    // Writing stops at the first rejected character, but the line is still ended, and the stream
    // is good again for the next line.
    trace.Warning(L"caf\u00E9 %d", 1);
    trace.TraceModule(L"sec", TRACE_LEVEL_INFO, L"\u00FCber");
    trace.Warning(L"plain %d", 2);

    EXPECT_EQ(WithoutTimestamps(text), L"WARNING: caf\n[TS] sec, INFO: \nWARNING: plain 2\n");
    EXPECT_TRUE(stream.good());
}

TEST(CDefaultTraceTest, ModuleLineCarriesTheLocalTime)
{
    CDefaultTrace trace;
    std::wostringstream stream;
    trace.AddModule(L"Control");
    trace.AddStream(&stream, TRACE_LEVEL_TRACE, false);

    // The minute may turn over during the call, so the stamp must match the time on one side of
    // it.
    const Platform::LocalTime before = Platform::GetLocalTime();
    trace.TraceModule(L"Control", TRACE_LEVEL_TRACE,
                      L"The registered entity with controlID %d is alive.", 3);
    const Platform::LocalTime after = Platform::GetLocalTime();

    // The timestamp's fields are day, month, four-digit year, hour, minute, seconds and
    // milliseconds; the captures take the first five.
    const std::wregex line(
        LR"(\[(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):\d\d\.\d{3}\] )"
        LR"(Control, TRACE: The registered entity with controlID 3 is alive\.\n)");
    std::wsmatch match;
    const std::wstring text = stream.str();
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    const auto field = [&](int i)
    {
        return std::stoi(match[i].str());
    };
    const auto isAt = [&](const Platform::LocalTime& t)
    {
        return field(1) == t.day && field(2) == t.month && field(3) == t.year &&
               field(4) == t.hour && field(5) == t.minute;
    };
    EXPECT_TRUE(isAt(before) || isAt(after)) << text;
}

// Eight writers send 200 INFO lines each, alternating module and plain lines, while a control
// thread keeps changing the set-up. Stream all has the thread id and takes every line, and stream
// modules has a filter on "sec".
TEST(CDefaultTraceConcurrency, LinesOfManyThreadsStayWholeAndInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    CDefaultTrace trace;
    std::wostringstream all;
    std::wostringstream modules;
    std::wostringstream toggled;
    trace.AddModule(L"sec");
    trace.AddStream(&all, TRACE_LEVEL_TRACE, true);
    trace.AddStream(&modules, TRACE_LEVEL_TRACE, false);
    trace.AddStreamModuleFilter(&modules, L"sec");

    std::atomic<bool> writing{true};
    std::thread control(
        [&]
        {
            // Changes the set-up while the writers run; none of it touches `all` or `modules`.
            while (writing)
            {
                trace.AddStream(&toggled, TRACE_LEVEL_ERROR, false);
                // An own level TRACE still admits INFO, so the toggling never changes whether a
                // "sec" line reaches either stream.
                trace.SetModuleLevel(L"sec", TRACE_LEVEL_TRACE);
                trace.AddModule(L"other");
                trace.RemoveStream(&toggled);
                trace.ResetModuleLevel(L"sec");
                trace.RemoveModule(L"other");
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back(
            [&trace, t]
            {
                for (int i = 0; i < kMessages; ++i)
                {
                    if (i % 2 == 0)
                    {
                        trace.TraceModule(L"sec", TRACE_LEVEL_INFO, L"writer %d message %d", t, i);
                    }
                    else
                    {
                        trace.Info(L"writer %d message %d", t, i);
                    }
                }
            });
    }
    for (auto& writer : writers)
    {
        writer.join();
    }
    writing = false;
    control.join();

    // Lines in all carry a thread id, because all was added with the flag set.
    const std::wregex moduleLine(
        LR"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\] \d+ sec, INFO: writer (\d) message (\d+))");
    const std::wregex plainLine(LR"(INFO: writer (\d) message (\d+))");
    std::wistringstream lines(all.str());
    std::wstring line;
    // Holds the index of the message expected next from each writer.
    int next[kThreads] = {};
    int count = 0;
    while (std::getline(lines, line))
    {
        std::wsmatch match;
        const bool matched =
            std::regex_match(line, match, moduleLine) || std::regex_match(line, match, plainLine);
        // Characters of two lines mixed together would match neither pattern.
        ASSERT_TRUE(matched) << "broken line: " << std::string(line.begin(), line.end());
        const int writer = std::stoi(match[1].str());
        const int message = std::stoi(match[2].str());
        ASSERT_EQ(message, next[writer]); // one writer's messages arrive in its order
        ++next[writer];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kMessages);
    const std::wstring moduleText = modules.str();
    // Only the even-numbered messages are module lines, and the filter drops the plain ones, so
    // the count is 8 × 200 / 2 = 800.
    EXPECT_EQ(std::count(moduleText.begin(), moduleText.end(), L'\n'), kThreads * kMessages / 2);
}

} // namespace
