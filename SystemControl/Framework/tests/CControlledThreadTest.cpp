#include "SystemControl/Framework/CControlledThread.h"

#include "testing/Gate.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;
using Common::SystemControl::Framework::CControlledThread;

// What a worker's thread did; shared, so that the test can read it after the worker is gone.
struct Progress
{
    Testing::Gate started;
    Testing::Gate left;  // opened when Run is left, by return or by a forced end
    Testing::Gate never; // a gate that nobody opens
    std::atomic<bool> returned{false};
    std::atomic<bool> caught{false};        // the forced end passed a catch (...) on the way
    std::chrono::milliseconds stopDelay{0}; // how long Run takes to return once asked to stop
};

// Opens its gate when the stack it lives on is left.
struct LeaveMarker
{
    Testing::Gate& left;
    ~LeaveMarker() { left.Open(); }
};

enum class Behaviour
{
    Cooperative,      // ends when the stop is requested
    Stubborn,         // ignores the stop request and waits forever
    CatchAllRethrows, // as Stubborn, waiting inside a catch (...) that rethrows
    CatchAllSwallows, // as Stubborn, waiting inside a catch (...) that does not rethrow
    NoexceptWait,     // as Stubborn, waiting inside a noexcept function
};

class Worker : public CControlledThread
{
public:
    Worker(Behaviour behaviour, std::chrono::milliseconds stopWait,
           std::chrono::milliseconds forcedEndWait)
        : CControlledThread(stopWait, forcedEndWait), m_behaviour(behaviour),
          m_progress(std::make_shared<Progress>())
    {
    }
    // A worker with the base's default waits.
    Worker(Behaviour behaviour, std::chrono::milliseconds stopDelay)
        : m_behaviour(behaviour), m_progress(std::make_shared<Progress>())
    {
        m_progress->stopDelay = stopDelay;
    }

    bool Run() override
    {
        // The test may destroy the worker once it has started: from then on, no member of
        // this class is used.
        const std::shared_ptr<Progress> progress = m_progress;
        const Behaviour behaviour = m_behaviour;
        LeaveMarker marker{progress->left};
        progress->started.Open();
        switch (behaviour)
        {
        case Behaviour::Cooperative:
            break;
        case Behaviour::Stubborn:
            progress->never.Wait();
            break;
        case Behaviour::CatchAllRethrows:
            try
            {
                progress->never.Wait();
            }
            catch (...)
            {
                progress->caught = true;
                throw;
            }
            break;
        case Behaviour::CatchAllSwallows:
            try
            {
                progress->never.Wait();
            }
            catch (...)
            {
            }
            break;
        case Behaviour::NoexceptWait:
            [&progress]() noexcept
            {
                progress->never.Wait();
            }();
            break;
        }
        while (!IsStopRequested())
        {
            std::this_thread::sleep_for(1ms);
        }
        progress->never.WaitFor(progress->stopDelay);
        progress->returned = true;
        return true;
    }

    using CControlledThread::IsStopRequested;
    std::shared_ptr<Progress> GetProgress() const { return m_progress; }

private:
    const Behaviour m_behaviour;
    const std::shared_ptr<Progress> m_progress;
};

TEST(CControlledThreadConcurrency, WithoutThreadStopAndDestructionDoNothing)
{
    Worker worker(Behaviour::Cooperative, 30000ms, 500ms);
    worker.Stop();
    EXPECT_FALSE(worker.IsStopRequested());
}

TEST(CControlledThreadConcurrency, ThreadThatEndsInTimeIsClosedNotTerminated)
{
    Worker worker(Behaviour::Cooperative, 10000ms, 10000ms);
    const auto progress = worker.GetProgress();
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start()); // one thread at a time
    ASSERT_TRUE(progress->started.WaitFor(10s));
    EXPECT_FALSE(worker.IsStopRequested());

    worker.Stop();
    EXPECT_TRUE(worker.IsStopRequested());
    EXPECT_TRUE(progress->left.WaitFor(0ms)); // Stop returned after the thread had ended
    EXPECT_TRUE(progress->returned.load());

    // The handle is gone, so a thread can be started again; the stop request stays.
    ASSERT_TRUE(worker.Start());
    worker.Stop();
    EXPECT_TRUE(worker.IsStopRequested());
}

TEST(CControlledThreadConcurrency, ThreadThatIgnoresTheStopIsEndedForcibly)
{
    Worker worker(Behaviour::Stubborn, 50ms, 500ms);
    const auto progress = worker.GetProgress();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(progress->started.WaitFor(10s));

    worker.Stop();
    EXPECT_TRUE(worker.IsStopRequested());
    ASSERT_TRUE(progress->left.WaitFor(10s));
    EXPECT_FALSE(progress->returned.load());
    EXPECT_TRUE(progress->never.IsLockFree()); // released by the unwinding
}

TEST(CControlledThreadConcurrency, DestructionWhileTheThreadRunsEndsItForcibly)
{
    auto worker = std::make_unique<Worker>(Behaviour::Stubborn, 30000ms, 100ms);
    const auto progress = worker->GetProgress();
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(progress->started.WaitFor(10s));

    worker.reset();
    ASSERT_TRUE(progress->left.WaitFor(10s));
    EXPECT_FALSE(progress->returned.load());
}

// With the default waits, Stop gives the thread far more than a second; the destructor asks a
// running thread to stop, gives it some time and then ends it.
TEST(CControlledThreadConcurrency, DefaultWaitsOfStopAndDestruction)
{
    struct Case
    {
        const char* what;
        Behaviour behaviour;
        std::chrono::milliseconds stopDelay;
        bool stopFirst;
        bool returns;
    };
    const Case cases[] = {
        {"Stop waits for a thread that needs a second", Behaviour::Cooperative, 1000ms, true, true},
        {"the destructor asks to stop and waits for a thread that needs 50 ms",
         Behaviour::Cooperative, 50ms, false, true},
        {"the destructor ends a thread that does not stop", Behaviour::Stubborn, 0ms, false, false},
    };
    for (const Case& c : cases)
    {
        auto worker = std::make_unique<Worker>(c.behaviour, c.stopDelay);
        const auto progress = worker->GetProgress();
        ASSERT_TRUE(worker->Start());
        ASSERT_TRUE(progress->started.WaitFor(10s));
        if (c.stopFirst)
        {
            worker->Stop();
        }
        worker.reset();
        ASSERT_TRUE(progress->left.WaitFor(10s)) << c.what;
        EXPECT_EQ(progress->returned.load(), c.returns) << c.what;
    }
}

// The forced end unwinds the thread's stack. A catch (...) on it must let the unwinding go on:
// one that rethrows does, and the thread ends alone; one that does not ends the process.
TEST(CControlledThreadConcurrency, ForcedEndPassesACatchAllThatRethrows)
{
    Worker worker(Behaviour::CatchAllRethrows, 50ms, 500ms);
    const auto progress = worker.GetProgress();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(progress->started.WaitFor(10s));

    worker.Stop();
    ASSERT_TRUE(progress->left.WaitFor(10s));
    EXPECT_TRUE(progress->caught.load());
    EXPECT_FALSE(progress->returned.load());
}

TEST(CControlledThreadDeathTest, ForcedEndThatCannotUnwindEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<Behaviour, const char*> cases[] = {
        {Behaviour::CatchAllSwallows, "exception not rethrown"},
        {Behaviour::NoexceptWait, "terminate called"},
    };
    for (const auto& [behaviour, message] : cases)
    {
        EXPECT_DEATH(
            {
                Worker worker(behaviour, 50ms, 500ms);
                worker.Start();
                worker.GetProgress()->started.WaitFor(10s);
                worker.Stop();
            },
            message);
    }
}

} // namespace
