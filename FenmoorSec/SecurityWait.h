#pragma once

#include <chrono>
#include <functional>
#include <string>

// The wait for a named event of the user (Platform/NamedEvent.h), in two steps: up to 100
// attempts to open it, each failed one followed by a pause of 100 ms (10 s in all), then a wait
// of at most 20000 ms until it is set. 0 when it is set; 15 when it could not be opened; 16
// when it was not set in time or its creator went away first. The event is only opened and
// waited for, never created or changed. It takes no lock and touches no state of the library.
int waitForEvent(const std::wstring& name) noexcept;
// The same, with the pauses handed to `sleep` (in milliseconds) and a wait of at most
// `waitTimeout`.
int waitForEvent(const std::wstring& name, const std::function<void(unsigned)>& sleep,
                 std::chrono::milliseconds waitTimeout) noexcept;

// waitForEvent on the security service's ready event (SecReadyEvent.h).
int waitForSecurity() noexcept;
