/*
 * Tests CFenmoorThread against libraries staged in a temporary install: the event each security
 * error code gets, loading and waiting on the security library, creating the Java runtime from a
 * command and option text, and calling the entry class's static main. Each fixture makes the
 * install the current folder and records events or the libraries' calls as text lines, which the
 * tests compare with expected lists. initProcess must succeed before callJavaEntry or
 * startJavaMain can run. Environment variables set for a scope choose how the staged libraries
 * answer.
 */
#include "SystemControl/FenmoorService/CFenmoorThread.h"

#include "Platform/Text.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace LauncherTestSupport;
using Testing::ScopedEnvironmentVariable;

TEST(LogSecurityErrorTest, WritesOneEventPerCode)
{
    struct Case
    {
        int code;
        Event event;
    };
    // Codes 2, 3, 10, 11, 600, 700 and 800 each get their own event, 5000 plus the code, with no
    // arguments; any other code, negative ones included, becomes 5001 with the code as its one
    // argument, so 480 gives {5001, {480}}.
    const Case cases[] = {
        {2, {5002, {}}},    {3, {5003, {}}},    {10, {5010, {}}},     {11, {5011, {}}},
        {600, {5600, {}}},  {700, {5700, {}}},  {800, {5800, {}}},    {1, {5001, {1}}},
        {15, {5001, {15}}}, {16, {5001, {16}}}, {480, {5001, {480}}}, {950, {5001, {950}}},
        {-7, {5001, {-7}}},
    };
    for (const Case& c : cases)
    {
        // Made inside the loop so that each case sees only the events of its own call.
        RecordedEvents events;
        logSecurityError(c.code);
        EXPECT_EQ(events.Events(), std::vector<Event>{c.event}) << c.code;
    }
}

// A holder on a staged install with the stand-in security library.
class LoadSecurityLibraryTest : public ::testing::Test
{
protected:
    StagedInstall m_install;
    // Declared after m_install because members are built in declaration order and this one needs
    // the install's path; in reverse order m_holder is destroyed first, while the recorder still
    // records.
    CurrentFolder m_current{m_install.install};
    RecordedEvents m_events;
    CFenmoorThread m_holder;
};

TEST_F(LoadSecurityLibraryTest, WaitsForTheServiceAndKeepsTheLibrary)
{
    m_install.StageSecurityLibrary(FAKE_SEC_LIBRARY);
    ASSERT_TRUE(m_holder.loadSecurityLibrary());
    EXPECT_TRUE(m_events.Events().empty());
    // The wait is the only call: the library is not initialised for it.
    EXPECT_EQ(m_install.SecurityCalls(), std::vector<std::string>{"DLLFunc7"});
    EXPECT_NE(m_holder.m_SecurityLibrary, nullptr);
}

TEST_F(LoadSecurityLibraryTest, AMissingLibraryIs5010)
{
    EXPECT_FALSE(m_holder.loadSecurityLibrary());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{5010, {}}}));
}

TEST_F(LoadSecurityLibraryTest, AMissingWaitExportIs5011AndTheLibraryGoesWithTheHolder)
{
    // The inner holder's scope ends before the checks below, so the unload line is recorded only
    // when that holder is destroyed.
    m_install.StageSecurityLibrary(FAKE_SEC_PARTIAL_LIBRARY);
    {
        CFenmoorThread holder;
        EXPECT_FALSE(holder.loadSecurityLibrary());
        EXPECT_TRUE(m_install.SecurityCalls().empty());
    }
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{5011, {}}}));
    EXPECT_EQ(m_install.SecurityCalls(),
              std::vector<std::string>{"unloaded, buffers not released: 0"});
}

TEST_F(LoadSecurityLibraryTest, AFailedWaitIsLoggedWithItsCode)
{
    m_install.StageSecurityLibrary(FAKE_SEC_LIBRARY);
    // The wait returns this code, and it reaches the event as the argument of 5001, as unmapped
    // codes do in the table above.
    ScopedEnvironmentVariable wait("FENMOOR_FAKE_SEC_WAIT", "16");
    EXPECT_FALSE(m_holder.loadSecurityLibrary());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{5001, {16}}}));
}

TEST_F(LoadSecurityLibraryTest, TheLibraryIsTakenFromTheInstallOnly)
{
    // A library of the same name in the current folder itself is not the one.
    fs::copy_file(FAKE_SEC_LIBRARY, m_install.install / "libFenmoorSec.so");
    EXPECT_FALSE(m_holder.loadSecurityLibrary());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{5010, {}}}));
}

// The Java runtime of a holder, with the stand-in runtime library in the install's jre/bin.
class CreateJavaVmTest : public ::testing::Test
{
protected:
    // A bare command name is looked up in the install's jre/bin, so the library is copied there
    // for every test of this fixture.
    CreateJavaVmTest()
    {
        fs::create_directories(m_install.install / "jre" / "bin");
        fs::copy_file(FAKE_JVM_LIBRARY, m_install.install / "jre" / "bin" / "libjvm.so");
    }

    // The options that the runtime was created with, as the stand-in noted them.
    std::vector<std::string> Options() const
    {
        std::vector<std::string> options;
        for (const std::string& line : m_install.JvmRecord())
        {
            // rfind from position 0 is a prefix test; substr(7) drops the seven characters of
            // "option ".
            if (line.rfind("option ", 0) == 0)
            {
                options.push_back(line.substr(7));
            }
        }
        return options;
    }

    StagedInstall m_install;
    CurrentFolder m_current{m_install.install};
    CFenmoorThread m_holder;
};

TEST_F(CreateJavaVmTest, OptionsAreSplitAtWhiteSpaceAndTheHooksComeLast)
{
    ASSERT_TRUE(m_holder.initProcess(L"libjvm.so", L"  -Xmx256m   -Dlevel=2 "));
    const std::vector<std::string> record = m_install.JvmRecord();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front(), "JNI_CreateJavaVM version 65542 ignoreUnrecognized 0 in " +
                                  m_install.install.string());
    // Leading, trailing and repeated white space yield no empty options, and the two hook entries
    // are always appended after the caller's options.
    const std::vector<std::string> expected = {"[-Xmx256m]", "[-Dlevel=2]", "[abort] hook",
                                               "[exit] hook"};
    EXPECT_EQ(Options(), expected);
    EXPECT_NE(m_holder.m_Vm, nullptr);
    EXPECT_NE(m_holder.m_Env, nullptr);
    EXPECT_NE(m_holder.m_JvmLibrary, nullptr);
}

TEST_F(CreateJavaVmTest, OptionTextIsTakenAsItStands)
{
    struct Case
    {
        std::wstring options;
        std::vector<std::string> tokens;
    };
    // Quotes do not group: white space inside them still splits, so "two words" becomes two
    // options.
    const Case cases[] = {
        {L"", {}},
        {L" \t\r\n\v\f ", {}},
        {L"-Dname=\"two words\"", {"-Dname=\"two", "words\""}},
        {L"-Da=1\t-Db=2\n-Dc=3", {"-Da=1", "-Db=2", "-Dc=3"}},
        // A character above U+00FF leaves no option text at all.
        {L"-Xmx64m -Dsign=\u20AC", {}},
        // Other characters reach the runtime in this system's text form, UTF-8.
        {L"-Duser=Jos\u00E9", {"-Duser=Jos\xC3\xA9"}},
    };
    for (const Case& c : cases)
    {
        // The record is cleared per case because initProcess runs again on the same holder and
        // Options() must see only this case's creation.
        fs::remove(m_install.jvmRecord);
        ASSERT_TRUE(m_holder.initProcess(L"libjvm.so", c.options));
        std::vector<std::string> expected;
        for (const std::string& token : c.tokens)
        {
            expected.push_back("[" + token + "]");
        }
        expected.push_back("[abort] hook");
        expected.push_back("[exit] hook");
        EXPECT_EQ(Options(), expected);
    }
}

TEST_F(CreateJavaVmTest, TheCommandIsAPathOrANameInJreBin)
{
    fs::create_directories(m_install.Root() / "caf\u00E9");
    fs::copy_file(FAKE_JVM_LIBRARY, m_install.Root() / "caf\u00E9" / "libjvm.so");
    const std::string path = (m_install.Root() / "caf\u00E9" / "libjvm.so").string();
    EXPECT_TRUE(m_holder.initProcess(Platform::Utf8ToWide(path), L""));
    // A command with folders in it is taken relative to the current folder, here the install.
    EXPECT_TRUE(m_holder.initProcess(L"jre/bin/libjvm.so", L""));
    EXPECT_FALSE(m_holder.initProcess(L"libnothing.so", L""));
}

TEST_F(CreateJavaVmTest, TheRuntimeIsNotCreatedWhenItCannotBe)
{
    // An empty command, also one narrowed to nothing, loads no runtime library.
    EXPECT_FALSE(m_holder.initProcess(L"", L"-Xmx64m"));
    EXPECT_FALSE(m_holder.initProcess(L"libjvm\u0100.so", L""));
    // A library without the creation function.
    fs::copy_file(FAKE_SEC_LIBRARY, m_install.install / "jre" / "bin" / "libnotjvm.so");
    // The library loads but has no creation function, so it is released and nothing is recorded.
    EXPECT_FALSE(m_holder.initProcess(L"libnotjvm.so", L""));
    EXPECT_EQ(m_holder.m_JvmLibrary, nullptr);
    EXPECT_TRUE(m_install.JvmRecord().empty());
    // The runtime refuses.
    ScopedEnvironmentVariable status("FENMOOR_FAKE_JVM_STATUS", "-1");
    EXPECT_FALSE(m_holder.initProcess(L"libjvm.so", L""));
    EXPECT_EQ(m_holder.m_JvmLibrary, nullptr);
    EXPECT_EQ(m_holder.m_Vm, nullptr);
    // Asked once, with the two hooks, and the library released after the refusal.
    const std::vector<std::string> record = m_install.JvmRecord();
    // Four lines: the creation call, one for each hook option, and "unloaded".
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record.back(), "unloaded");
}

// The entry's call through the stand-in runtime's interface.
class CallJavaEntryTest : public CreateJavaVmTest
{
protected:
    void SetUp() override
    {
        // An assertion failing in SetUp ends the test before its body runs.
        ASSERT_TRUE(m_holder.initProcess(L"libjvm.so", L""));
        // Cleared so that the tests see only the calls the entry makes.
        fs::remove(m_install.jvmRecord);
    }

    int CallWith(const char* entry)
    {
        ScopedEnvironmentVariable behaviour("FENMOOR_FAKE_JVM_ENTRY", std::string(entry));
        fs::remove(m_install.jvmRecord);
        return m_holder.callJavaEntry(m_holder.m_Env, "com/corvane/fenmoor/FenmoorApplication");
    }

    // The entry's last call through the runtime's interface was `lastCall`, and then the main
    // thread left the runtime.
    void ExpectTheRuntimeLeftAfter(const std::string& lastCall) const
    {
        const std::vector<std::string> record = m_install.JvmRecord();
        ASSERT_GE(record.size(), 2u);
        // The next-to-last line is the entry's own last call; the last is the detach.
        EXPECT_EQ(record[record.size() - 2], lastCall);
        EXPECT_EQ(record.back(), "DetachCurrentThread");
        EXPECT_EQ(m_holder.m_Env, nullptr);
        EXPECT_NE(m_holder.m_Vm, nullptr);
    }
};

TEST_F(CallJavaEntryTest, CallsStaticMainWithAnEmptyStringArray)
{
    EXPECT_EQ(CallWith(""), 0);
    const std::vector<std::string> expected = {
        "FindClass com/corvane/fenmoor/FenmoorApplication",
        "GetStaticMethodID entry main ([Ljava/lang/String;)V",
        "FindClass java/lang/String",
        "NewObjectArray 0 of java/lang/String",
        "CallStaticVoidMethod entry main with the new array",
    };
    EXPECT_EQ(m_install.JvmRecord(), expected);
}

TEST_F(CallJavaEntryTest, EachFailureHasItsStatus)
{
    struct Case
    {
        const char* entry;
        int status;
        std::string lastCall;
    };
    // Each failure stops the entry at its own step with its own status; only the missing class
    // prints a message, and the others end by describing the pending exception.
    const Case cases[] = {
        {"class-exception", 4, "ExceptionDescribe"},
        {"class-null", 5, "FindClass com/corvane/fenmoor/FenmoorApplication"},
        {"no-main", 6, "ExceptionDescribe"},
        {"main-throws", 10, "ExceptionDescribe"},
    };
    for (const Case& c : cases)
    {
        // Output is captured per case so that each comparison sees only that case's text.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CallWith(c.entry), c.status) << c.entry;
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output, c.status == 5 ? "Could not find main class\n" : "") << c.entry;
        ASSERT_FALSE(m_install.JvmRecord().empty());
        EXPECT_EQ(m_install.JvmRecord().back(), c.lastCall) << c.entry;
    }
}

TEST_F(CallJavaEntryTest, StartJavaMainRunsTheEntryOnceAndThenLeavesTheRuntime)
{
    EXPECT_EQ(m_holder.startJavaMain(), 0);
    EXPECT_TRUE(m_holder.m_Started);
    ExpectTheRuntimeLeftAfter("CallStaticVoidMethod entry main with the new array");
    fs::remove(m_install.jvmRecord);
    // The second call returns 0 without touching the runtime, since m_Started is already set.
    EXPECT_EQ(m_holder.startJavaMain(), 0);
    EXPECT_TRUE(m_install.JvmRecord().empty());
}

TEST_F(CallJavaEntryTest, AFailedEntryStillCountsAsStartedAndLeavesTheRuntime)
{
    ScopedEnvironmentVariable behaviour("FENMOOR_FAKE_JVM_ENTRY", "main-throws");
    // startJavaMain passes on the entry's status, 10 here as in callJavaEntry, and still sets
    // m_Started.
    EXPECT_EQ(m_holder.startJavaMain(), 10);
    EXPECT_TRUE(m_holder.m_Started);
    ExpectTheRuntimeLeftAfter("ExceptionDescribe");
}

} // namespace
