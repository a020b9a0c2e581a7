#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Testing
{

// A gate that threads wait at until it is opened; it stays open.
//
// Wait calls the library's condition wait directly, so that a test thread that is ended
// forcibly while it waits here is ended inside that call: ThreadSanitizer follows a forced end
// there, and AddressSanitizer keeps track of the stack only when no instrumented frame lies
// below the one that the unwinding starts from.
class Gate
{
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (!m_open)
        {
            m_changed.wait(guard);
        }
    }
    // True when the gate is open or opens within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [this] { return m_open; });
    }
    // Whether another thread holds the gate's lock; a waiting thread does not.
    bool IsLockFree()
    {
        std::unique_lock<std::mutex> guard(m_mutex, std::try_to_lock);
        return guard.owns_lock();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace Testing
