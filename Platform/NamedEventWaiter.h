#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace Platform
{

// An opened NamedEvent of another process (or of this one), to wait until it is set.
class NamedEventWaiter
{
public:
    enum class WaitResult
    {
        Set,      // the event is set
        TimedOut, // the time-out passed first
        Failed,   // the event's creator went away before it set the event, or the wait failed
    };

    // Opens the event `name`. Null while no live creator has it, when the creator runs as
    // another user, or when it cannot be opened for another reason.
    static std::unique_ptr<NamedEventWaiter> Open(const std::wstring& name);

    ~NamedEventWaiter();
    NamedEventWaiter(const NamedEventWaiter&) = delete;
    NamedEventWaiter& operator=(const NamedEventWaiter&) = delete;

    // Waits until the event is set, for at most `timeout`. Once it was seen set, every later
    // wait returns Set at once.
    WaitResult Wait(std::chrono::milliseconds timeout);

private:
    // The connection to the creator, as the implementation keeps it; defined there.
    struct State;

    explicit NamedEventWaiter(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace Platform
