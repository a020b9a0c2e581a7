#include "Platform/FileReplacement.h"

#include "Platform/Text.h"
#include "Platform/posix/CFileState.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/RenameWithoutReplacing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// As many links in a row as the kernel follows before it gives up.
constexpr int kMaxLinks = 40;

[[noreturn]] void Fail(int cause)
{
    throw CFileException(cause);
}

// The cause of the failed call that set errno.
int Cause()
{
    return CauseFromErrno(errno);
}

// The path of the file that `path` leads to: a symbolic link at its end is followed, as often
// as links follow one another. A name that nothing has yet is its own end, but a link that
// leads to nothing is refused like anything else that is not a regular file: writing through
// it would make a file wherever it points, outside the folder the caller named.
std::string FinalPath(std::string path)
{
    for (int link = 0; link < kMaxLinks; ++link)
    {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
        {
            if (errno != ENOENT)
            {
                Fail(Cause());
            }
            if (link > 0)
            {
                Fail(CFileException::accessDenied);
            }
            return path;
        }
        if (!S_ISLNK(status.st_mode))
        {
            return path;
        }
        std::vector<char> target(
            static_cast<std::size_t>(std::max<off_t>(status.st_size, PATH_MAX)) + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) == target.size())
        {
            Fail(length < 0 ? Cause() : CFileException::badPath);
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        const auto slash = path.find_last_of('/');
        path = next.empty() || next.front() == '/' || slash == std::string::npos
                   ? next
                   : path.substr(0, slash + 1) + next;
    }
    Fail(CFileException::badPath);
}

// The name of the new file of the file `name` in `folder`: the name with kNewFileSuffix. Where
// that would be longer than the folder takes names, as much of the name as fits, cut between
// characters, with a digest of the whole name before the suffix; the next writer of the file
// arrives at the same name, so that it finds what an earlier one left behind.
std::string NewFileName(int folder, const std::string& name)
{
    const std::string suffix = NativePath(FileReplacement::kNewFileSuffix);
    const long limit = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t longest = static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX);
    // "~" and 16 hexadecimal digits.
    constexpr std::size_t kDigestSize = 17;
    if (name.size() + suffix.size() <= longest || longest < suffix.size() + kDigestSize)
    {
        return name + suffix;
    }
    // FNV-1a: it need not be secret, only tell long names with the same beginning apart.
    std::uint64_t digest = 0xcbf29ce484222325;
    for (const char byte : name)
    {
        digest = (digest ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    }
    char digestText[kDigestSize + 1];
    std::snprintf(digestText, sizeof digestText, "~%016llx",
                  static_cast<unsigned long long>(digest));
    std::size_t kept = longest - suffix.size() - kDigestSize;
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
    {
        --kept;
    }
    return name.substr(0, kept) + digestText + suffix;
}

// Runs `step`, which raises CFileException on failure, and returns its result; a raised failure
// gives `failed`, with the cause in `error` when one is given.
template <typename Result, typename Step>
Result Reporting(CFileException* error, Result failed, Step step)
{
    try
    {
        return step();
    }
    catch (const CFileException& failure)
    {
        if (error != nullptr)
        {
            *error = failure;
        }
        return failed;
    }
}

// Runs `step`, which raises CFileException on failure: true when it ran through, else false
// with the cause in `error` when one is given.
template <typename Step> bool Succeeds(CFileException* error, Step step)
{
    return Reporting(error, false,
                     [&]
                     {
                         step();
                         return true;
                     });
}

} // namespace

struct FileReplacement::State
{
    explicit State(const std::wstring& file) : path(file) {}
    // Removes a new file that did not take the name.
    ~State()
    {
        if (ownsNewFile)
        {
            ::unlinkat(folder.Get(), newName.c_str(), 0);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Raises the cause of the failed call on the folder that set errno, taking note of a
    // refusal to let the process replace the file there.
    [[noreturn]] void FailInFolder()
    {
        folderRefused = replacing && (errno == EACCES || errno == EPERM || errno == EROFS);
        Fail(Cause());
    }

    // FileReplacement::Open, raising its failure.
    void Open(mode_t newFileMode);
    // Commit, raising its failure.
    void Commit();
    // CommitAsNew, raising its failure.
    Placement CommitAsNew();

    // Opens the folder of the file the path leads to and takes note of the names.
    void OpenFolder();
    // Creates the new file, held exclusively; one that an earlier writer left is removed first.
    void CreateNewFile(mode_t mode);
    // Gives the new file the owner and permission bits of the file it replaces and makes it
    // reach the storage device; raises invalidFile when there is no new file.
    void PrepareForName();
    // Takes note that the new file has the name now, closes it and makes the folder's entries
    // reach the storage device.
    void Settle();

    std::wstring path;
    CFile file;
    // The folder of the file the path leads to, open while there is a new file.
    FileDescriptor folder;
    std::string name;
    std::string newName;
    // True once a file is known to have the name.
    bool replacing = false;
    // True while the new file is this object's to remove.
    bool ownsNewFile = false;
    bool folderRefused = false;
    // False for a folder that may be written but not read: its entries cannot be synced.
    bool folderSyncable = true;
};

void FileReplacement::State::OpenFolder()
{
    const std::string target = FinalPath(NativePath(path));
    const auto slash = target.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : target.substr(0, slash);
    name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
    {
        Fail(CFileException::badPath);
    }
    const auto openFolder = [&](int flags)
    {
        return FileDescriptor(RetryOnInterrupt([&] { return ::open(folderPath.c_str(), flags); }));
    };
    folder = openFolder(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder.IsOpen() && errno == EACCES)
    {
        // A folder that may be entered and written but not listed still takes the new file
        // and the rename, through a descriptor that only names it; its entries cannot be
        // synced then.
        folder = openFolder(O_PATH | O_DIRECTORY | O_CLOEXEC);
        folderSyncable = false;
    }
    if (!folder.IsOpen())
    {
        if (errno == ENOENT)
        {
            Fail(CFileException::badPath);
        }
        FailInFolder();
    }
    newName = NewFileName(folder.Get(), name);
}

void FileReplacement::State::CreateNewFile(mode_t mode)
{
    for (int attempt = 0;; ++attempt)
    {
        // Made before the file is created: running out of memory once it is would leave the
        // new file behind, before this object has taken it on to remove.
        auto created = std::make_unique<CFile::State>(FileDescriptor(),
                                                      CFile::modeReadWrite | CFile::shareExclusive);
        created->descriptor = FileDescriptor(RetryOnInterrupt(
            [&]
            {
                return ::openat(folder.Get(), newName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            }));
        if (created->descriptor.IsOpen())
        {
            file.Attach(std::move(created));
            return;
        }
        if (errno != EEXIST)
        {
            FailInFolder();
        }
        if (attempt > 0)
        {
            Fail(CFileException::sharingViolation);
        }
        // A second name of the file itself, left by a writer that gave a new file its name
        // with a hard link and ended before it removed the old name: only that name goes.
        struct stat leftOverStatus;
        struct stat fileStatus;
        if (::fstatat(folder.Get(), newName.c_str(), &leftOverStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstatat(folder.Get(), name.c_str(), &fileStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
            leftOverStatus.st_dev == fileStatus.st_dev &&
            leftOverStatus.st_ino == fileStatus.st_ino)
        {
            if (::unlinkat(folder.Get(), newName.c_str(), 0) != 0 && errno != ENOENT)
            {
                FailInFolder();
            }
            continue;
        }
        // Left behind by an earlier writer: removed while held exclusively, so that it is
        // certainly nobody's any more. A file that another writer holds refuses that open.
        FileDescriptor leftOverFile(RetryOnInterrupt(
            [&]
            {
                return ::openat(folder.Get(), newName.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            }));
        if (!leftOverFile.IsOpen())
        {
            // Gone meanwhile: its writer has given it the file's name.
            if (errno == ENOENT)
            {
                continue;
            }
            Fail(Cause());
        }
        struct stat held;
        if (::fstat(leftOverFile.Get(), &held) != 0)
        {
            Fail(Cause());
        }
        CFile leftOver;
        leftOver.Attach(std::make_unique<CFile::State>(std::move(leftOverFile),
                                                       CFile::modeRead | CFile::shareExclusive));
        // Between the open and the share mode its writer may have given it the file's name, and
        // another writer may have made a new file under this one: only the file held here goes.
        struct stat named;
        if (::fstatat(folder.Get(), newName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        {
            continue;
        }
        if (::unlinkat(folder.Get(), newName.c_str(), 0) != 0 && errno != ENOENT)
        {
            FailInFolder();
        }
    }
}

void FileReplacement::State::PrepareForName()
{
    if (!ownsNewFile)
    {
        Fail(CFileException::invalidFile);
    }
    const int handle = file.m_state->descriptor.Get();
    struct stat present;
    if (::fstatat(folder.Get(), name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (!S_ISREG(present.st_mode))
        {
            Fail(CFileException::accessDenied);
        }
        struct stat written;
        if (::fstat(handle, &written) != 0)
        {
            Fail(Cause());
        }
        // Only a privileged process may give a file away; an owner may still give it any group
        // of their own. Changing the owner may clear set-user-id bits, so the bits come after.
        if ((present.st_uid != written.st_uid || present.st_gid != written.st_gid) &&
            ::fchown(handle, present.st_uid, present.st_gid) != 0)
        {
            ::fchown(handle, static_cast<uid_t>(-1), present.st_gid);
        }
        if (::fchmod(handle, present.st_mode & 07777) != 0)
        {
            Fail(Cause());
        }
    }
    file.Flush();
}

void FileReplacement::State::Settle()
{
    ownsNewFile = false;
    try
    {
        file.Close();
    }
    catch (const CFileException&)
    {
        // Its content reached the device before it took the name; nothing is lost.
    }
    // Some file systems cannot sync a folder, and a folder that cannot be read cannot be
    // synced either; their entries are as safe as they can be.
    if (folderSyncable && RetryOnInterrupt([&] { return ::fsync(folder.Get()); }) != 0 &&
        errno != EINVAL)
    {
        Fail(Cause());
    }
}

void FileReplacement::State::Open(mode_t newFileMode)
{
    if (folder.IsOpen())
    {
        Fail(CFileException::genericException);
    }
    OpenFolder();
    // Only a regular file is replaced: never a folder, a device or a FIFO. While it is written
    // the new file of an existing file is private to the user; the file passes its own
    // permission bits on at the commit.
    struct stat present;
    replacing = ::fstatat(folder.Get(), name.c_str(), &present, 0) == 0;
    if (replacing && !S_ISREG(present.st_mode))
    {
        Fail(CFileException::accessDenied);
    }
    // A file that the process may not write is left as it is, as a write in place would leave
    // it, although the folder would take its successor.
    if (replacing && ::faccessat(folder.Get(), name.c_str(), W_OK, AT_EACCESS) != 0)
    {
        Fail(Cause());
    }
    CreateNewFile(replacing ? kPrivateMode : newFileMode);
    // Another writer may have taken the name over, in the moment between the creation and the
    // share mode, as a file left behind; then the name is no longer this file's.
    struct stat opened;
    struct stat named;
    if (::fstatat(folder.Get(), newName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(file.m_state->descriptor.Get(), &opened) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
    {
        file.Close();
        Fail(CFileException::sharingViolation);
    }
    ownsNewFile = true;
}

void FileReplacement::State::Commit()
{
    PrepareForName();
    if (::renameat(folder.Get(), newName.c_str(), folder.Get(), name.c_str()) != 0)
    {
        Fail(Cause());
    }
    Settle();
}

FileReplacement::Placement FileReplacement::State::CommitAsNew()
{
    PrepareForName();
    const int at = folder.Get();
    if (!RenameWithoutReplacing(at, newName.c_str(), at, name.c_str()))
    {
        if (errno == EEXIST)
        {
            return Placement::nameTaken;
        }
        Fail(Cause());
    }
    Settle();
    return Placement::placed;
}

FileReplacement::FileReplacement(const std::wstring& path) : m_state(std::make_unique<State>(path))
{
}

FileReplacement::~FileReplacement() = default;

bool FileReplacement::Open(unsigned newFileMode, CFileException* error)
{
    return Succeeds(error, [&] { m_state->Open(newFileMode); });
}

bool FileReplacement::FolderRefused() const
{
    return m_state->folderRefused;
}

CFile& FileReplacement::File()
{
    return m_state->file;
}

bool FileReplacement::Commit(CFileException* error)
{
    return Succeeds(error, [&] { m_state->Commit(); });
}

FileReplacement::Placement FileReplacement::CommitAsNew(CFileException* error)
{
    return Reporting(error, Placement::failed, [&] { return m_state->CommitAsNew(); });
}

namespace
{

// Writes the `size` bytes at `data` to `file`, raising the failure.
void WriteWhole(CFile& file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t done = 0; done < size; done += kPiece)
    {
        file.Write(bytes + done, static_cast<std::uint32_t>(std::min(size - done, kPiece)));
    }
}

} // namespace

bool ReplaceFileContents(const std::wstring& path, const void* data, std::size_t size,
                         unsigned newFileMode, CFileException* error)
{
    FileReplacement replacement(path);
    if (replacement.Open(newFileMode, error))
    {
        return Succeeds(error, [&] { WriteWhole(replacement.File(), data, size); }) &&
               replacement.Commit(error);
    }
    if (!replacement.FolderRefused())
    {
        return false;
    }
    // A file that may be written in a folder that may not: rewritten where it is, at the risk
    // of a write cut off part-way, rather than not at all.
    CFile file;
    return file.Open(path, CFile::modeWrite | CFile::shareDenyWrite, error) &&
           Succeeds(error,
                    [&]
                    {
                        WriteWhole(file, data, size);
                        file.SetLength(size);
                        file.Flush();
                        file.Close();
                    });
}

} // namespace Platform
