#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{

// The owner of a running thread: a waitable handle with a timed wait for the thread's end and
// a forced end. Destroying the owner closes the handle; it never ends the thread.
class Thread
{
public:
    // Starts a thread that runs `body`; null when the thread cannot be created.
    static std::unique_ptr<Thread> Start(std::function<void()> body);

    // Reclaims a thread that has ended; one that still runs goes on on its own.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the thread has ended or ends within `timeout` (0 only looks).
    bool WaitForEnd(std::chrono::milliseconds timeout);

    // Ends the thread without its cooperation, at the next point where it blocks or waits
    // (a cancellation point: sleeping, waiting on a condition, file and socket calls). Its
    // stack is unwound, so the destructors on it run and the locks that they hold are
    // released. Returns at once; WaitForEnd tells when the thread is gone.
    void Terminate();

    // Shared by the owner and the running thread; defined with the implementation.
    struct State;

private:
    explicit Thread(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// The operating system's id of the calling thread (the kernel thread id).
std::uint32_t CurrentThreadId();

} // namespace Platform
