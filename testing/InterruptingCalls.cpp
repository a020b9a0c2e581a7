// A shared object that a test loads into a whole program with LD_PRELOAD, to run it as on a
// network or user-space file system that answers calls with EINTR when a signal comes: it
// answers the program's calls on the files and folders below some folders with EINTR at random,
// without making them. A program that makes each such call again does exactly what it does
// without the object. It can also make the listing of one folder fail part-way with EIO.
//
// What it does is set by environment variables, read once when it is loaded (see
// testing/InterruptingCalls.h, which sets them for a test):
//   FENMOOR_INTERRUPT_FOLDERS   absolute folders, separated by ':': the calls on paths below them
//                               and on descriptors opened there are the ones that may be
//                               interrupted
//   FENMOOR_INTERRUPT_PERCENT   how many of those calls are interrupted, in percent
//   FENMOOR_INTERRUPT_SEED      the seed of the draws; each thread draws from a sequence of its
//                               own, so that a run of a program interrupts the same calls of its
//                               main thread as every other run with the same seed
//   FENMOOR_INTERRUPT_REPORT    a file to which each interrupted call adds its name and a line
//                               end (optional)
//   FENMOOR_BROKEN_LISTING      a folder whose listing (opendir, readdir) fails with EIO after
//                               FENMOOR_BROKEN_LISTING_ENTRIES entries (optional)
//
// The calls are those that the launcher, the security library and the security service's
// stand-in make on files, folders, locks and the sockets of events: by path open, openat, stat,
// lstat, fstatat, statx, access, faccessat, mkdir, unlink, unlinkat, rename, renameat, renameat2,
// linkat (by its target), readlink, opendir, chdir, bind, connect, inotify_add_watch; by descriptor
// read, write, pread, pwrite, fstat, fsync, ftruncate, fchmod, fchown, fallocate, fgetxattr,
// fsetxattr, fremovexattr, flock, fcntl with a lock command, lseek, readdir, accept4, recv, send
// and poll. A descriptor counts when it was opened on such a path or relative to such a
// descriptor (a socket once it is bound or connected there, a notification queue once it
// watches there), until it is closed. Nothing else is touched: the Java runtime, which works on
// files of its own, goes on as without the object. close is never interrupted: Linux releases
// the descriptor whatever close answers.
//
// Built without sanitizers: under AddressSanitizer the program is to be run with
// verify_asan_link_order=0, since the object comes before the sanitizer's runtime.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

struct Settings
{
    std::vector<std::string> folders;
    unsigned percent = 0;
    std::uint64_t seed = 0;
    std::string report;
    std::string brokenListing;
    long entriesBeforeFailing = 0;
};

Settings& TheSettings()
{
    static Settings settings;
    return settings;
}

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

__attribute__((constructor)) void ReadSettings()
{
    Settings& settings = TheSettings();
    const std::string folders = Variable("FENMOOR_INTERRUPT_FOLDERS");
    for (std::size_t start = 0; start < folders.size();)
    {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start)
        {
            settings.folders.push_back(folders.substr(start, end - start));
        }
        start = end + 1;
    }
    settings.percent =
        static_cast<unsigned>(std::atoi(Variable("FENMOOR_INTERRUPT_PERCENT").c_str()));
    settings.seed = std::strtoull(Variable("FENMOOR_INTERRUPT_SEED").c_str(), nullptr, 10);
    settings.report = Variable("FENMOOR_INTERRUPT_REPORT");
    settings.brokenListing = Variable("FENMOOR_BROKEN_LISTING");
    settings.entriesBeforeFailing = std::atol(Variable("FENMOOR_BROKEN_LISTING_ENTRIES").c_str());
}

// The function of `name` that the definition here hides, the C library's or a sanitizer's.
template <typename Function> Function Next(const char* name)
{
    void* const function = ::dlsym(RTLD_NEXT, name);
    if (function == nullptr)
    {
        std::abort();
    }
    return reinterpret_cast<Function>(function);
}
#define NEXT(name)                                                                                 \
    (*[]                                                                                           \
     {                                                                                             \
         static const auto next = Next<decltype(&::name)>(#name);                                  \
         return next;                                                                              \
     }())

// The descriptors that count; and those of the broken listing, each with one more than the
// entries it gave (0 for every other descriptor).
constexpr int kDescriptors = 1 << 16;
std::atomic<bool> g_counts[kDescriptors];
std::atomic<long> g_brokenListing[kDescriptors];

bool Counts(int descriptor)
{
    return descriptor >= 0 && descriptor < kDescriptors && g_counts[descriptor].load();
}

void SetCounts(int descriptor, bool counts)
{
    if (descriptor >= 0 && descriptor < kDescriptors)
    {
        g_counts[descriptor] = counts;
        g_brokenListing[descriptor] = 0;
    }
}

bool IsBelow(const char* path, const std::string& folder)
{
    const std::size_t size = folder.size();
    return std::strncmp(path, folder.c_str(), size) == 0 &&
           (path[size] == '\0' || path[size] == '/');
}

// Whether a call on `path`, relative to the folder `at` when it is not absolute, counts.
bool PathCounts(int at, const char* path)
{
    if (path == nullptr)
    {
        return false;
    }
    if (path[0] != '/')
    {
        return at != AT_FDCWD && Counts(at);
    }
    for (const std::string& folder : TheSettings().folders)
    {
        if (IsBelow(path, folder))
        {
            return true;
        }
    }
    return false;
}

// Whether the call `name`, which counts, is interrupted: a draw from the thread's sequence
// (splitmix64), noted in the report when it is.
bool Interrupted(const char* name)
{
    static std::atomic<std::uint64_t> threads{0};
    thread_local std::uint64_t state =
        TheSettings().seed + 0x9E3779B97F4A7C15 * (threads.fetch_add(1) + 1);
    std::uint64_t draw = (state += 0x9E3779B97F4A7C15);
    draw = (draw ^ (draw >> 30)) * 0xBF58476D1CE4E5B9;
    draw = (draw ^ (draw >> 27)) * 0x94D049BB133111EB;
    draw ^= draw >> 31;
    if (draw % 100 >= TheSettings().percent)
    {
        return false;
    }
    const std::string& report = TheSettings().report;
    if (!report.empty())
    {
        const int file =
            NEXT(open)(report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const std::string line = std::string(name) + "\n";
        if (file >= 0)
        {
            NEXT(write)(file, line.data(), line.size());
            NEXT(close)(file);
        }
    }
    errno = EINTR;
    return true;
}

// The result of an interrupted call: -1, or no pointer, with errno EINTR.
template <typename Result> Result Failure()
{
    if constexpr (std::is_pointer_v<Result>)
    {
        return nullptr;
    }
    else
    {
        return static_cast<Result>(-1);
    }
}

// Makes a call on a path or a descriptor that counts, or interrupts it.
#define PASS_ON(counts, name, ...)                                                                 \
    do                                                                                             \
    {                                                                                              \
        if ((counts) && Interrupted(#name))                                                        \
        {                                                                                          \
            return Failure<decltype(::name(__VA_ARGS__))>();                                       \
        }                                                                                          \
        return NEXT(name)(__VA_ARGS__);                                                            \
    } while (false)

// Makes the call `name` that opens a descriptor, `open`, or interrupts it when it counts; what
// it opened counts then too.
template <typename Open> int Opened(bool counts, const char* name, Open open)
{
    if (counts && Interrupted(name))
    {
        return -1;
    }
    const int descriptor = open();
    if (descriptor >= 0)
    {
        SetCounts(descriptor, counts);
    }
    return descriptor;
}

mode_t ModeOf(int flags, std::va_list& rest)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
}

bool SocketPathCounts(const sockaddr* address)
{
    return address != nullptr && address->sa_family == AF_UNIX &&
           PathCounts(AT_FDCWD, reinterpret_cast<const sockaddr_un*>(address)->sun_path);
}

bool IsLockCommand(int command)
{
    return command == F_GETLK || command == F_SETLK || command == F_SETLKW ||
           command == F_OFD_GETLK || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

} // namespace

extern "C"
{

    int open(const char* path, int flags, ...)
    {
        std::va_list rest;
        va_start(rest, flags);
        const mode_t mode = ModeOf(flags, rest);
        va_end(rest);
        return Opened(PathCounts(AT_FDCWD, path), "open",
                      [&] { return NEXT(open)(path, flags, mode); });
    }

    int openat(int at, const char* path, int flags, ...)
    {
        std::va_list rest;
        va_start(rest, flags);
        const mode_t mode = ModeOf(flags, rest);
        va_end(rest);
        return Opened(PathCounts(at, path), "openat",
                      [&] { return NEXT(openat)(at, path, flags, mode); });
    }

    int close(int descriptor)
    {
        SetCounts(descriptor, false);
        return NEXT(close)(descriptor);
    }

    int stat(const char* path, struct stat* status) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), stat, path, status);
    }

    int lstat(const char* path, struct stat* status) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), lstat, path, status);
    }

    int fstatat(int at, const char* path, struct stat* status, int flags) noexcept
    {
        PASS_ON(PathCounts(at, path), fstatat, at, path, status, flags);
    }

    int statx(int at, const char* path, int flags, unsigned mask, struct statx* status) noexcept
    {
        PASS_ON(PathCounts(at, path), statx, at, path, flags, mask, status);
    }

    int access(const char* path, int mode) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), access, path, mode);
    }

    int faccessat(int at, const char* path, int mode, int flags) noexcept
    {
        PASS_ON(PathCounts(at, path), faccessat, at, path, mode, flags);
    }

    int mkdir(const char* path, mode_t mode) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), mkdir, path, mode);
    }

    int unlink(const char* path) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), unlink, path);
    }

    int unlinkat(int at, const char* path, int flags) noexcept
    {
        PASS_ON(PathCounts(at, path), unlinkat, at, path, flags);
    }

    int rename(const char* from, const char* to) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, from) || PathCounts(AT_FDCWD, to), rename, from, to);
    }

    int renameat(int fromAt, const char* from, int toAt, const char* to) noexcept
    {
        PASS_ON(PathCounts(fromAt, from) || PathCounts(toAt, to), renameat, fromAt, from, toAt, to);
    }

    int renameat2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) noexcept
    {
        PASS_ON(PathCounts(fromAt, from) || PathCounts(toAt, to), renameat2, fromAt, from, toAt, to,
                flags);
    }

    int linkat(int fromAt, const char* from, int toAt, const char* to, int flags) noexcept
    {
        PASS_ON(PathCounts(toAt, to), linkat, fromAt, from, toAt, to, flags);
    }

    ssize_t readlink(const char* path, char* target, size_t size) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), readlink, path, target, size);
    }

    int chdir(const char* path) noexcept
    {
        PASS_ON(PathCounts(AT_FDCWD, path), chdir, path);
    }

    DIR* opendir(const char* path)
    {
        const bool counts = PathCounts(AT_FDCWD, path);
        if (counts && Interrupted("opendir"))
        {
            return nullptr;
        }
        DIR* const folder = NEXT(opendir)(path);
        if (folder != nullptr)
        {
            const int descriptor = ::dirfd(folder);
            SetCounts(descriptor, counts);
            const std::string& broken = TheSettings().brokenListing;
            if (!broken.empty() && path == broken && descriptor >= 0 && descriptor < kDescriptors)
            {
                g_brokenListing[descriptor] = 1;
            }
        }
        return folder;
    }

    dirent* readdir(DIR* folder)
    {
        const int descriptor = ::dirfd(folder);
        if (descriptor >= 0 && descriptor < kDescriptors && g_brokenListing[descriptor] > 0 &&
            g_brokenListing[descriptor]++ > TheSettings().entriesBeforeFailing)
        {
            errno = EIO;
            return nullptr;
        }
        PASS_ON(Counts(descriptor), readdir, folder);
    }

    int closedir(DIR* folder)
    {
        SetCounts(::dirfd(folder), false);
        return NEXT(closedir)(folder);
    }

    ssize_t read(int descriptor, void* buffer, size_t size)
    {
        PASS_ON(Counts(descriptor), read, descriptor, buffer, size);
    }

    ssize_t write(int descriptor, const void* buffer, size_t size)
    {
        PASS_ON(Counts(descriptor), write, descriptor, buffer, size);
    }

    ssize_t pread(int descriptor, void* buffer, size_t size, off_t at)
    {
        PASS_ON(Counts(descriptor), pread, descriptor, buffer, size, at);
    }

    ssize_t pwrite(int descriptor, const void* buffer, size_t size, off_t at)
    {
        PASS_ON(Counts(descriptor), pwrite, descriptor, buffer, size, at);
    }

    int fstat(int descriptor, struct stat* status) noexcept
    {
        PASS_ON(Counts(descriptor), fstat, descriptor, status);
    }

    int fsync(int descriptor)
    {
        PASS_ON(Counts(descriptor), fsync, descriptor);
    }

    int ftruncate(int descriptor, off_t length) noexcept
    {
        PASS_ON(Counts(descriptor), ftruncate, descriptor, length);
    }

    int fchmod(int descriptor, mode_t mode) noexcept
    {
        PASS_ON(Counts(descriptor), fchmod, descriptor, mode);
    }

    int fchown(int descriptor, uid_t owner, gid_t group) noexcept
    {
        PASS_ON(Counts(descriptor), fchown, descriptor, owner, group);
    }

    int fallocate(int descriptor, int mode, off_t at, off_t length)
    {
        PASS_ON(Counts(descriptor), fallocate, descriptor, mode, at, length);
    }

    ssize_t fgetxattr(int descriptor, const char* name, void* value, size_t size) noexcept
    {
        PASS_ON(Counts(descriptor), fgetxattr, descriptor, name, value, size);
    }

    int fsetxattr(int descriptor, const char* name, const void* value, size_t size,
                  int flags) noexcept
    {
        PASS_ON(Counts(descriptor), fsetxattr, descriptor, name, value, size, flags);
    }

    int fremovexattr(int descriptor, const char* name) noexcept
    {
        PASS_ON(Counts(descriptor), fremovexattr, descriptor, name);
    }

    int flock(int descriptor, int operation) noexcept
    {
        PASS_ON(Counts(descriptor), flock, descriptor, operation);
    }

    int fcntl(int descriptor, int command, ...)
    {
        std::va_list rest;
        va_start(rest, command);
        void* const argument = va_arg(rest, void*);
        va_end(rest);
        PASS_ON(IsLockCommand(command) && Counts(descriptor), fcntl, descriptor, command, argument);
    }

    off_t lseek(int descriptor, off_t offset, int whence) noexcept
    {
        PASS_ON(Counts(descriptor), lseek, descriptor, offset, whence);
    }

    int bind(int socket, const sockaddr* address, socklen_t size) noexcept
    {
        const bool counts = SocketPathCounts(address);
        if (counts && Interrupted("bind"))
        {
            return -1;
        }
        const int result = NEXT(bind)(socket, address, size);
        if (result == 0 && counts)
        {
            SetCounts(socket, true);
        }
        return result;
    }

    int connect(int socket, const sockaddr* address, socklen_t size)
    {
        const bool counts = SocketPathCounts(address);
        if (counts && Interrupted("connect"))
        {
            return -1;
        }
        const int result = NEXT(connect)(socket, address, size);
        if (result == 0 && counts)
        {
            SetCounts(socket, true);
        }
        return result;
    }

    int accept4(int socket, sockaddr* address, socklen_t* size, int flags)
    {
        return Opened(Counts(socket), "accept4",
                      [&] { return NEXT(accept4)(socket, address, size, flags); });
    }

    ssize_t recv(int socket, void* buffer, size_t size, int flags)
    {
        PASS_ON(Counts(socket), recv, socket, buffer, size, flags);
    }

    ssize_t send(int socket, const void* buffer, size_t size, int flags)
    {
        PASS_ON(Counts(socket), send, socket, buffer, size, flags);
    }

    int inotify_add_watch(int queue, const char* path, uint32_t mask) noexcept
    {
        const bool counts = PathCounts(AT_FDCWD, path);
        if (counts && Interrupted("inotify_add_watch"))
        {
            return -1;
        }
        const int watch = NEXT(inotify_add_watch)(queue, path, mask);
        if (watch >= 0 && counts)
        {
            SetCounts(queue, true);
        }
        return watch;
    }

    int poll(pollfd* watched, nfds_t count, int timeout)
    {
        bool counts = false;
        for (nfds_t i = 0; i < count; ++i)
        {
            counts = counts || Counts(watched[i].fd);
        }
        PASS_ON(counts, poll, watched, count, timeout);
    }

} // extern "C"
