#pragma once

#include "Platform/Thread.h"
#include "SystemControl/Framework/CLock.h"
#include "SystemControl/Framework/CRunnableIf.h"

#include <chrono>
#include <memory>

namespace Common::SystemControl::Framework
{

// Base of an object whose Run may work on a thread of its own. The object holds that thread's
// handle and a stop request under a lock; Stop and the destructor ask the thread to stop,
// wait a bounded time for it and end it forcibly when it does not stop.
//
// Work that runs on its own thread reads IsStopRequested and ends within the stop wait. A
// derived class whose thread may still run when it is destroyed calls Stop in its own
// destructor, since its part of the object is gone before this base's destructor runs.
//
// The forced end unwinds the thread's stack; a `catch (...)` that does not rethrow, or a wait
// inside a noexcept function, on that stack makes it end the whole process (CRunnableIf.h).
class CControlledThread : public CRunnableIf
{
public:
    // `stopWait`: how long Stop waits for the thread before the forced end. `forcedEndWait`:
    // how long the forced end waits before it ends the thread, and then for the thread to go.
    explicit CControlledThread(
        std::chrono::milliseconds stopWait = std::chrono::milliseconds(30000),
        std::chrono::milliseconds forcedEndWait = std::chrono::milliseconds(500));
    // A thread that has ended is closed at once; one that still runs gets the forced end.
    ~CControlledThread() override;
    CControlledThread(const CControlledThread&) = delete;
    CControlledThread& operator=(const CControlledThread&) = delete;

    // Starts a thread that runs Run (its result is not used). False when this object holds a
    // thread already or the thread cannot be created.
    bool Start();
    // Requests the stop and waits up to the stop wait for the thread to end; then the forced
    // end. Returns at once when there is no thread.
    void Stop();

protected:
    bool IsStopRequested();

private:
    // Requests the stop and waits up to `wait` for the thread to end, then lets its handle go.
    // True when there is no thread (any more); false when it still runs.
    bool StopAndWait(std::chrono::milliseconds wait);
    // Requests the stop, waits up to the forced-end wait, then ends the thread forcibly.
    void ForcedEnd();

    std::unique_ptr<Platform::Thread> m_thread; // null while no thread is held
    CLock m_lock;                               // guards m_thread and m_stopRequested
    bool m_stopRequested = false;               // set at the first stop request, never reset
    const std::chrono::milliseconds m_stopWait;
    const std::chrono::milliseconds m_forcedEndWait;
};

} // namespace Common::SystemControl::Framework
