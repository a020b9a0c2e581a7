#pragma once

#include "Platform/NamedEventWaiter.h"
#include "Platform/NamedEventWatch.h"

#include <chrono>
#include <string>

// The time that the wait for an event spends: the pause after each failed attempt to open the
// event, and the wait of the opened event until it is set. The library's own clock lives
// through that time; a test puts one of its own in place to follow the schedule without living
// through it.
class EventWaitClock
{
public:
    virtual ~EventWaitClock() = default;
    // Returns once `pause` has passed, or as soon as `watch` sees the event created.
    virtual void Pause(Platform::NamedEventWatch& watch, std::chrono::milliseconds pause);
    // Waits at most `timeout` for `event` to be set.
    virtual Platform::NamedEventWaiter::WaitResult Wait(Platform::NamedEventWaiter& event,
                                                        std::chrono::milliseconds timeout);
};

// Puts `clock` in place of the library's own clock for every wait that follows; null puts the
// library's own back. For tests: the clock must live as long as it is in place.
void setEventWaitClock(EventWaitClock* clock) noexcept;

// The wait for a named event of the user (Platform/NamedEvent.h), in two steps: up to 100
// attempts to open it, each failed one followed by a pause of 100 ms that ends early when the
// event is created (10 s in all when it never is), then a wait of at most 20000 ms until it is
// set. 0 when it is set; 15 when it could not be opened; 16 when it was not set in time or its
// creator went away first. The event is only opened and waited for, never created or changed.
// It takes no lock and touches no state of the library.
int waitForEvent(const std::wstring& name) noexcept;

// waitForEvent on the security service's ready event (SecReadyEvent.h).
int waitForSecurity() noexcept;
