#include "Platform/Thread.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include <pthread.h>
#include <unistd.h>

// There is no safe way on Linux to end a thread at an arbitrary instruction: pthread_kill with
// a handler that exits the thread is not async-signal-safe, and killing the thread's task
// would leave its locks held and its memory half-written. The forced end here is deferred
// pthread_cancel. The thread ends at its next cancellation point (any blocking wait or sleep)
// and glibc unwinds its stack, so destructors run and scoped locks are released on the way
// out. A thread that spins without ever reaching a cancellation point is not ended; its handle
// is closed all the same and the thread goes on detached.

namespace Platform
{

struct Thread::State
{
    std::function<void()> body;
    pthread_t id{};
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
};

namespace
{

// Marks the thread as ended when its start routine is left, also by the unwinding of a
// cancellation.
class EndSignal
{
public:
    explicit EndSignal(Thread::State& state) : m_state(state) {}
    ~EndSignal()
    {
        {
            std::lock_guard<std::mutex> guard(m_state.mutex);
            m_state.ended = true;
        }
        m_state.endedChanged.notify_all();
    }
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;

private:
    Thread::State& m_state;
};

extern "C" void* RunThread(void* argument)
{
    // The thread keeps the state alive for itself: its owner may close the handle first.
    std::shared_ptr<Thread::State> state;
    {
        std::unique_ptr<std::shared_ptr<Thread::State>> handOver(
            static_cast<std::shared_ptr<Thread::State>*>(argument));
        state = std::move(*handOver);
    }
    EndSignal signal(*state);
    state->body();
    return nullptr;
}

} // namespace

std::unique_ptr<Thread> Thread::Start(std::function<void()> body)
{
    try
    {
        auto state = std::make_shared<State>();
        state->body = std::move(body);
        auto handOver = std::make_unique<std::shared_ptr<State>>(state);
        // Everything that may throw is allocated before the thread exists.
        std::unique_ptr<Thread> thread(new Thread(state));
        if (pthread_create(&state->id, nullptr, RunThread, handOver.get()) != 0)
        {
            thread->m_state.reset(); // no thread to reclaim
            return nullptr;
        }
        handOver.release(); // the thread owns it now
        return thread;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

Thread::Thread(std::shared_ptr<State> state) : m_state(std::move(state))
{
}

Thread::~Thread()
{
    if (!m_state)
    {
        return;
    }
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        ended = m_state->ended;
    }
    if (ended)
    {
        pthread_join(m_state->id, nullptr);
    }
    else
    {
        pthread_detach(m_state->id);
    }
}

bool Thread::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(m_state->mutex);
    return m_state->endedChanged.wait_for(guard, timeout, [this] { return m_state->ended; });
}

void Thread::Terminate()
{
    pthread_cancel(m_state->id);
}

std::uint32_t CurrentThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

} // namespace Platform
