#pragma once

#include <memory>
#include <string>

namespace Platform
{

// A mutex known by name to every process of the user: at most one holder at a time. It is a
// lock file of that name in a folder that only the user can enter ($XDG_RUNTIME_DIR when it is
// such a folder, else the user's folder "fenmoor-<user id>" in $TMPDIR or /tmp, made private
// when it is created, or in the user's state folder when another user has taken that name),
// locked for as long as its holder keeps it. The lock goes with its holder: when the holding
// process ends, however it ends, the name is free again, and processes that the holder starts
// do not inherit it.
class NamedMutex
{
public:
    enum class Outcome
    {
        Created,       // this process holds the mutex now
        AlreadyExists, // another holder keeps it
        Failed,        // the lock file cannot be made or locked
    };

    // Takes the mutex `name` (a plain file name: no "/", not "." or ".."). Non-null only for
    // Outcome::Created.
    static std::unique_ptr<NamedMutex> Create(const std::wstring& name, Outcome& outcome);

    // Lets the mutex go.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

private:
    // The locked lock file, as the implementation keeps it; defined there.
    struct State;

    explicit NamedMutex(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace Platform
