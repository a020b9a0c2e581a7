#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A hook into the file system calls of the test program: the program defines open, openat,
// read, pread, write, pwrite, fallocate, posix_fallocate, fsync, fdatasync, fchmod, fchmodat,
// fchown, fchownat, rename, renameat, renameat2, link, linkat, unlink, unlinkat, ftruncate,
// faccessat and close itself (with the other names glibc gives some of them: the 64 forms and
// the checked forms of a fortified build), and stat, lstat, fstat, fstatat, statx, readlink
// and readlinkat, and flock, fcntl with a lock command, opendir, readdir, mkdir and lseek for an
// object that asks for them, and passes each on to the function it hides, the C library's or a
// sanitizer's. A SystemCallFaults object is active on the thread that creates it, for as long as
// it lives: it takes note of that thread's calls and can make one of them fail. The calls of
// other threads, and every call while no object is active, go straight on.
namespace Testing
{

// One call, as the thread made it.
struct SystemCall
{
    // The function called: "openat", "write", "renameat2", ...
    std::string name;
    // The path given to open or openat, as given (relative to the folder of an openat).
    std::string path;
    // Whether an open or openat asked for an unnamed file (O_TMPFILE).
    bool unnamed = false;
    // Whether an open or openat asked for the file to be created (O_CREAT).
    bool create = false;
};

// The errors that the system, a full disk or a sandbox can give for a call like `call`:
// ENOSPC and EIO for write and fallocate, EIO for fsync and read, EPERM for fchmod and fchown,
// EACCES, EPERM and ENOSPC for open and link, EACCES, EPERM and EIO for rename and unlink,
// ENOLCK for flock and fcntl, EACCES and EMFILE for opendir, EACCES and ENOSPC for mkdir, EIO
// for readdir and lseek;
// EINTR for every call but close, as network and user-space file systems answer; and for the
// calls that a save can do without (an open of an unnamed file, a link, the rename that does not
// replace, the reservation of room, a change of owner or group) every answer that says the call
// is not to be had here: EACCES, EPERM, ENOSYS, EOPNOTSUPP and EINVAL.
std::vector<int> FittingErrors(const SystemCall& call);

// Whether a save goes on to its end when `call` fails with `error`: after EINTR, which the file
// layer answers by making the call again, and after an answer that the call is not to be had
// here at a call that the layer has another way around (see FittingErrors).
bool SavesAfter(const SystemCall& call, int error);

// Whether a save is to go on when `call` fails with `error`.
using SaveGoesOn = bool (*)(const SystemCall& call, int error);

class SystemCallFaults
{
public:
    // Takes note of the calls; none fails.
    SystemCallFaults();
    // Also makes the `failing`-th call (counting from 1) fail with `error` without making it:
    // once, and only that call. close is the exception: Linux releases the descriptor whatever
    // close reports, so close is made and then reported as failed.
    SystemCallFaults(std::size_t failing, int error);
    ~SystemCallFaults();
    SystemCallFaults(const SystemCallFaults&) = delete;
    SystemCallFaults& operator=(const SystemCallFaults&) = delete;

    // The calls so far, in the order they were made.
    const std::vector<SystemCall>& Calls() const { return m_calls; }
    // Whether a call was made to fail: false when the thread made fewer calls than `failing`.
    bool Injected() const { return m_injected; }

    // Also takes note of the thread's status calls (stat, lstat, fstat, fstatat, statx,
    // readlink, readlinkat), which every other object lets go straight on, and counts them with the
    // others: one of them can be the call that fails.
    void AlsoStatusCalls() { m_statusCalls = true; }
    // Also takes note of the thread's lock, folder and seek calls (flock, fcntl with a lock
    // command; opendir, readdir, mkdir; lseek), which every other object lets go straight on,
    // and counts them with the others: one of them can be the call that fails. A readdir that
    // fails gives no entry, as at the end of the folder, with errno set.
    void AlsoLockFolderAndSeekCalls() { m_lockFolderAndSeekCalls = true; }

    // Also runs `change` once, right before the `at`-th call (counting from 1) is made: to change
    // what the call finds, as another process could at that moment. Its own calls go straight
    // on.
    void ChangeBeforeCall(std::size_t at, std::function<void()> change)
    {
        m_changeAt = at;
        m_change = std::move(change);
    }

    // For the functions that the program defines: takes note of a call of the thread; true
    // when the call is to fail, with the errno value in `error`.
    static bool Failing(const char* name, const char* path, int flags, int& error);
    // As Failing, for a status call: only an object that takes note of those counts it.
    static bool FailingStatusCall(const char* name, const char* path, int& error);
    // As Failing, for a lock, folder or seek call: only an object that takes note of those
    // counts it.
    static bool FailingLockFolderOrSeekCall(const char* name, const char* path, int& error);

private:
    std::vector<SystemCall> m_calls;
    std::size_t m_failing = 0;
    int m_error = 0;
    bool m_injected = false;
    bool m_statusCalls = false;
    bool m_lockFolderAndSeekCalls = false;
    std::size_t m_changeAt = 0;
    std::function<void()> m_change;
};

} // namespace Testing
