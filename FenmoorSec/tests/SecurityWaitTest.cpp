#include "FenmoorSec/SecurityWait.h"

#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecExportFrame.h"
#include "FenmoorSec/SecReadyEvent.h"
#include "FenmoorSec/SecResultCodes.h"
#include "Platform/NamedEvent.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "testing/Gate.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <functional>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Testing::ScopedEnvironmentVariable;

// A clock that lives through none of the time: it notes each pause, whether the watch it was
// handed had seen the event created by the end of the pause, and each wait. `onPause` runs at
// each pause and `onWait` before each wait, which lasts at most `longestWait` for real.
class RecordingClock : public EventWaitClock
{
public:
    void Pause(Platform::NamedEventWatch& watch, milliseconds pause) override
    {
        pauses.push_back(pause);
        onPause();
        noticed.push_back(watch.WaitForCreation(milliseconds(0)));
    }
    Platform::NamedEventWaiter::WaitResult Wait(Platform::NamedEventWaiter& event,
                                                milliseconds timeout) override
    {
        waits.push_back(timeout);
        onWait();
        return event.Wait(std::min(timeout, longestWait));
    }

    std::vector<milliseconds> pauses;
    std::vector<bool> noticed;
    std::vector<milliseconds> waits;
    std::function<void()> onPause = [] {
    };
    std::function<void()> onWait = [] {
    };
    milliseconds longestWait = milliseconds::max();
};

// DLLFunc7 as linked into this program, with the recording clock in place of the library's own
// and a private runtime folder of its own, where the named events live.
class SecurityWaitTest : public ::testing::Test
{
protected:
    SecurityWaitTest()
    {
        fs::create_directories(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all);
        setEventWaitClock(&m_clock);
    }
    ~SecurityWaitTest() override { setEventWaitClock(nullptr); }

    static std::unique_ptr<Platform::NamedEvent> CreateReadyEvent(bool set)
    {
        auto event = Platform::NamedEvent::Create(SecSerReadyEventName);
        if (event && set)
        {
            event->Set();
        }
        return event;
    }

    Testing::TemporaryDirectory m_dir;
    const fs::path m_runtime = m_dir.Path() / "runtime";
    ScopedEnvironmentVariable m_runtimeVariable{"XDG_RUNTIME_DIR", m_runtime.string()};
    ScopedEnvironmentVariable m_temporary{"TMPDIR", m_dir.Path().string()};
    ScopedEnvironmentVariable m_state{"XDG_STATE_HOME", (m_dir.Path() / "state").string()};
    RecordingClock m_clock;
};

TEST_F(SecurityWaitTest, AnEventThatNeverAppearsIsGivenUpAfterAHundredPausesOf100Ms)
{
    EXPECT_EQ(DLLFunc7(), SEC_EVENT_ERROR);
    EXPECT_EQ(m_clock.pauses, std::vector<milliseconds>(100, milliseconds(100)));
    EXPECT_EQ(m_clock.noticed, std::vector<bool>(100, false));
    EXPECT_TRUE(m_clock.waits.empty());
}

TEST_F(SecurityWaitTest, AnEventThatAppearsDuringAPauseEndsItAndIsWaitedFor20000Ms)
{
    std::unique_ptr<Platform::NamedEvent> event;
    m_clock.onPause = [&]
    {
        if (m_clock.pauses.size() == 3)
        {
            event = CreateReadyEvent(true);
        }
    };
    EXPECT_EQ(DLLFunc7(), SEC_OK);
    EXPECT_EQ(m_clock.pauses, std::vector<milliseconds>(3, milliseconds(100)));
    EXPECT_EQ(m_clock.noticed, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(m_clock.waits, std::vector<milliseconds>{milliseconds(20000)});
}

TEST_F(SecurityWaitTest, AnEventThatIsSetEndsTheWaitAtOnce)
{
    const auto event = CreateReadyEvent(true);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(DLLFunc7(), SEC_OK);
    EXPECT_EQ(DLLFunc7(), SEC_OK);
    EXPECT_TRUE(m_clock.pauses.empty());
    EXPECT_EQ(m_clock.waits, std::vector<milliseconds>(2, milliseconds(20000)));
}

TEST_F(SecurityWaitTest, AnEventThatIsNotSetWithin20000MsOrWhoseCreatorEndsIsAWaitError)
{
    for (const bool creatorEnds : {false, true})
    {
        auto event = CreateReadyEvent(false);
        ASSERT_NE(event, nullptr);
        m_clock.waits.clear();
        m_clock.longestWait = creatorEnds ? milliseconds::max() : milliseconds(20);
        m_clock.onWait = [&]
        {
            if (creatorEnds)
            {
                event.reset();
            }
        };
        EXPECT_EQ(DLLFunc7(), SEC_WAIT_EVENT_ERROR) << creatorEnds;
        EXPECT_EQ(m_clock.waits, std::vector<milliseconds>{milliseconds(20000)}) << creatorEnds;
        EXPECT_TRUE(m_clock.pauses.empty());
    }
}

using SecurityWaitConcurrency = SecurityWaitTest;

// The library's own pause ends once the event is created, long before its time is up.
TEST_F(SecurityWaitConcurrency, TheLibrarysOwnPauseEndsWhenTheEventIsCreated)
{
    EventWaitClock clock;
    Platform::NamedEventWatch watch(SecSerReadyEventName);
    auto pause =
        std::async(std::launch::async, [&] { clock.Pause(watch, std::chrono::seconds(90)); });
    const auto event = CreateReadyEvent(false);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(pause.wait_for(std::chrono::seconds(45)), std::future_status::ready);
}

// The wait takes no lock of the library: it ends while another thread holds the library's lock
// inside an export.
TEST_F(SecurityWaitConcurrency, TheWaitEndsWhileAnotherThreadIsInsideAnExport)
{
    const auto event = CreateReadyEvent(true);
    ASSERT_NE(event, nullptr);
    Testing::Gate inside;
    Testing::Gate leave;
    auto holder = std::async(std::launch::async,
                             [&]
                             {
                                 return runExport(
                                     [&](SecState&)
                                     {
                                         inside.Open();
                                         leave.Wait();
                                         return SEC_OK;
                                     });
                             });
    inside.Wait();
    auto wait = std::async(std::launch::async, [] { return DLLFunc7(); });
    const bool ended = wait.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    leave.Open();
    EXPECT_TRUE(ended);
    EXPECT_EQ(wait.get(), SEC_OK);
    EXPECT_EQ(holder.get(), SEC_OK);
}

// The stand-in service program and the library's own clock, as the launcher meets them.
TEST_F(SecurityWaitTest, TheServiceProgramReportsReadyUntilItIsEnded)
{
    EXPECT_EQ(std::wstring(SecSerReadyEventName), L"VelnoFenmoor.SecSer.Initialized");
    setEventWaitClock(nullptr);
    auto service = Platform::Process::Start(Platform::Utf8ToWide(SECSERFM_PROGRAM));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(DLLFunc7(), SEC_OK);
    EXPECT_EQ(waitForSecurity(), SEC_OK);
    EXPECT_FALSE(service->WaitForEnd(milliseconds(0)));

    // A second service finds the event taken and ends.
    auto second = Platform::Process::Start(Platform::Utf8ToWide(SECSERFM_PROGRAM));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->WaitForEnd(std::chrono::seconds(20)));
    EXPECT_EQ(second->ExitCode(), 1);

    service->Terminate();
    setEventWaitClock(&m_clock);
    EXPECT_EQ(DLLFunc7(), SEC_EVENT_ERROR);
    EXPECT_EQ(m_clock.pauses.size(), 100u);
}

} // namespace
