/*
 * Tests CSystemControl as a registry reached through static calls. Any getter creates the registry
 * with its default services when none exists, Create replaces it and drops what was set on it, and
 * Release removes it. The fixture releases before and after each test, so each test starts without
 * a registry. Further tests cover CControl's entity IDs and alive trace, the default identity
 * provider and system log, and getters racing Create, Release and SetSystemLog.
 */
#include "SystemControl/Framework/CSystemControl.h"

#include "SystemControl/Framework/CControl.h"
#include "SystemControl/Framework/CDefaultSystemIdentityProvider.h"
#include "SystemControl/Framework/CDefaultSystemLog.h"
#include "SystemControl/Framework/CDefaultTrace.h"

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using namespace Common::SystemControl::Framework;

// Every test starts and ends without a registry.
class CSystemControlTest : public ::testing::Test
{
protected:
    void SetUp() override { CSystemControl::Release(); }
    void TearDown() override { CSystemControl::Release(); }
};

TEST_F(CSystemControlTest, GetterWithoutRegistryCreatesOneWithItsDefaults)
{
    CSystemLogIf* log = CSystemControl::GetSystemLog();
    ASSERT_NE(log, nullptr);
    // The default service is a CDefaultSystemLog, and a second call returns the same object, so
    // the registry is made only once.
    EXPECT_NE(dynamic_cast<CDefaultSystemLog*>(log), nullptr);
    EXPECT_EQ(CSystemControl::GetSystemLog(), log);
}

TEST_F(CSystemControlTest, TraceAndTraceControlAreTheTwoFacesOfOneDefaultTrace)
{
    CSystemControl::Create();
    auto* trace = dynamic_cast<CDefaultTrace*>(CSystemControl::GetTrace());
    auto* control = dynamic_cast<CDefaultTrace*>(CSystemControl::GetTraceControl());
    ASSERT_NE(trace, nullptr);
    // Both getters yield one CDefaultTrace, so a stream added through the control side gets what
    // is written through the trace side.
    EXPECT_EQ(trace, control);

    std::wostringstream stream;
    CSystemControl::GetTraceControl()->AddStream(&stream, TRACE_LEVEL_ERROR, false);
    CSystemControl::GetTrace()->Error(L"through the registry");
    EXPECT_EQ(stream.str(), L"ERROR: through the registry\n");
}

TEST_F(CSystemControlTest, SetSystemLogRegistersAndNullUnregisters)
{
    CDefaultSystemLog hostLog;
    CSystemControl::SetSystemLog(&hostLog); // also creates the registry
    EXPECT_EQ(CSystemControl::GetSystemLog(), &hostLog);

    // Null unregisters the host log, and the getter then returns a default log instead.
    CSystemControl::SetSystemLog(nullptr);
    CSystemLogIf* log = CSystemControl::GetSystemLog();
    EXPECT_NE(log, &hostLog);
    EXPECT_NE(dynamic_cast<CDefaultSystemLog*>(log), nullptr);
}

TEST_F(CSystemControlTest, SecondCreateDropsRegisteredServicesAndDefaults)
{
    CSystemControl::Create();
    CDefaultSystemLog hostLog;
    CSystemControl::SetSystemLog(&hostLog);
    std::wostringstream stream;
    CSystemControl::GetTraceControl()->AddStream(&stream, TRACE_LEVEL_TRACE, false);

    // Create on an existing registry builds a new one, so the host log and the stream added to the
    // old trace are both gone.
    CSystemControl::Create();
    CSystemLogIf* log = CSystemControl::GetSystemLog();
    EXPECT_NE(log, &hostLog);
    EXPECT_NE(dynamic_cast<CDefaultSystemLog*>(log), nullptr);
    // A fresh trace: the stream registered with the earlier one is unknown to it.
    CSystemControl::GetTrace()->Error(L"new");
    EXPECT_EQ(stream.str(), L"");
    // A stream the trace does not know reports level 0.
    EXPECT_EQ(CSystemControl::GetTraceControl()->GetStreamLevel(&stream), 0);
}

TEST_F(CSystemControlTest, ReleaseTwiceThenAGetterMakesANewRegistry)
{
    CSystemControl::Create();
    CSystemControl::Release();
    // Releasing with no registry must do no harm, and the getters below then build a fresh one.
    CSystemControl::Release();

    std::wostringstream stream;
    CSystemControl::GetTraceControl()->AddStream(&stream, TRACE_LEVEL_TRACE, false);
    CSystemControl::GetTrace()->Info(L"after release");
    EXPECT_EQ(stream.str(), L"INFO: after release\n");
}

TEST_F(CSystemControlTest, ControlCountsIdsAndReportsAliveOnlyForRegisteredOnes)
{
    std::wostringstream stream;
    CSystemControl::GetTraceControl()->AddStream(&stream, TRACE_LEVEL_TRACE, false);
    CControl control;
    int entity = 0;

    // IDs are counted from 1, and a null entity still takes one.
    EXPECT_EQ(control.RegisterEntity(&entity), 1u);
    EXPECT_EQ(control.RegisterEntity(nullptr), 2u);
    control.ReportAlive(2);
    EXPECT_EQ(stream.str(), L""); // the module "Control" is not registered

    CSystemControl::GetTraceControl()->AddModule(L"Control");
    // After this, ID 1 is unregistered and 77 was never registered, so neither writes a line; only
    // ID 2 does.
    control.UnregisterEntity(1);
    control.UnregisterEntity(77);
    control.ReportAlive(1);
    control.ReportAlive(77);
    EXPECT_EQ(stream.str(), L"");
    control.ReportAlive(2);
    const std::wstring line = stream.str();
    // Unlike the plain Error line, a module trace carries a 23-character bracketed timestamp and
    // the module name.
    EXPECT_TRUE(std::regex_match(
        line, std::wregex(LR"(\[[0-9.: ]{23}\] Control, TRACE: )"
                          LR"(The registered entity with controlID 2 is alive\.\n)")))
        << std::string(line.begin(), line.end());
    // Unregistering does not free an ID for reuse, so the next one is 3.
    EXPECT_EQ(control.RegisterEntity(&entity), 3u);
}

TEST(CDefaultSystemIdentityProviderTest, StartsUnsetAndKeepsWhatItIsGiven)
{
    CDefaultSystemIdentityProvider provider;
    EXPECT_EQ(provider.GetSystemId(), -1);
    EXPECT_EQ(provider.GetSystemName(), "unset");
    provider.SetSystemId(42);
    provider.SetSystemName("terminal");
    EXPECT_EQ(provider.GetSystemId(), 42);
    EXPECT_EQ(provider.GetSystemName(), "terminal");
}

TEST(CDefaultSystemLogTest, EveryParameterFormReturnsTheLogItself)
{
    CDefaultSystemLog log;
    log.BeginMessage(13007);
    const std::wstring text = L"text";
    // Each AddParameter overload returns the log itself, so calls can chain between BeginMessage
    // and CommitMessage.
    EXPECT_EQ(&log.AddParameter(L"text"), &log);
    EXPECT_EQ(&log.AddParameter(text), &log);
    EXPECT_EQ(&log.AddParameter(true), &log);
    EXPECT_EQ(&log.AddParameter(1.5), &log);
    EXPECT_EQ(&log.AddParameter(1.5f), &log);
    EXPECT_EQ(&log.AddParameter(std::int64_t{1} << 40), &log);
    EXPECT_EQ(&log.AddParameter(7), &log);
    log.CommitMessage();
}

TEST(CSystemControlConcurrency, GettersRaceCreateReleaseAndSetSystemLog)
{
    // This is not a fixture test, so it releases the registry itself at the start and end.
    CSystemControl::Release();
    CDefaultSystemLog hostLog;
    std::atomic<bool> running{true};
    std::atomic<int> nullResults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                while (running)
                {
                    // A getter must never see a null service, even while the main thread releases
                    // and recreates the registry.
                    if (CSystemControl::GetTrace() == nullptr ||
                        CSystemControl::GetTraceControl() == nullptr ||
                        CSystemControl::GetSystemLog() == nullptr)
                    {
                        ++nullResults;
                    }
                }
            });
    }
    threads.emplace_back(
        [&]
        {
            while (running)
            {
                // Setting and unsetting the host log races its registration against Create and
                // Release.
                CSystemControl::SetSystemLog(&hostLog);
                CSystemControl::SetSystemLog(nullptr);
            }
        });
    // The 300 create/release cycles give the readers and the setter time to interleave with them.
    for (int i = 0; i < 300; ++i)
    {
        CSystemControl::Create();
        CSystemControl::Release();
    }
    running = false;
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(nullResults.load(), 0);
    CSystemControl::Release();
}

} // namespace
