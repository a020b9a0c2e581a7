#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace Platform
{

// Notice of a NamedEvent coming into being, for an opener that found it missing: rather than
// pausing for a fixed time before it tries again, it pauses until the event appears.
class NamedEventWatch
{
public:
    // Starts watching for the event `name` to be created. A watch that cannot be set up (no
    // private folder, no notification from the system) notices nothing.
    explicit NamedEventWatch(const std::wstring& name) noexcept;
    ~NamedEventWatch();
    NamedEventWatch(const NamedEventWatch&) = delete;
    NamedEventWatch& operator=(const NamedEventWatch&) = delete;

    // Waits at most `timeout` until the event has been created since the watch started or
    // since the last wait that returned true. True when it has; false when the time-out passed
    // first, which for a watch that notices nothing is always.
    bool WaitForCreation(std::chrono::milliseconds timeout);

private:
    // The notices of the event's folder, as the implementation keeps them; defined there.
    struct State;

    std::unique_ptr<State> m_state; // null for a watch that notices nothing
};

} // namespace Platform
