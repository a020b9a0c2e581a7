#pragma once

#include <memory>
#include <string>

namespace Platform
{

// An event known by name to every process of the user, made by one process and waited for by
// others through NamedEventWaiter. Once set it stays set: every wait of every opener, earlier
// or later, ends at once.
//
// The event lives exactly as long as the object that created it. When the creator is
// destroyed, or its process ends however it ends, the name is gone: openers fail again, and a
// new creator starts with an event that is not set, so nothing stale is left behind by a crash.
//
// It is a Unix-domain socket of that name (with ".event" appended) in the folder of the user's
// named mutexes, which only the user can enter; a thread of the creator answers each opener.
class NamedEvent
{
public:
    // Creates the event `name` (a plain file name: no "/", not "." or ".."), not set. Null when
    // a live creator holds the name already, when the name is not plain or too long for a
    // socket address, or when the socket cannot be made.
    static std::unique_ptr<NamedEvent> Create(const std::wstring& name);

    // Removes the name; openers that wait on the event see their wait fail.
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Sets the event for good. Setting it again changes nothing.
    void Set();

    // Shared by the owner and the thread that answers openers; defined with the implementation.
    struct State;

private:
    explicit NamedEvent(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace Platform
