#include "Platform/CFile.h"

#include "Platform/Text.h"
#include "Platform/posix/CFileState.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"
#include "Platform/posix/WriteAccess.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// How share modes are kept between handles.
//
// Every handle marks what it does (reads, writes) and what it denies (reading, writing) with
// open-file-description locks on bytes far beyond any data. Such locks belong to one open of
// the file, so they separate two handles of one process just as well as handles of two
// processes, and they vanish when the handle is closed or its process ends.
//
// A handle that can read marks a category with a shared lock on its first byte. A write-only
// handle can place only exclusive locks, so it takes a slot of its own further up the range.
// "Does another handle hold this mark?" asks for an exclusive lock over the whole range.
//
// Testing the marks of the others and placing one's own must happen as one step, or two
// openers could each find the other's marks missing. An exclusive flock on the file, which
// any handle can take whatever its access, serialises that step between all openers.
enum Mark
{
    Reads,
    Writes,
    DeniesRead,
    DeniesWrite,
    RewritesInPlace,
};

constexpr off_t kMarkBase = 0x7FFF000000000000;
constexpr off_t kMarkSpan = 0x10000;

off_t MarkStart(Mark mark)
{
    return kMarkBase + mark * kMarkSpan;
}

[[noreturn]] void ThrowErrno()
{
    throw CFileException(CauseFromErrno(errno));
}

// A missing file in an existing folder is "not found"; a missing folder, or a name the file
// system does not take, is a bad path.
int OpenFailureCause(int error, const std::string& path)
{
    if (error == EINVAL)
    {
        return CFileException::badPath;
    }
    if (error == ENOENT)
    {
        const auto slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        struct stat info;
        if (StatusOfPath(folder.c_str(), info) != 0 || !S_ISDIR(info.st_mode))
        {
            return CFileException::badPath;
        }
    }
    return CauseFromErrno(error);
}

// Gives up the flock on `handle`. A release that a signal interrupted would leave the lock held
// by the open file until it is closed, holding every other opener up meanwhile.
void Unlock(int handle)
{
    RetryOnInterrupt([&] { return ::flock(handle, LOCK_UN); });
}

// Holds the exclusive flock that makes testing and placing marks one step. Openers hold it for
// microseconds; a file that stays flocked by some other program is reported as shared rather
// than waited for without end.
class OpenerGuard
{
public:
    explicit OpenerGuard(int handle) : m_handle(handle)
    {
        for (int attempt = 0;
             RetryOnInterrupt([&] { return ::flock(m_handle, LOCK_EX | LOCK_NB); }) != 0; ++attempt)
        {
            if (errno != EWOULDBLOCK)
            {
                ThrowErrno();
            }
            if (attempt == kGuardAttempts)
            {
                throw CFileException(CFileException::sharingViolation);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~OpenerGuard() { Unlock(m_handle); }
    OpenerGuard(const OpenerGuard&) = delete;
    OpenerGuard& operator=(const OpenerGuard&) = delete;

private:
    static constexpr int kGuardAttempts = 1000;
    int m_handle;
};

bool MarkHeldByOther(int handle, Mark mark)
{
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = MarkStart(mark);
    probe.l_len = kMarkSpan;
    if (RetryOnInterrupt([&] { return ::fcntl(handle, F_OFD_GETLK, &probe); }) != 0)
    {
        ThrowErrno();
    }
    return probe.l_type != F_UNLCK;
}

void PlaceMark(int handle, bool canRead, Mark mark)
{
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (canRead)
    {
        lock.l_type = F_RDLCK;
        lock.l_start = MarkStart(mark);
        if (RetryOnInterrupt([&] { return ::fcntl(handle, F_OFD_SETLK, &lock); }) != 0)
        {
            ThrowErrno();
        }
        return;
    }
    lock.l_type = F_WRLCK;
    for (off_t slot = 1; slot < kMarkSpan; ++slot)
    {
        lock.l_start = MarkStart(mark) + slot;
        if (RetryOnInterrupt([&] { return ::fcntl(handle, F_OFD_SETLK, &lock); }) == 0)
        {
            return;
        }
        if (errno != EAGAIN && errno != EACCES)
        {
            ThrowErrno();
        }
    }
    throw CFileException(CFileException::tooManyOpenFiles);
}

// Tests the share modes of every other handle against this open, then records this handle's
// access and share mode for the opens that follow. Raises sharingViolation on a conflict.
void Share(int handle, bool canRead, bool canWrite, bool denyRead, bool denyWrite)
{
    OpenerGuard guard(handle);
    const bool conflict = (canRead && MarkHeldByOther(handle, DeniesRead)) ||
                          (canWrite && MarkHeldByOther(handle, DeniesWrite)) ||
                          (denyRead && MarkHeldByOther(handle, Reads)) ||
                          (denyWrite && MarkHeldByOther(handle, Writes));
    if (conflict)
    {
        throw CFileException(CFileException::sharingViolation);
    }
    if (canRead)
    {
        PlaceMark(handle, canRead, Reads);
    }
    if (canWrite)
    {
        PlaceMark(handle, canRead, Writes);
    }
    if (denyRead)
    {
        PlaceMark(handle, canRead, DeniesRead);
    }
    if (denyWrite)
    {
        PlaceMark(handle, canRead, DeniesWrite);
    }
}

unsigned Access(unsigned flags)
{
    if ((flags & CFile::modeReadWrite) != 0)
    {
        return CFile::modeReadWrite;
    }
    return (flags & CFile::modeWrite) != 0 ? CFile::modeWrite : CFile::modeRead;
}

// Refuses anything but a regular file, then takes the share mode of `flags` for the open
// `handle`.
void ShareAs(int handle, unsigned flags)
{
    struct stat opened;
    if (StatusOf(handle, opened) != 0)
    {
        ThrowErrno();
    }
    if (!S_ISREG(opened.st_mode))
    {
        throw CFileException(CFileException::accessDenied);
    }
    const unsigned access = Access(flags);
    // A handle that only reads a file the process may not write, one of another user's, takes
    // no part in share modes: the locks they rest on are open to every reader of the file, so
    // that any other user who may read it could hold all its readers up with a lock of their
    // own, and no handle of this process could write the file anyway.
    if (access == CFile::modeRead && MayNotWrite(handle))
    {
        return;
    }
    const unsigned share =
        flags & (CFile::shareExclusive | CFile::shareDenyWrite | CFile::shareDenyNone);
    Share(handle, access != CFile::modeWrite, access != CFile::modeRead,
          share != CFile::shareDenyWrite && share != CFile::shareDenyNone,
          share != CFile::shareDenyNone);
}

} // namespace

bool HoldIfNoOtherHandle(int handle)
{
    if (RetryOnInterrupt([&] { return ::flock(handle, LOCK_EX | LOCK_NB); }) != 0)
    {
        return false;
    }
    try
    {
        if (!MarkHeldByOther(handle, Reads) && !MarkHeldByOther(handle, Writes) &&
            !MarkHeldByOther(handle, DeniesRead) && !MarkHeldByOther(handle, DeniesWrite))
        {
            return true;
        }
    }
    catch (const CFileException&)
    {
        // Not known to be free: taken for held.
    }
    Unlock(handle);
    return false;
}

void MarkRewritingInPlace(int handle)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = MarkStart(RewritesInPlace);
    lock.l_len = 1;
    if (RetryOnInterrupt([&] { return ::fcntl(handle, F_OFD_SETLK, &lock); }) != 0)
    {
        if (errno == EAGAIN || errno == EACCES)
        {
            throw CFileException(CFileException::sharingViolation);
        }
        ThrowErrno();
    }
}

CFile::CFile() = default;

CFile::~CFile() = default;

bool CFile::Open(const std::wstring& path, unsigned flags, CFileException* error)
{
    m_state.reset();
    const unsigned access = Access(flags);
    const bool create = (flags & modeCreate) != 0;
    const bool truncate = create && (flags & modeNoTruncate) == 0;
    // A FIFO or a device at the path must not hold the open up: such files are refused once
    // open, and on a regular file the flag changes nothing.
    int openFlags = O_CLOEXEC | O_NONBLOCK |
                    (access == modeReadWrite ? O_RDWR
                     : access == modeWrite   ? O_WRONLY
                                             : O_RDONLY);
    if (create)
    {
        // Emptied only once the share modes of the other handles allow it.
        openFlags |= O_CREAT;
    }
    const std::string native = NativePath(path);
    // Made before the file is opened: running out of memory once it is open would leave a
    // file behind that the open created.
    auto opened = std::make_unique<State>(FileDescriptor(), flags);
    try
    {
        opened->descriptor = FileDescriptor(
            RetryOnInterrupt([&] { return ::open(native.c_str(), openFlags, 0666); }));
        if (!opened->descriptor.IsOpen())
        {
            throw CFileException(OpenFailureCause(errno, native));
        }
        const int handle = opened->descriptor.Get();
        ShareAs(handle, flags);
        if (truncate)
        {
            // The name may have been given to another file since it was opened (a file
            // written beside it and renamed over it, say); emptying that file would destroy
            // it.
            struct stat held;
            struct stat named;
            if (StatusOf(handle, held) != 0 || StatusOfPath(native.c_str(), named) != 0 ||
                named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            {
                throw CFileException(CFileException::sharingViolation);
            }
            if (RetryOnInterrupt([&] { return ::ftruncate(handle, 0); }) != 0)
            {
                ThrowErrno();
            }
        }
        m_state = std::move(opened);
        return true;
    }
    catch (const CFileException& failure)
    {
        if (error != nullptr)
        {
            *error = failure;
        }
        return false;
    }
}

void CFile::Attach(std::unique_ptr<State> state)
{
    Close();
    ShareAs(state->descriptor.Get(), state->flags);
    m_state = std::move(state);
}

CFile::State& CFile::Opened() const
{
    if (!m_state)
    {
        throw CFileException(CFileException::invalidFile);
    }
    return *m_state;
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count)
{
    const State& file = Opened();
    if (Access(file.flags) == modeWrite)
    {
        throw CFileException(CFileException::accessDenied);
    }
    auto* bytes = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count)
    {
        const ssize_t got = RetryOnInterrupt(
            [&] { return ::read(file.descriptor.Get(), bytes + done, count - done); });
        if (got < 0)
        {
            ThrowErrno();
        }
        if (got == 0)
        {
            break;
        }
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

void CFile::Write(const void* buffer, std::uint32_t count)
{
    const State& file = Opened();
    if (Access(file.flags) == modeRead)
    {
        throw CFileException(CFileException::accessDenied);
    }
    if (!WriteAll(file.descriptor.Get(), buffer, count))
    {
        ThrowErrno();
    }
}

std::uint64_t CFile::Seek(std::int64_t offset, SeekPosition from)
{
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const int handle = Opened().descriptor.Get();
    const off_t position = RetryOnInterrupt([&] { return ::lseek(handle, offset, whence); });
    if (position < 0)
    {
        ThrowErrno();
    }
    return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetLength() const
{
    struct stat info;
    if (StatusOf(Opened().descriptor.Get(), info) != 0)
    {
        ThrowErrno();
    }
    return static_cast<std::uint64_t>(info.st_size);
}

void CFile::SetLength(std::uint64_t length)
{
    const State& file = Opened();
    if (Access(file.flags) == modeRead)
    {
        throw CFileException(CFileException::accessDenied);
    }
    if (length > static_cast<std::uint64_t>(INT64_MAX))
    {
        throw CFileException(CFileException::diskFull);
    }
    const int handle = file.descriptor.Get();
    if (RetryOnInterrupt([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) != 0)
    {
        ThrowErrno();
    }
}

void CFile::Flush()
{
    const int handle = Opened().descriptor.Get();
    if (RetryOnInterrupt([&] { return ::fsync(handle); }) != 0)
    {
        ThrowErrno();
    }
}

void CFile::Close()
{
    if (!m_state)
    {
        return;
    }
    const std::unique_ptr<State> file = std::move(m_state);
    if (!file->descriptor.Close())
    {
        ThrowErrno();
    }
}

bool CFile::Rename(const std::wstring& from, const std::wstring& to, CFileException* error)
{
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    if (RetryOnInterrupt([&] { return ::rename(source.c_str(), target.c_str()); }) == 0)
    {
        return true;
    }
    if (error != nullptr)
    {
        *error = CFileException(CauseFromErrno(errno));
    }
    return false;
}

} // namespace Platform
