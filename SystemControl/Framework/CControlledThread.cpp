#include "SystemControl/Framework/CControlledThread.h"

#include "SystemControl/Framework/CScopedLock.h"

namespace Common::SystemControl::Framework
{

// Only the owner's thread (the one that calls Start, Stop and the destructor) changes
// m_thread, so it may use the handle outside the lock while it waits; the running thread only
// ever reads the stop flag.

CControlledThread::CControlledThread(std::chrono::milliseconds stopWait,
                                     std::chrono::milliseconds forcedEndWait)
    : m_stopWait(stopWait), m_forcedEndWait(forcedEndWait)
{
}

CControlledThread::~CControlledThread()
{
    Platform::Thread* thread = nullptr;
    {
        CScopedLock guard(m_lock);
        thread = m_thread.get();
    }
    if (thread != nullptr && thread->WaitForEnd(std::chrono::milliseconds(0)))
    {
        CScopedLock guard(m_lock);
        m_thread.reset();
        return;
    }
    ForcedEnd();
}

bool CControlledThread::Start()
{
    CScopedLock guard(m_lock);
    if (m_thread)
    {
        return false;
    }
    m_thread = Platform::Thread::Start([this] { Run(); });
    return m_thread != nullptr;
}

void CControlledThread::Stop()
{
    if (!StopAndWait(m_stopWait))
    {
        ForcedEnd();
    }
}

bool CControlledThread::IsStopRequested()
{
    CScopedLock guard(m_lock);
    return m_stopRequested;
}

bool CControlledThread::StopAndWait(std::chrono::milliseconds wait)
{
    Platform::Thread* thread = nullptr;
    {
        CScopedLock guard(m_lock);
        if (!m_thread)
        {
            return true;
        }
        m_stopRequested = true;
        thread = m_thread.get();
    }
    if (!thread->WaitForEnd(wait))
    {
        return false;
    }
    CScopedLock guard(m_lock);
    m_thread.reset();
    return true;
}

void CControlledThread::ForcedEnd()
{
    if (StopAndWait(m_forcedEndWait))
    {
        return;
    }
    std::unique_ptr<Platform::Thread> ending;
    {
        CScopedLock guard(m_lock);
        m_thread->Terminate();
        ending = std::move(m_thread);
    }
    // The forced end takes effect when the thread next blocks or waits, which may need the
    // lock that was just released. Waiting for it here, once more with a bound, keeps the
    // thread from running on in an object that its owner is about to destroy.
    ending->WaitForEnd(m_forcedEndWait);
}

} // namespace Common::SystemControl::Framework
