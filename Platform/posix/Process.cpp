#include "Platform/Process.h"

#include "Platform/FolderListing.h"
#include "Platform/Text.h"
#include "Platform/posix/ErrnoError.h"
#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileStatus.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform
{
namespace
{

constexpr auto kPollStep = std::chrono::milliseconds(10);

// What the system tells about one process.
struct ProcessInfo
{
    pid_t parent = 0;
    uid_t user = 0;
    std::string image; // the program file's name; empty when it cannot be read
};

bool ReadProcessInfo(pid_t id, ProcessInfo& info)
{
    const std::string folder = "/proc/" + std::to_string(id);
    std::ifstream status(folder + "/status");
    bool parentRead = false;
    bool userRead = false;
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 5, "PPid:") == 0)
        {
            info.parent = static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
            parentRead = true;
        }
        else if (line.compare(0, 4, "Uid:") == 0)
        {
            info.user = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            userRead = true;
        }
    }
    if (!parentRead || !userRead)
    {
        return false;
    }
    char target[4096];
    const ssize_t length = ReadLinkAt(AT_FDCWD, (folder + "/exe").c_str(), target, sizeof target);
    info.image.clear();
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
    {
        std::string path(target, static_cast<std::size_t>(length));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        {
            path.resize(path.size() - deleted.size());
        }
        info.image = path.substr(path.rfind('/') + 1);
    }
    return true;
}

// Every process of this user, by id.
std::map<pid_t, ProcessInfo> UserProcesses()
{
    std::map<pid_t, ProcessInfo> processes;
    FolderListing listing(L"/proc");
    FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        if (!entry.isFolder || entry.name.empty() ||
            !std::all_of(entry.name.begin(), entry.name.end(),
                         [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        {
            continue;
        }
        const pid_t id =
            static_cast<pid_t>(std::strtol(NarrowString(entry.name).c_str(), nullptr, 10));
        ProcessInfo info;
        if (ReadProcessInfo(id, info) && info.user == ::getuid())
        {
            processes.emplace(id, std::move(info));
        }
    }
    return processes;
}

// Holds the process `id` by a process file descriptor, which keeps its id from being reused;
// none when it has ended. Called through syscall: the C library's declarations of these calls
// are not usable from C++ in every version.
FileDescriptor HoldProcess(pid_t id)
{
    return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
}

void Kill(const FileDescriptor& process)
{
    ::syscall(SYS_pidfd_send_signal, process.Get(), SIGKILL, nullptr, 0);
}

} // namespace

struct Process::State
{
    // Takes note of the end reported as `status` by the system.
    void Ended(int status)
    {
        ended = true;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t id = -1;
    bool ended = false;
    int exitCode = -1;
};

std::unique_ptr<Process> Process::Start(const std::wstring& path, SystemError* error)
{
    const std::string program = NativePath(path);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failure = posix_spawn_file_actions_init(&actions);
    if (failure != 0)
    {
        ReportErrno(error, failure);
        return nullptr;
    }
    failure = posix_spawnattr_init(&attributes);
    if (failure != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        ReportErrno(error, failure);
        return nullptr;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    auto state = std::make_unique<State>();
    // Each call gives its error number as its result; the first that fails stops the rest.
    failure = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (failure == 0)
    {
        failure =
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (failure == 0)
    {
        failure = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (failure == 0)
    {
        failure = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    if (failure == 0)
    {
        failure =
            posix_spawn(&state->id, program.c_str(), &actions, &attributes, arguments, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
    {
        ReportErrno(error, failure);
        return nullptr;
    }
    return std::unique_ptr<Process>(new Process(std::move(state)));
}

Process::Process(std::unique_ptr<State> state) : m_state(std::move(state))
{
}

Process::~Process() = default;

bool Process::WaitForEnd(std::chrono::milliseconds timeout)
{
    State& process = *m_state;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process.ended)
    {
        int status = 0;
        const pid_t result =
            RetryOnInterrupt([&] { return ::waitpid(process.id, &status, WNOHANG); });
        if (result == process.id)
        {
            process.Ended(status);
        }
        else if (result < 0)
        {
            // Not ours to wait for any more: someone else has collected its end.
            process.ended = true;
        }
        else if (result == 0)
        {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
            {
                return false;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, kPollStep));
        }
    }
    return true;
}

void Process::Terminate()
{
    State& process = *m_state;
    if (process.ended)
    {
        return;
    }
    ::kill(process.id, SIGKILL);
    int status = 0;
    if (RetryOnInterrupt([&] { return ::waitpid(process.id, &status, 0); }) == process.id)
    {
        process.Ended(status);
    }
    process.ended = true;
}

int Process::ExitCode() const
{
    return m_state->exitCode;
}

void KillProcessesByName(const std::wstring& imageName)
{
    const std::string image = NativePath(imageName);
    const std::map<pid_t, ProcessInfo> processes = UserProcesses();

    std::set<pid_t> doomed;
    for (const auto& [id, info] : processes)
    {
        if (!info.image.empty() && info.image == image)
        {
            doomed.insert(id);
        }
    }
    // Their descendants: a process joins when its parent has joined, until none is added.
    for (bool added = true; added;)
    {
        added = false;
        for (const auto& [id, info] : processes)
        {
            if (doomed.count(info.parent) != 0 && doomed.insert(id).second)
            {
                added = true;
            }
        }
    }
    doomed.erase(::getpid());

    // Hold every one first and check that it is still the process that was chosen, then end
    // them all: ending a parent first would hand its children to another parent.
    std::vector<FileDescriptor> held;
    for (const pid_t id : doomed)
    {
        FileDescriptor process = HoldProcess(id);
        ProcessInfo now;
        const ProcessInfo& chosen = processes.at(id);
        if (process.IsOpen() && ReadProcessInfo(id, now) && now.user == chosen.user &&
            now.parent == chosen.parent && now.image == chosen.image)
        {
            held.push_back(std::move(process));
        }
    }
    for (const FileDescriptor& process : held)
    {
        Kill(process);
    }
}

} // namespace Platform
