/*
 * Checks that CLock is re-entrant for the thread holding it and counts its locks. Another thread
 * gets in only after the holder has unlocked as many times as it locked. Nested CScopedLock guards
 * keep a shared counter exact across eight threads.
 */
#include "SystemControl/Framework/CLock.h"

#include "SystemControl/Framework/CScopedLock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Common::SystemControl::Framework::CLock;
using Common::SystemControl::Framework::CScopedLock;

TEST(CLockConcurrency, OtherThreadWaitsUntilEveryLockIsReleased)
{
    CLock lock;
    std::atomic<bool> entered{false};
    lock.Lock();
    // The second Lock by the same thread must not block; it leaves the lock held twice.
    lock.Lock();
    std::thread other(
        [&]
        {
            CScopedLock guard(lock);
            entered = true;
        });
    lock.Unlock();
    // Still held once: the other thread must not get in. Give it every chance to try.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    // The last release lets the other thread's guard take the lock, and join waits for its write.
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(CLockConcurrency, GuardsSharedCounterAcrossThreads)
{
    CLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    CScopedLock outer(lock);
                    // Taking the lock again here must not deadlock, because the same thread
                    // already holds it through outer.
                    CScopedLock inner(lock); // re-entered by the holder
                    ++counter;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Eight threads times 10000 increments: any update lost outside the lock would leave the count
    // short of 80000.
    EXPECT_EQ(counter, 80000);
}

} // namespace
