#include "Platform/Thread.h"

#include "testing/Gate.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;

using Testing::Gate;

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
    EXPECT_TRUE(never.IsLockFree());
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
