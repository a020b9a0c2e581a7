#include "FenmoorSec/SecurityWait.h"

#include "FenmoorSec/SecReadyEvent.h"
#include "FenmoorSec/SecResultCodes.h"

#include <atomic>

namespace
{

constexpr unsigned kOpenAttempts = 100;
constexpr std::chrono::milliseconds kOpenPause(100);
constexpr std::chrono::milliseconds kWaitTimeout(20000);

// Built when the library is loaded, so that the wait itself needs no memory for it.
const std::wstring kReadyEventName = SecSerReadyEventName;

EventWaitClock libraryClock;
std::atomic<EventWaitClock*> clockInPlace{&libraryClock};

} // namespace

void EventWaitClock::Pause(Platform::NamedEventWatch& watch, std::chrono::milliseconds pause)
{
    watch.WaitForCreation(pause);
}

Platform::NamedEventWaiter::WaitResult EventWaitClock::Wait(Platform::NamedEventWaiter& event,
                                                            std::chrono::milliseconds timeout)
{
    return event.Wait(timeout);
}

void setEventWaitClock(EventWaitClock* clock) noexcept
{
    clockInPlace = clock != nullptr ? clock : &libraryClock;
}

int waitForEvent(const std::wstring& name) noexcept
{
    EventWaitClock& clock = *clockInPlace;
    // Watching from before the first attempt, so that no creation between an attempt and its
    // pause goes unnoticed.
    Platform::NamedEventWatch watch(name);
    std::unique_ptr<Platform::NamedEventWaiter> event;
    for (unsigned attempt = 0; attempt < kOpenAttempts && !event; ++attempt)
    {
        event = Platform::NamedEventWaiter::Open(name);
        if (!event)
        {
            clock.Pause(watch, kOpenPause);
        }
    }
    if (!event)
    {
        return SEC_EVENT_ERROR;
    }
    return clock.Wait(*event, kWaitTimeout) == Platform::NamedEventWaiter::WaitResult::Set
               ? SEC_OK
               : SEC_WAIT_EVENT_ERROR;
}

int waitForSecurity() noexcept
{
    return waitForEvent(kReadyEventName);
}
