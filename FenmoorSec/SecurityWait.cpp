#include "FenmoorSec/SecurityWait.h"

#include "FenmoorSec/SecReadyEvent.h"
#include "FenmoorSec/SecResultCodes.h"
#include "Platform/NamedEventWaiter.h"

#include <thread>

namespace
{

constexpr unsigned kOpenAttempts = 100;
constexpr unsigned kOpenPauseMs = 100;
constexpr std::chrono::milliseconds kWaitTimeout(20000);

// Built when the library is loaded, so that the wait itself needs no memory for it.
const std::wstring kReadyEventName = SecSerReadyEventName;

} // namespace

int waitForEvent(const std::wstring& name) noexcept
{
    return waitForEvent(
        name,
        [](unsigned milliseconds)
        { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); },
        kWaitTimeout);
}

int waitForEvent(const std::wstring& name, const std::function<void(unsigned)>& sleep,
                 std::chrono::milliseconds waitTimeout) noexcept
{
    std::unique_ptr<Platform::NamedEventWaiter> event;
    for (unsigned attempt = 0; attempt < kOpenAttempts && !event; ++attempt)
    {
        event = Platform::NamedEventWaiter::Open(name);
        if (!event)
        {
            sleep(kOpenPauseMs);
        }
    }
    if (!event)
    {
        return SEC_EVENT_ERROR;
    }
    return event->Wait(waitTimeout) == Platform::NamedEventWaiter::WaitResult::Set
               ? SEC_OK
               : SEC_WAIT_EVENT_ERROR;
}

int waitForSecurity() noexcept
{
    return waitForEvent(kReadyEventName);
}
