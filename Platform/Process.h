#pragma once

#include "Platform/SystemError.h"

#include <chrono>
#include <memory>
#include <string>

namespace Platform
{

// A program started by this process, with a bounded wait for its end and a forced end.
class Process
{
public:
    // Starts the program file at `path` (a relative path resolves against the current folder)
    // directly, without a shell and without arguments, in the caller's current folder and with
    // the caller's environment. It inherits standard input, output and error and no other open
    // file, and starts with no signal blocked or ignored. Null when it cannot be started, with
    // the reason in `error` when one is given.
    static std::unique_ptr<Process> Start(const std::wstring& path, SystemError* error = nullptr);

    // Forgets a process that still runs: it goes on on its own.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // True when the process has ended or ends within `timeout` (0 only looks).
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Ends the process at once and waits until it is gone; nothing when it has ended already.
    void Terminate();
    // After the end: the code the program exited with; -1 when it was ended by a signal.
    int ExitCode() const;

private:
    // The process and what is known of its end, as the implementation keeps them; defined
    // there.
    struct State;

    explicit Process(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// Ends at once every process of this user whose program file is named `imageName`, together
// with every process of this user that descends from one of them. Processes of other users and
// this process itself are never touched.
void KillProcessesByName(const std::wstring& imageName);

} // namespace Platform
