/*
 * Checks named events across threads and processes: NamedEvent::Create makes an event that
 * NamedEventWaiter::Open can then wait on, Set releases every waiter, and the creator's end fails
 * waits on an event that was not set. The fixture points XDG_RUNTIME_DIR, TMPDIR and
 * XDG_STATE_HOME into its own temporary folder, where an event shows up as a file named after it
 * with .event added. Creators in other processes are started from EVENT_CREATOR_PROGRAM and read
 * the event name and whether to set it from environment variables. NamedEventWatch is checked for
 * noticing creations of a single name.
 */
#include "Platform/NamedEvent.h"

#include "Platform/NamedEventWaiter.h"
#include "Platform/NamedEventWatch.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "testing/EachCallInterrupted.h"
#include "testing/Processes.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TakenFolder.h"
#include "testing/TemporaryDirectory.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using Platform::NamedEvent;
using Platform::NamedEventWaiter;
using WaitResult = Platform::NamedEventWaiter::WaitResult;
using Testing::ScopedEnvironmentVariable;

// Bound for waits that should end well before it; a wait that reaches it means the event never
// answered.
constexpr auto kLong = std::chrono::seconds(20);

// Every test has a private runtime folder of its own, so events of different tests never meet.
class NamedEventTest : public ::testing::Test
{
protected:
    NamedEventTest()
    {
        // The runtime folder exists, with owner-only permissions, before any event is made;
        // XDG_RUNTIME_DIR below points at it.
        fs::create_directories(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all);
    }

    // Starts the creator program on the event `name`, set or not.
    std::unique_ptr<Platform::Process> StartCreator(bool set)
    {
        // Both variables hold only around the start, so the started program reads them and the
        // test's own environment is restored after the call.
        ScopedEnvironmentVariable name("FENMOOR_TEST_EVENT", "TestEvent");
        ScopedEnvironmentVariable setVariable("FENMOOR_TEST_EVENT_SET", set ? "1" : "0");
        return Platform::Process::Start(Platform::Utf8ToWide(EVENT_CREATOR_PROGRAM));
    }

    // Declared first, so it is built before and destroyed after the members that name paths inside
    // it; the variables restore the environment before the folder goes.
    Testing::TemporaryDirectory m_dir;
    const fs::path m_runtime = m_dir.Path() / "runtime";
    ScopedEnvironmentVariable m_runtimeVariable{"XDG_RUNTIME_DIR", m_runtime.string()};
    ScopedEnvironmentVariable m_temporary{"TMPDIR", m_dir.Path().string()};
    ScopedEnvironmentVariable m_state{"XDG_STATE_HOME", (m_dir.Path() / "state").string()};
};

TEST_F(NamedEventTest, OpeningFailsWhileNoCreatorHasTheEvent)
{
    // Open succeeds only between Create and the creator's destruction, which also removes the
    // .event file; a different name finds nothing.
    EXPECT_EQ(NamedEventWaiter::Open(L"TestEvent"), nullptr);
    auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(fs::exists(m_runtime / "TestEvent.event"));
    EXPECT_NE(NamedEventWaiter::Open(L"TestEvent"), nullptr);
    EXPECT_EQ(NamedEventWaiter::Open(L"OtherEvent"), nullptr);
    event.reset();
    EXPECT_EQ(NamedEventWaiter::Open(L"TestEvent"), nullptr);
    EXPECT_FALSE(fs::exists(m_runtime / "TestEvent.event"));
}

// A signal that interrupts a call of making an event or of opening one (the look at the folder,
// its open, the lock on the name, the socket's name) holds up nothing: each ends as it would
// without the signal.
TEST_F(NamedEventTest, NoInterruptedCallChangesWhatMakingOrOpeningAnEventGives)
{
    // The describing lambda turns each run into one string: it sets the event, waits on a fresh
    // opener and destroys the creator before looking for the file, so a run that leaves the event
    // unset or its file behind gives a different string than the expected one.
    std::unique_ptr<NamedEvent> event;
    Testing::ExpectEveryInterruptedCallToGive<std::string>(
        "making an event", "made, set for an opener, gone with its creator", [] {},
        [&] { event = NamedEvent::Create(L"TestEvent"); },
        [&]
        {
            if (!event)
            {
                return std::string("not made");
            }
            event->Set();
            const auto waiter = NamedEventWaiter::Open(L"TestEvent");
            const bool set = waiter && waiter->Wait(kLong) == WaitResult::Set;
            // Destroyed before the existence check, so the check tells whether the creator removes
            // its own file.
            event.reset();
            return std::string("made, ") + (set ? "set" : "not set") + " for an opener, " +
                   (fs::exists(m_runtime / "TestEvent.event") ? "left behind" : "gone") +
                   " with its creator";
        });

    std::unique_ptr<NamedEventWaiter> waiter;
    const auto opened = [&]
    {
        // Three outcomes: no waiter, a wait that ends with Set, or one that ends any other way.
        return !waiter ? "not opened" : waiter->Wait(kLong) == WaitResult::Set ? "set" : "not set";
    };
    Testing::ExpectEveryInterruptedCallToGive<std::string>(
        "opening where no creator has the event", "not opened", [] {},
        [&] { waiter = NamedEventWaiter::Open(L"TestEvent"); }, opened);
    // Made once, outside the interrupted runs, and already set, so every run of the second open
    // must find it set.
    const auto created = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(created, nullptr);
    created->Set();
    Testing::ExpectEveryInterruptedCallToGive<std::string>(
        "opening an event that is set", "set", [] {},
        [&] { waiter = NamedEventWaiter::Open(L"TestEvent"); }, opened);
}

TEST_F(NamedEventTest, AWaitThatIsNotSetEndsAfterItsTimeOut)
{
    const auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    const auto waiter = NamedEventWaiter::Open(L"TestEvent");
    ASSERT_NE(waiter, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The wait must last at least its timeout; a zero timeout only polls and still reports
    // TimedOut.
    EXPECT_EQ(waiter->Wait(std::chrono::milliseconds(50)), WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(waiter->Wait(std::chrono::milliseconds(0)), WaitResult::TimedOut);
}

TEST_F(NamedEventTest, OnceSetItStaysSetForEveryOpener)
{
    const auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    const auto before = NamedEventWaiter::Open(L"TestEvent");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->Wait(std::chrono::milliseconds(10)), WaitResult::TimedOut);

    event->Set();
    // A second Set is harmless; afterwards even a zero-timeout wait reports Set, and openers that
    // come later see it set too.
    event->Set();
    EXPECT_EQ(before->Wait(kLong), WaitResult::Set);
    EXPECT_EQ(before->Wait(std::chrono::milliseconds(0)), WaitResult::Set);
    for (int opener = 0; opener < 2; ++opener)
    {
        const auto after = NamedEventWaiter::Open(L"TestEvent");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->Wait(kLong), WaitResult::Set) << opener;
    }
}

TEST_F(NamedEventTest, AWaiterSeesTheCreatorGoWithoutSettingIt)
{
    auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    const auto waiter = NamedEventWaiter::Open(L"TestEvent");
    ASSERT_NE(waiter, nullptr);
    // The creator goes without calling Set, so the wait reports Failed instead of running to kLong
    // and timing out.
    event.reset();
    EXPECT_EQ(waiter->Wait(kLong), WaitResult::Failed);
}

TEST_F(NamedEventTest, OneLiveCreatorPerName)
{
    auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    // A second creator of a live name fails, both in this process and in a child, which exits with
    // 1; the child was asked to set the event, yet the waiter below times out, so the child
    // changed nothing.
    EXPECT_EQ(NamedEvent::Create(L"TestEvent"), nullptr);
    auto creator = StartCreator(true);
    ASSERT_NE(creator, nullptr);
    ASSERT_TRUE(creator->WaitForEnd(kLong));
    EXPECT_EQ(creator->ExitCode(), 1);
    // The other creators changed nothing: the event is still there and not set.
    const auto waiter = NamedEventWaiter::Open(L"TestEvent");
    ASSERT_NE(waiter, nullptr);
    EXPECT_EQ(waiter->Wait(std::chrono::milliseconds(10)), WaitResult::TimedOut);

    // Once the first creator is gone, the name is free again.
    event.reset();
    EXPECT_NE(NamedEvent::Create(L"TestEvent"), nullptr);
}

TEST_F(NamedEventTest, TheEventOfAProcessEndsWithItAndLeavesNothingSetBehind)
{
    auto creator = StartCreator(true);
    ASSERT_NE(creator, nullptr);
    std::unique_ptr<NamedEventWaiter> first;
    // Eventually retries the open until the child has made its event.
    ASSERT_TRUE(Testing::Eventually(
        [&] { return (first = NamedEventWaiter::Open(L"TestEvent")) != nullptr; }));
    EXPECT_EQ(first->Wait(kLong), WaitResult::Set);
    const auto second = NamedEventWaiter::Open(L"TestEvent");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Wait(kLong), WaitResult::Set);

    // Killed, the creator cannot remove its socket; the socket no longer answers.
    creator->Terminate();
    EXPECT_TRUE(fs::exists(m_runtime / "TestEvent.event"));
    EXPECT_EQ(NamedEventWaiter::Open(L"TestEvent"), nullptr);
    // A waiter that saw Set before the kill still reports Set, even with a zero timeout.
    EXPECT_EQ(first->Wait(std::chrono::milliseconds(0)), WaitResult::Set);

    // A new creator takes the name over, and its event starts out not set.
    const auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    const auto third = NamedEventWaiter::Open(L"TestEvent");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Wait(std::chrono::milliseconds(10)), WaitResult::TimedOut);
}

TEST_F(NamedEventTest, AProcessThatEndsBeforeSettingItFailsTheWait)
{
    auto creator = StartCreator(false);
    ASSERT_NE(creator, nullptr);
    std::unique_ptr<NamedEventWaiter> waiter;
    ASSERT_TRUE(Testing::Eventually(
        [&] { return (waiter = NamedEventWaiter::Open(L"TestEvent")) != nullptr; }));
    creator->Terminate();
    // The child was told not to set the event, so its end fails the wait.
    EXPECT_EQ(waiter->Wait(kLong), WaitResult::Failed);
}

TEST_F(NamedEventTest, NamesThatCannotBeUsed)
{
    // Empty, holding a slash, the two dot names and a 120-character name: Create and Open both
    // refuse each one.
    for (const std::wstring& name : {std::wstring(), std::wstring(L"a/b"), std::wstring(L".."),
                                     std::wstring(L"."), std::wstring(120, L'e')})
    {
        EXPECT_EQ(NamedEvent::Create(name), nullptr);
        EXPECT_EQ(NamedEventWaiter::Open(name), nullptr);
    }
}

// The user's folder for named objects, in the temporary folder, may lie deeper than a socket
// address can name, and another user may have taken its name: events work all the same, for
// their creator and their openers in other processes alike.
TEST_F(NamedEventTest, EventsWorkInALongTemporaryFolderAndBesideATakenOne)
{
    // With the runtime variable unset, the event goes under TMPDIR, into a folder named for the
    // user, as the checks at the end show.
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path deep = m_dir.Path() / std::string(60, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    const std::string name = Testing::UserFolderName();
    const fs::path taken = m_dir.Path() / "taken";
    ASSERT_TRUE(Testing::MakeTakenFolder(taken / name));
    for (const fs::path& temporary : {deep, taken})
    {
        ScopedEnvironmentVariable temporaryVariable("TMPDIR", temporary.string());
        auto creator = StartCreator(true);
        ASSERT_NE(creator, nullptr);
        std::unique_ptr<NamedEventWaiter> waiter;
        ASSERT_TRUE(Testing::Eventually(
            [&] { return (waiter = NamedEventWaiter::Open(L"TestEvent")) != nullptr; }))
            << temporary;
        EXPECT_EQ(waiter->Wait(kLong), WaitResult::Set) << temporary;
        creator->Terminate();
    }
    // In the deep folder, the event file sits in the user's folder there; beside the taken folder
    // nothing enters it, and the event goes to the user's folder under XDG_STATE_HOME instead.
    EXPECT_TRUE(fs::exists(deep / name / "TestEvent.event"));
    EXPECT_TRUE(fs::is_empty(taken / name));
    EXPECT_TRUE(fs::exists(m_dir.Path() / "state" / name / "TestEvent.event"));
}

using NamedEventConcurrency = NamedEventTest;

// A watch notices the creation of its event only, also one made before the wait began, and
// each creation once.
TEST_F(NamedEventConcurrency, AWatchNoticesTheCreationOfItsEvent)
{
    // The watch starts before any event exists; a zero wait only polls, and an event of another
    // name does not count.
    Platform::NamedEventWatch watch(L"TestEvent");
    EXPECT_FALSE(watch.WaitForCreation(std::chrono::milliseconds(0)));
    const auto other = NamedEvent::Create(L"OtherEvent");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(watch.WaitForCreation(std::chrono::milliseconds(10)));

    auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(watch.WaitForCreation(kLong));
    // A creation already reported is not reported twice.
    EXPECT_FALSE(watch.WaitForCreation(std::chrono::milliseconds(0)));

    // A creation while the watch waits ends the wait.
    event.reset();
    // The thread creates the event while the main thread waits; the join comes before event is
    // read, since the thread wrote it.
    std::thread creator([&] { event = NamedEvent::Create(L"TestEvent"); });
    EXPECT_TRUE(watch.WaitForCreation(kLong));
    creator.join();
    EXPECT_NE(event, nullptr);
}

TEST_F(NamedEventTest, AWatchWithoutAFolderNoticesNothing)
{
    // a/b cannot be an event name, so this watch has nothing to watch.
    Platform::NamedEventWatch watch(L"a/b");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch.WaitForCreation(std::chrono::milliseconds(20)));
    // It still pauses for its whole time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// Openers in several threads wait at once; setting the event ends every wait.
TEST_F(NamedEventConcurrency, SettingEndsTheWaitsOfEveryThread)
{
    const auto event = NamedEvent::Create(L"TestEvent");
    ASSERT_NE(event, nullptr);
    constexpr int kThreads = 4;
    // All waiters are opened before any thread starts, so each thread only waits.
    std::vector<std::unique_ptr<NamedEventWaiter>> waiters;
    for (int i = 0; i < kThreads; ++i)
    {
        waiters.push_back(NamedEventWaiter::Open(L"TestEvent"));
        ASSERT_NE(waiters.back(), nullptr);
    }
    // Filled with Failed so that a thread that never stores its result shows up; each thread
    // writes only its own slot.
    std::vector<WaitResult> results(kThreads, WaitResult::Failed);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&, i] { results[i] = waiters[i]->Wait(kLong); });
    }
    // Some threads may not be waiting yet; since a set event stays set, they get Set either way.
    event->Set();
    for (auto& thread : threads)
    {
        // Joining before the comparison makes every thread's write visible to it.
        thread.join();
    }
    EXPECT_EQ(results, std::vector<WaitResult>(kThreads, WaitResult::Set));
}

} // namespace
