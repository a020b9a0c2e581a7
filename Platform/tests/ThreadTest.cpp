#include "Platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;

// A gate that a test thread waits at until the test opens it.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Calls the library's wait directly: a forced end lands inside it, and AddressSanitizer
    // loses track of the stack when the unwinding starts below an instrumented frame.
    void Wait()
    {
        std::unique_lock<std::mutex> guard(mutex);
        while (!open)
        {
            changed.wait(guard);
        }
    }
    bool WaitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, timeout, [this] { return open; });
    }
};

// Sets its flag when the stack it lives on is left, by return or by unwinding.
struct LeaveMarker
{
    std::atomic<bool>& left;
    ~LeaveMarker() { left = true; }
};

TEST(ThreadConcurrency, WaitTellsWhetherTheThreadHasEnded)
{
    Gate gate;
    std::atomic<bool> ran{false};
    auto thread = Platform::Thread::Start(
        [&]
        {
            gate.Wait();
            ran = true;
        });
    ASSERT_NE(thread, nullptr);

    EXPECT_FALSE(thread->WaitForEnd(0ms));
    EXPECT_FALSE(thread->WaitForEnd(20ms));
    gate.Open();
    EXPECT_TRUE(thread->WaitForEnd(10s));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(thread->WaitForEnd(0ms));
}

TEST(ThreadConcurrency, TerminateEndsABlockedThreadAndUnwindsItsStack)
{
    Gate never;
    std::atomic<bool> left{false};
    std::atomic<bool> returned{false};
    auto thread = Platform::Thread::Start(
        [&]
        {
            LeaveMarker marker{left};
            // Waiting on a condition is a cancellation point that every sanitizer follows.
            never.Wait();
            returned = true;
        });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->WaitForEnd(20ms));

    thread->Terminate();
    EXPECT_TRUE(thread->WaitForEnd(10s));
    EXPECT_TRUE(left.load());
    EXPECT_FALSE(returned.load());
    thread.reset();

    // The lock that the wait held was released by the unwinding.
    std::unique_lock<std::mutex> guard(never.mutex, std::try_to_lock);
    EXPECT_TRUE(guard.owns_lock());
}

TEST(ThreadConcurrency, ClosingTheHandleLeavesARunningThreadRunning)
{
    // Shared with the thread, which may still touch them after the test has returned.
    auto gate = std::make_shared<Gate>();
    auto done = std::make_shared<Gate>();
    auto thread = Platform::Thread::Start(
        [gate, done]
        {
            gate->Wait();
            done->Open();
        });
    ASSERT_NE(thread, nullptr);
    thread.reset();
    gate->Open();
    EXPECT_TRUE(done->WaitFor(10s));
}

TEST(ThreadConcurrency, CurrentThreadIdIsTheKernelIdOfTheCallingThread)
{
    const std::uint32_t mine = Platform::CurrentThreadId();
    EXPECT_EQ(mine, Platform::CurrentThreadId());
    EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(mine)));

    Gate gate;
    std::atomic<std::uint32_t> other{0};
    std::atomic<bool> listed{false};
    auto thread = Platform::Thread::Start(
        [&]
        {
            other = Platform::CurrentThreadId();
            listed = std::filesystem::exists("/proc/self/task/" + std::to_string(other.load()));
            gate.Wait();
        });
    ASSERT_NE(thread, nullptr);
    gate.Open();
    ASSERT_TRUE(thread->WaitForEnd(10s));
    EXPECT_NE(other.load(), mine);
    EXPECT_TRUE(listed.load());
}

} // namespace
