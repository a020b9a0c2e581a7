/*
 * Stands in for the C library's file functions in the test program: each definition below reports
 * its call to SystemCallFaults::Failing, which records it on the thread's active object, may run
 * that object's change and decides whether the call fails. A call that is not to fail goes to the
 * function the definition hides, found once through the dynamic linker by Hidden. Calls that are
 * failed get -1, a null pointer or an error result with errno set, and never reach the C library.
 * The only state shared between the wrappers and the objects is the thread-local pointer that a
 * SystemCallFaults object sets when made and clears when destroyed. FittingErrors and SavesAfter
 * judge errors by the call's name alone.
 */
#include "testing/SystemCallFaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// The object active on this thread; none while the thread's calls go straight on.
thread_local Testing::SystemCallFaults* t_active = nullptr;

// Compares `name` with each entry in turn; an empty list gives false.
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* one : names)
    {
        if (name == one)
        {
            return true;
        }
    }
    return false;
}

} // namespace

namespace Testing
{

namespace
{

// The answers that say a call is not to be had here: a sandbox or security module refuses it,
// or the kernel or file system does not offer it.
const std::vector<int> kNotHere = {EACCES, EPERM, ENOSYS, EOPNOTSUPP, EINVAL};

// Covers the plain, 64-bit and fortified forms of open and openat, so every rule for an open holds
// for all eight names.
bool IsOpen(const std::string& name)
{
    return IsOneOf(name, {"open", "open64", "__open_2", "__open64_2", "openat", "openat64",
                          "__openat_2", "__openat64_2"});
}

// The calls that a save can do without.
bool HasAWayAround(const SystemCall& call)
{
    // An open counts only when it asks for an unnamed file; of the renames only renameat2 is
    // listed, so rename and renameat have no way around.
    return (IsOpen(call.name) && call.unnamed) ||
           IsOneOf(call.name, {"link", "linkat", "renameat2", "fallocate", "fallocate64", "fchown",
                               "fchownat"});
}

// Appends each error of `more` not yet in `errors`, keeping the order: link's {EACCES, EPERM,
// ENOSPC, EINTR} with kNotHere gives {EACCES, EPERM, ENOSPC, EINTR, ENOSYS, EOPNOTSUPP, EINVAL},
// the two repeats skipped.
std::vector<int> With(std::vector<int> errors, const std::vector<int>& more)
{
    for (const int error : more)
    {
        if (std::find(errors.begin(), errors.end(), error) == errors.end())
        {
            errors.push_back(error);
        }
    }
    return errors;
}

// The errors are chosen by name only, whatever the path or flags; a name listed nowhere, such as
// "stat" or "statx", gets an empty list.
std::vector<int> OwnErrors(const SystemCall& call)
{
    const std::string& name = call.name;
    if (IsOpen(name))
    {
        return {EACCES, EPERM, ENOSPC, EINTR};
    }
    if (IsOneOf(name, {"read", "__read_chk", "pread", "pread64", "__pread_chk", "__pread64_chk",
                       "fsync", "fdatasync", "ftruncate", "ftruncate64"}))
    {
        return {EIO, EINTR};
    }
    if (name == "close")
    {
        // Linux releases the descriptor whatever close answers: it is never made again.
        return {EIO};
    }
    // fallocate and fallocate64 match here, so they get the write errors and, through
    // HasAWayAround, kNotHere as well.
    if (IsOneOf(name, {"write", "pwrite", "pwrite64", "posix_fallocate", "posix_fallocate64",
                       "fallocate", "fallocate64"}))
    {
        return {ENOSPC, EIO, EINTR};
    }
    if (IsOneOf(name, {"fchmod", "fchmodat", "fchown", "fchownat"}))
    {
        return {EPERM, EINTR};
    }
    if (IsOneOf(name, {"rename", "renameat", "renameat2", "unlink", "unlinkat"}))
    {
        return {EACCES, EPERM, EIO, EINTR};
    }
    if (IsOneOf(name, {"link", "linkat"}))
    {
        return {EACCES, EPERM, ENOSPC, EINTR};
    }
    if (name == "faccessat")
    {
        return {EACCES, EPERM, EINTR};
    }
    if (IsOneOf(name, {"flock", "fcntl"}))
    {
        return {ENOLCK, EINTR};
    }
    if (name == "opendir")
    {
        return {EACCES, EMFILE, EINTR};
    }
    if (name == "mkdir")
    {
        return {EACCES, ENOSPC, EINTR};
    }
    if (IsOneOf(name, {"readdir", "readdir64", "lseek", "lseek64"}))
    {
        return {EIO, EINTR};
    }
    return {};
}

} // namespace

// For fallocate this gives {ENOSPC, EIO, EINTR, EACCES, EPERM, ENOSYS, EOPNOTSUPP, EINVAL}; for
// write just {ENOSPC, EIO, EINTR}.
std::vector<int> FittingErrors(const SystemCall& call)
{
    const std::vector<int> errors = OwnErrors(call);
    return HasAWayAround(call) ? With(errors, kNotHere) : errors;
}

// EINTR goes on for every call; a kNotHere error only for a call with a way around: linkat with
// ENOSYS gives true, rename with ENOSYS false, a named open with EACCES false and an O_TMPFILE
// open with EACCES true.
bool SavesAfter(const SystemCall& call, int error)
{
    return error == EINTR || (HasAWayAround(call) &&
                              std::find(kNotHere.begin(), kNotHere.end(), error) != kNotHere.end());
}

// A failing position of 0 can never match, since a call's count is at least 1 once it is recorded,
// so no call fails.
SystemCallFaults::SystemCallFaults() : SystemCallFaults(0, 0)
{
}

// Makes this object the one that the wrappers on this thread report to, until it is destroyed.
SystemCallFaults::SystemCallFaults(std::size_t failing, int error)
    : m_failing(failing), m_error(error)
{
    t_active = this;
}

// From here on the thread's calls go straight to the functions they hide, without being recorded.
SystemCallFaults::~SystemCallFaults()
{
    t_active = nullptr;
}

bool SystemCallFaults::Failing(const char* name, const char* path, int flags, int& error)
{
    // With no active object nothing is recorded and `error` is left as the caller set it.
    SystemCallFaults* const active = t_active;
    if (active == nullptr)
    {
        return false;
    }
    // Taking note makes no call of its own that counts, and leaves errno as the call will find
    // it.
    const int previous = errno;
    // Clearing the pointer while recording means that any file call made by push_back, the string
    // copies or the change goes straight on, uncounted; this is how the change's own calls stay
    // out of the count.
    t_active = nullptr;
    SystemCall call;
    call.name = name;
    call.path = path != nullptr ? path : "";
    // O_TMPFILE spans more than one bit, one of them shared with O_DIRECTORY, so all its bits must
    // be set; a plain O_DIRECTORY open is not taken as unnamed.
    call.unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    // Calls other than opens pass flags 0, so both fields stay false for them.
    call.create = (flags & O_CREAT) != 0;
    active->m_calls.push_back(std::move(call));
    // The count only grows by one per call, so the change runs at most once, after the call is
    // recorded but before it is made or failed; an at-position of 0 never runs it.
    if (active->m_change && active->m_calls.size() == active->m_changeAt)
    {
        active->m_change();
    }
    // The call fails when its 1-based position equals the failing position: with 3, the third
    // recorded call fails and no other.
    const bool fails = !active->m_injected && active->m_calls.size() == active->m_failing;
    active->m_injected = active->m_injected || fails;
    // The error is handed out on every call; the wrappers only use it when the result is true.
    error = active->m_error;
    t_active = active;
    // errno is put back last, after the object is active again, so the hidden function sees the
    // errno the caller left.
    errno = previous;
    return fails;
}

bool SystemCallFaults::FailingStatusCall(const char* name, const char* path, int& error)
{
    const SystemCallFaults* const active = t_active;
    // When the object does not take note of status calls, nothing is recorded, so those calls do
    // not move the count of the others.
    return active != nullptr && active->m_statusCalls && Failing(name, path, 0, error);
}

bool SystemCallFaults::FailingLockFolderOrSeekCall(const char* name, const char* path, int& error)
{
    const SystemCallFaults* const active = t_active;
    // The same gate as for status calls, with its own switch, so either kind can be counted
    // without the other.
    return active != nullptr && active->m_lockFolderAndSeekCalls && Failing(name, path, 0, error);
}

} // namespace Testing

namespace
{

using Testing::SystemCallFaults;

// The function of `name` that `Self`, the definition here, hides: the next one the dynamic linker
// finds after this program, in a sanitizer's runtime or the C library. Looked up at the first
// call, which may come before this program's static objects are made.
template <auto Self> decltype(Self) Hidden(const char* name)
{
    // One cache per wrapper, since each Self makes its own instantiation; two threads racing here
    // both look up and store the same pointer.
    static std::atomic<void*> found{nullptr};
    void* function = found.load(std::memory_order_relaxed);
    if (function == nullptr)
    {
        // RTLD_NEXT skips this program's own definition, so the lookup never finds the wrapper and
        // never recurses into it.
        function = ::dlsym(RTLD_NEXT, name);
        if (function == nullptr)
        {
            std::fprintf(stderr, "system call faults: no function %s to pass calls on to\n", name);
            // With nothing to pass the call to it cannot be made, so the process stops instead of
            // returning a made-up result.
            std::abort();
        }
        found.store(function, std::memory_order_relaxed);
    }
    // The hidden function has the wrapper's signature, so the pointer is cast to the type of Self.
    return reinterpret_cast<decltype(Self)>(function);
}

// Makes the call of `Self`, the definition here, through the function it hides, unless it is
// the one to fail: -1 with errno set then.
template <auto Self, typename... Arguments>
auto PassOn(const char* name, const char* path, int flags, Arguments... arguments)
{
    int error = 0;
    // Only the open wrappers pass real flags; every other call passes 0 and so records neither
    // unnamed nor create.
    if (SystemCallFaults::Failing(name, path, flags, error))
    {
        errno = error;
        // The result type is that of the wrapper, so -1 becomes an int for open and an ssize_t for
        // read or write.
        return static_cast<decltype(Self(arguments...))>(-1);
    }
    // The lookup comes after the decision, so a failed call never touches the C library.
    return Hidden<Self>(name)(arguments...);
}

// As PassOn, for a status call (see SystemCallFaults::AlsoStatusCalls).
template <auto Self, typename... Arguments>
auto PassOnStatus(const char* name, const char* path, Arguments... arguments)
{
    int error = 0;
    // Status calls carry no flags, so their records never mark unnamed or create.
    if (SystemCallFaults::FailingStatusCall(name, path, error))
    {
        errno = error;
        return static_cast<decltype(Self(arguments...))>(-1);
    }
    return Hidden<Self>(name)(arguments...);
}

// As PassOn, for a lock, folder or seek call (see SystemCallFaults::AlsoLockFolderAndSeekCalls):
// the one that fails gives -1, or no folder or entry, with errno set.
template <auto Self, typename... Arguments>
auto PassOnLockFolderOrSeek(const char* name, const char* path, Arguments... arguments)
{
    using Result = decltype(Self(arguments...));
    int error = 0;
    if (SystemCallFaults::FailingLockFolderOrSeekCall(name, path, error))
    {
        errno = error;
        // opendir and readdir return pointers and fail with null; flock, fcntl, mkdir and lseek
        // return numbers and fail with -1.
        if constexpr (std::is_pointer_v<Result>)
        {
            return static_cast<Result>(nullptr);
        }
        else
        {
            return static_cast<Result>(-1);
        }
    }
    return Hidden<Self>(name)(arguments...);
}

bool IsLockCommand(int command)
{
    // The six commands of process-owned and open-file-description locks, including the ones that
    // only ask about a lock.
    return command == F_GETLK || command == F_SETLK || command == F_SETLKW ||
           command == F_OFD_GETLK || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

// The mode argument of an open that creates a file; none is passed otherwise.
mode_t ModeOf(int flags, std::va_list& rest)
{
    // The mode is read only when the caller had to pass one; reading it otherwise would take a
    // value that was never given, so 0 is forwarded then.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
}

} // namespace

// The checked forms that a fortified build calls; declared by the C library only then.
extern "C"
{
    int __open_2(const char* path, int flags);
    int __open64_2(const char* path, int flags);
    int __openat_2(int folder, const char* path, int flags);
    int __openat64_2(int folder, const char* path, int flags);
    ssize_t __read_chk(int descriptor, void* buffer, size_t size, size_t room);
    ssize_t __pread_chk(int descriptor, void* buffer, size_t size, off_t offset, size_t room);
    ssize_t __pread64_chk(int descriptor, void* buffer, size_t size, off64_t offset, size_t room);
}

// The variable arguments are turned into a fixed mode, so the hidden open is always called with
// three arguments.
extern "C" int open(const char* path, int flags, ...)
{
    std::va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return PassOn<open>("open", path, flags, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    std::va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return PassOn<open64>("open64", path, flags, path, flags, mode);
}

extern "C" int __open_2(const char* path, int flags)
{
    // The checked forms take no mode, so the call is forwarded with two arguments.
    return PassOn<__open_2>("__open_2", path, flags, path, flags);
}

extern "C" int __open64_2(const char* path, int flags)
{
    return PassOn<__open64_2>("__open64_2", path, flags, path, flags);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    std::va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return PassOn<openat>("openat", path, flags, folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    std::va_list rest;
    va_start(rest, flags);
    const mode_t mode = ModeOf(flags, rest);
    va_end(rest);
    return PassOn<openat64>("openat64", path, flags, folder, path, flags, mode);
}

extern "C" int __openat_2(int folder, const char* path, int flags)
{
    return PassOn<__openat_2>("__openat_2", path, flags, folder, path, flags);
}

extern "C" int __openat64_2(int folder, const char* path, int flags)
{
    return PassOn<__openat64_2>("__openat64_2", path, flags, folder, path, flags);
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t size)
{
    // Calls on a descriptor record an empty path.
    return PassOn<read>("read", nullptr, 0, descriptor, buffer, size);
}

extern "C" ssize_t __read_chk(int descriptor, void* buffer, size_t size, size_t room)
{
    return PassOn<__read_chk>("__read_chk", nullptr, 0, descriptor, buffer, size, room);
}

extern "C" ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset)
{
    return PassOn<pread>("pread", nullptr, 0, descriptor, buffer, size, offset);
}

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t size, off64_t offset)
{
    return PassOn<pread64>("pread64", nullptr, 0, descriptor, buffer, size, offset);
}

extern "C" ssize_t __pread_chk(int descriptor, void* buffer, size_t size, off_t offset, size_t room)
{
    return PassOn<__pread_chk>("__pread_chk", nullptr, 0, descriptor, buffer, size, offset, room);
}

extern "C" ssize_t __pread64_chk(int descriptor, void* buffer, size_t size, off64_t offset,
                                 size_t room)
{
    return PassOn<__pread64_chk>("__pread64_chk", nullptr, 0, descriptor, buffer, size, offset,
                                 room);
}

extern "C" ssize_t write(int descriptor, const void* buffer, size_t size)
{
    return PassOn<write>("write", nullptr, 0, descriptor, buffer, size);
}

extern "C" ssize_t pwrite(int descriptor, const void* buffer, size_t size, off_t offset)
{
    return PassOn<pwrite>("pwrite", nullptr, 0, descriptor, buffer, size, offset);
}

extern "C" ssize_t pwrite64(int descriptor, const void* buffer, size_t size, off64_t offset)
{
    return PassOn<pwrite64>("pwrite64", nullptr, 0, descriptor, buffer, size, offset);
}

extern "C" int fallocate(int descriptor, int mode, off_t offset, off_t length)
{
    return PassOn<fallocate>("fallocate", nullptr, 0, descriptor, mode, offset, length);
}

extern "C" int fallocate64(int descriptor, int mode, off64_t offset, off64_t length)
{
    return PassOn<fallocate64>("fallocate64", nullptr, 0, descriptor, mode, offset, length);
}

// posix_fallocate gives its error as its result and leaves errno alone.
extern "C" int posix_fallocate(int descriptor, off_t offset, off_t length)
{
    int error = 0;
    // The error is returned as the result without touching errno, so this call cannot use PassOn,
    // which gives -1.
    if (SystemCallFaults::Failing("posix_fallocate", nullptr, 0, error))
    {
        return error;
    }
    return Hidden<posix_fallocate>("posix_fallocate")(descriptor, offset, length);
}

extern "C" int posix_fallocate64(int descriptor, off64_t offset, off64_t length)
{
    int error = 0;
    if (SystemCallFaults::Failing("posix_fallocate64", nullptr, 0, error))
    {
        return error;
    }
    return Hidden<posix_fallocate64>("posix_fallocate64")(descriptor, offset, length);
}

extern "C" int fsync(int descriptor)
{
    return PassOn<fsync>("fsync", nullptr, 0, descriptor);
}

extern "C" int fdatasync(int descriptor)
{
    return PassOn<fdatasync>("fdatasync", nullptr, 0, descriptor);
}

extern "C" int fchmod(int descriptor, mode_t mode) noexcept
{
    return PassOn<fchmod>("fchmod", nullptr, 0, descriptor, mode);
}

extern "C" int fchmodat(int folder, const char* path, mode_t mode, int flags) noexcept
{
    // The path is not recorded here, nor for the other calls on a named file in this group, so
    // their SystemCall.path stays empty.
    return PassOn<fchmodat>("fchmodat", nullptr, 0, folder, path, mode, flags);
}

extern "C" int fchown(int descriptor, uid_t owner, gid_t group) noexcept
{
    return PassOn<fchown>("fchown", nullptr, 0, descriptor, owner, group);
}

extern "C" int fchownat(int folder, const char* path, uid_t owner, gid_t group, int flags) noexcept
{
    return PassOn<fchownat>("fchownat", nullptr, 0, folder, path, owner, group, flags);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    // Both paths of a rename go unrecorded; only the name tells the calls apart.
    return PassOn<rename>("rename", nullptr, 0, from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    return PassOn<renameat>("renameat", nullptr, 0, fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) noexcept
{
    return PassOn<renameat2>("renameat2", nullptr, 0, fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    return PassOn<link>("link", nullptr, 0, from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to,
                      int flags) noexcept
{
    return PassOn<linkat>("linkat", nullptr, 0, fromFolder, from, toFolder, to, flags);
}

extern "C" int unlink(const char* path) noexcept
{
    return PassOn<unlink>("unlink", nullptr, 0, path);
}

extern "C" int unlinkat(int folder, const char* path, int flags) noexcept
{
    return PassOn<unlinkat>("unlinkat", nullptr, 0, folder, path, flags);
}

extern "C" int ftruncate(int descriptor, off_t length) noexcept
{
    return PassOn<ftruncate>("ftruncate", nullptr, 0, descriptor, length);
}

extern "C" int ftruncate64(int descriptor, off64_t length) noexcept
{
    return PassOn<ftruncate64>("ftruncate64", nullptr, 0, descriptor, length);
}

extern "C" int faccessat(int folder, const char* path, int mode, int flags) noexcept
{
    return PassOn<faccessat>("faccessat", nullptr, 0, folder, path, mode, flags);
}

extern "C" int stat(const char* path, struct stat* status) noexcept
{
    // Status calls record their path, as opens do.
    return PassOnStatus<stat>("stat", path, path, status);
}

extern "C" int lstat(const char* path, struct stat* status) noexcept
{
    return PassOnStatus<lstat>("lstat", path, path, status);
}

extern "C" int fstat(int descriptor, struct stat* status) noexcept
{
    // fstat has no path, so its record's path is empty.
    return PassOnStatus<fstat>("fstat", nullptr, descriptor, status);
}

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) noexcept
{
    return PassOnStatus<fstatat>("fstatat", path, folder, path, status, flags);
}

extern "C" int statx(int folder, const char* path, int flags, unsigned mask,
                     struct statx* status) noexcept
{
    return PassOnStatus<statx>("statx", path, folder, path, flags, mask, status);
}

extern "C" ssize_t readlink(const char* path, char* target, size_t size) noexcept
{
    return PassOnStatus<readlink>("readlink", path, path, target, size);
}

extern "C" ssize_t readlinkat(int folder, const char* path, char* target, size_t size) noexcept
{
    return PassOnStatus<readlinkat>("readlinkat", path, folder, path, target, size);
}

extern "C" int flock(int descriptor, int operation) noexcept
{
    return PassOnLockFolderOrSeek<flock>("flock", nullptr, descriptor, operation);
}

// Every command but a lock command goes straight on. The argument is passed on as the C library
// takes it, as a pointer, whatever the command.
extern "C" int fcntl(int descriptor, int command, ...)
{
    std::va_list rest;
    va_start(rest, command);
    // The argument is read whether or not the command takes one and is forwarded unchanged.
    void* const argument = va_arg(rest, void*);
    va_end(rest);
    // Other commands skip Failing altogether: they are never recorded or counted, even with lock
    // calls switched on.
    if (!IsLockCommand(command))
    {
        return Hidden<fcntl>("fcntl")(descriptor, command, argument);
    }
    return PassOnLockFolderOrSeek<fcntl>("fcntl", nullptr, descriptor, command, argument);
}

extern "C" DIR* opendir(const char* path)
{
    // A failed opendir gives a null DIR pointer with errno set.
    return PassOnLockFolderOrSeek<opendir>("opendir", path, path);
}

extern "C" dirent* readdir(DIR* folder)
{
    // A null entry with errno set is what the caller sees at a failed readdir; a caller that does
    // not check errno takes it for the end of the folder.
    return PassOnLockFolderOrSeek<readdir>("readdir", nullptr, folder);
}

extern "C" dirent64* readdir64(DIR* folder)
{
    return PassOnLockFolderOrSeek<readdir64>("readdir64", nullptr, folder);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    // mkdir is counted with the folder calls, so it is recorded only when those are switched on.
    return PassOnLockFolderOrSeek<mkdir>("mkdir", path, path, mode);
}

extern "C" off_t lseek(int descriptor, off_t offset, int whence) noexcept
{
    return PassOnLockFolderOrSeek<lseek>("lseek", nullptr, descriptor, offset, whence);
}

extern "C" off64_t lseek64(int descriptor, off64_t offset, int whence) noexcept
{
    return PassOnLockFolderOrSeek<lseek64>("lseek64", nullptr, descriptor, offset, whence);
}

// Linux releases the descriptor whatever close reports: it is closed, then the failure told.
extern "C" int close(int descriptor)
{
    // The descriptor is closed before the call is recorded, so a change set to run before this
    // call runs after the descriptor is already gone.
    const int result = Hidden<close>("close")(descriptor);
    int error = 0;
    if (SystemCallFaults::Failing("close", nullptr, 0, error))
    {
        errno = error;
        // The real close's result is dropped when the failure is injected; the caller sees -1
        // though the descriptor was released.
        return -1;
    }
    return result;
}
