#include "FenmoorSec/SecurityWait.h"

#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecReadyEvent.h"
#include "FenmoorSec/SecResultCodes.h"
#include "Platform/NamedEvent.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using Testing::ScopedEnvironmentVariable;

// Every test has a private runtime folder of its own, where the named events live.
class SecurityWaitTest : public ::testing::Test
{
protected:
    SecurityWaitTest()
    {
        fs::create_directories(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all);
    }

    // waitForEvent with its pauses recorded instead of slept, and `onPause` run at each.
    int Wait(
        std::chrono::milliseconds timeout, const std::function<void()>& onPause = [] {})
    {
        return waitForEvent(
            L"TestReady",
            [&](unsigned milliseconds)
            {
                m_pauses.push_back(milliseconds);
                onPause();
            },
            timeout);
    }

    Testing::TemporaryDirectory m_dir;
    const fs::path m_runtime = m_dir.Path() / "runtime";
    ScopedEnvironmentVariable m_runtimeVariable{"XDG_RUNTIME_DIR", m_runtime.string()};
    ScopedEnvironmentVariable m_temporary{"TMPDIR", m_dir.Path().string()};
    std::vector<unsigned> m_pauses;
};

TEST_F(SecurityWaitTest, AnEventThatNeverAppearsIsGivenUpAfterAHundredAttempts)
{
    EXPECT_EQ(Wait(std::chrono::seconds(20)), SEC_EVENT_ERROR);
    EXPECT_EQ(m_pauses, std::vector<unsigned>(100, 100));
}

TEST_F(SecurityWaitTest, AnEventThatAppearsLaterIsWaitedFor)
{
    std::unique_ptr<Platform::NamedEvent> event;
    const int result = Wait(std::chrono::seconds(20),
                            [&]
                            {
                                if (m_pauses.size() == 3)
                                {
                                    event = Platform::NamedEvent::Create(L"TestReady");
                                    event->Set();
                                }
                            });
    EXPECT_EQ(result, SEC_OK);
    EXPECT_EQ(m_pauses, std::vector<unsigned>(3, 100));
}

TEST_F(SecurityWaitTest, AnEventThatIsSetEndsTheWaitAtOnce)
{
    const auto event = Platform::NamedEvent::Create(L"TestReady");
    ASSERT_NE(event, nullptr);
    event->Set();
    EXPECT_EQ(Wait(std::chrono::seconds(20)), SEC_OK);
    EXPECT_EQ(Wait(std::chrono::seconds(20)), SEC_OK);
    EXPECT_TRUE(m_pauses.empty());
}

TEST_F(SecurityWaitTest, AnEventThatIsNeverSetTimesOut)
{
    const auto event = Platform::NamedEvent::Create(L"TestReady");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Wait(std::chrono::milliseconds(30)), SEC_WAIT_EVENT_ERROR);
    EXPECT_TRUE(m_pauses.empty());
}

// The stand-in service program and the library's export, as the launcher uses them.
TEST_F(SecurityWaitTest, TheServiceProgramReportsReadyUntilItIsEnded)
{
    EXPECT_EQ(std::wstring(SecSerReadyEventName), L"VelnoFenmoor.SecSer.Initialized");
    auto service = Platform::Process::Start(Platform::Utf8ToWide(SECSERFM_PROGRAM));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(DLLFunc7(), SEC_OK);
    EXPECT_EQ(waitForSecurity(), SEC_OK);
    EXPECT_FALSE(service->WaitForEnd(std::chrono::milliseconds(0)));

    // A second service finds the event taken and ends.
    auto second = Platform::Process::Start(Platform::Utf8ToWide(SECSERFM_PROGRAM));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->WaitForEnd(std::chrono::seconds(20)));
    EXPECT_EQ(second->ExitCode(), 1);

    service->Terminate();
    EXPECT_EQ(waitForEvent(
                  SecSerReadyEventName, [&](unsigned ms) { m_pauses.push_back(ms); },
                  std::chrono::seconds(20)),
              SEC_EVENT_ERROR);
    EXPECT_EQ(m_pauses.size(), 100u);
}

} // namespace
