#pragma once

#include "testing/FileBytes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Testing
{

// Writes an executable shell script running `body`, creating the folders it lies in.
inline void WriteScript(const std::filesystem::path& path, const std::string& body)
{
    std::filesystem::create_directories(path.parent_path());
    WriteBytes(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Whether the process with the id runs: it exists and has not ended (a process that ended and
// was not yet collected by its parent does not run). An empty id names no process.
inline bool IsRunning(const std::string& id)
{
    std::ifstream stat("/proc/" + id + "/stat");
    std::string text;
    if (id.empty() || !std::getline(stat, text))
    {
        return false;
    }
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z' &&
           text[end + 2] != 'X';
}

// Starts `task` in a child process, which ends with the task's result (0 to 255): what the task
// changes of the process (limits, signals, identity) stays there. The child is ended when the
// test's process ends first, so that one that never returns cannot outlive the test. -1 when
// no child could be started.
inline pid_t StartInChild(const std::function<int()>& task)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        {
            std::_Exit(126);
        }
        std::_Exit(task());
    }
    return child;
}

// Waits for the child to end and gives its exit code; -1 when it did not end normally or is no
// child of this process.
inline int ExitCodeOf(pid_t child)
{
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Runs `task` in a child process (StartInChild) and gives its exit code (ExitCodeOf).
inline int ExitCodeInChild(const std::function<int()>& task)
{
    return ExitCodeOf(StartInChild(task));
}

// Runs `task(index)` for every index from 0 to `count` - 1, each in a child process, all setting
// off at once so that they race each other: the children wait on a pipe, whose writing end
// closes once every one of them is started. `prepare`, where given, runs in each child before
// it waits; a child in which it fails ends at once with 2 (for a sandbox that cannot be set up,
// say). The children's exit codes (ExitCodeOf) in the order of their index; 1 for a child that
// could not wait.
inline std::vector<int> RunTogether(int count, const std::function<int(int)>& task,
                                    const std::function<bool()>& prepare = nullptr)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
    {
        return std::vector<int>(static_cast<std::size_t>(count), -1);
    }
    std::vector<pid_t> children;
    for (int index = 0; index < count; ++index)
    {
        children.push_back(StartInChild(
            [&, index]
            {
                ::close(pipe[1]);
                if (prepare && !prepare())
                {
                    return 2;
                }
                char none = 0;
                ssize_t got = 0;
                do
                {
                    got = ::read(pipe[0], &none, 1);
                } while (got < 0 && errno == EINTR);
                return got == 0 ? task(index) : 1;
            }));
    }
    ::close(pipe[1]);
    std::vector<int> exitCodes;
    for (const pid_t child : children)
    {
        exitCodes.push_back(ExitCodeOf(child));
    }
    ::close(pipe[0]);
    return exitCodes;
}

// Waits for the condition: true as soon as it holds, false when it still does not after 60 s,
// a bound only a test that is failing reaches, even on a busy machine under the sanitizers.
template <typename Condition> bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace Testing
