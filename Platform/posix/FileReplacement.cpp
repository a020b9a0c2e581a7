#include "Platform/FileReplacement.h"

#include "Platform/Text.h"
#include "Platform/posix/CFileState.h"
#include "Platform/posix/FileErrorCause.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
// as links follow one another. A name that nothing has yet is its own end.
std::string FinalPath(std::string path)
{
    for (int link = 0; link < kMaxLinks; ++link)
    {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
        {
            if (errno == ENOENT)
            {
                return path;
            }
            Fail(Cause());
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
    // refusal to let the process write there.
    [[noreturn]] void FailInFolder()
    {
        folderRefused = errno == EACCES || errno == EPERM || errno == EROFS;
        Fail(Cause());
    }

    // Opens the folder of the file the path leads to and takes note of the names.
    void OpenFolder();
    // Creates the new file, held exclusively; one that an earlier writer left is removed first.
    void CreateNewFile(mode_t mode);
    // Gives the new file the owner and permission bits of the file it replaces and makes it
    // reach the storage device.
    void PrepareForName();
    // Closes the file, which has the name now, and makes the folder's entries reach the
    // storage device.
    void Settle();

    std::wstring path;
    CFile file;
    // The folder of the file the path leads to, open while there is a new file.
    FileDescriptor folder;
    std::string name;
    std::string newName;
    // True while the new file is this object's to remove.
    bool ownsNewFile = false;
    bool folderRefused = false;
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
    newName = name + NativePath(kNewFileSuffix);
    folder = FileDescriptor(RetryOnInterrupt(
        [&] { return ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.IsOpen())
    {
        if (errno == ENOENT)
        {
            Fail(CFileException::badPath);
        }
        FailInFolder();
    }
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
            Fail(Cause());
        }
        CFile leftOver;
        leftOver.Attach(std::make_unique<CFile::State>(std::move(leftOverFile),
                                                       CFile::modeRead | CFile::shareExclusive));
        if (::unlinkat(folder.Get(), newName.c_str(), 0) != 0 && errno != ENOENT)
        {
            FailInFolder();
        }
    }
}

void FileReplacement::State::PrepareForName()
{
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
    try
    {
        file.Close();
    }
    catch (const CFileException&)
    {
        // Its content reached the device before it took the name; nothing is lost.
    }
    // Some file systems cannot sync a folder; their entries are as safe as they can be.
    if (RetryOnInterrupt([&] { return ::fsync(folder.Get()); }) != 0 && errno != EINVAL)
    {
        Fail(Cause());
    }
}

FileReplacement::FileReplacement(const std::wstring& path) : m_state(std::make_unique<State>(path))
{
}

FileReplacement::~FileReplacement() = default;

bool FileReplacement::Open(unsigned newFileMode, CFileException* error)
{
    State& state = *m_state;
    try
    {
        if (state.folder.IsOpen())
        {
            Fail(CFileException::genericException);
        }
        state.OpenFolder();
        // Only a regular file is replaced: never a folder, a device or a FIFO. While it is
        // written the new file of an existing file is private to the user; the file passes its
        // own permission bits on at the commit.
        struct stat present;
        const bool exists = ::fstatat(state.folder.Get(), state.name.c_str(), &present, 0) == 0;
        if (exists && !S_ISREG(present.st_mode))
        {
            Fail(CFileException::accessDenied);
        }
        state.CreateNewFile(exists ? kPrivateMode : newFileMode);
        // Another writer may have taken the name over, in the moment between the creation and
        // the share mode, as a file left behind; then the name is no longer this file's.
        struct stat opened;
        struct stat named;
        if (::fstatat(state.folder.Get(), state.newName.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            ::fstat(state.file.m_state->descriptor.Get(), &opened) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        {
            state.file.Close();
            Fail(CFileException::sharingViolation);
        }
        state.ownsNewFile = true;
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
    State& state = *m_state;
    try
    {
        if (!state.ownsNewFile)
        {
            Fail(CFileException::invalidFile);
        }
        state.PrepareForName();
        const int folder = state.folder.Get();
        if (::renameat(folder, state.newName.c_str(), folder, state.name.c_str()) != 0)
        {
            Fail(Cause());
        }
        state.ownsNewFile = false;
        state.Settle();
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

FileReplacement::Placement FileReplacement::CommitAsNew(CFileException* error)
{
    State& state = *m_state;
    try
    {
        if (!state.ownsNewFile)
        {
            Fail(CFileException::invalidFile);
        }
        state.PrepareForName();
        const int folder = state.folder.Get();
        const char* newName = state.newName.c_str();
        const char* name = state.name.c_str();
        if (::renameat2(folder, newName, folder, name, RENAME_NOREPLACE) != 0)
        {
            // A file system that cannot rename without replacing: a hard link refuses an
            // existing name just the same.
            if ((errno == EINVAL || errno == ENOSYS) &&
                ::linkat(folder, newName, folder, name, 0) == 0)
            {
                ::unlinkat(folder, newName, 0);
            }
            else if (errno == EEXIST)
            {
                return Placement::nameTaken;
            }
            else
            {
                Fail(Cause());
            }
        }
        state.ownsNewFile = false;
        state.Settle();
        return Placement::placed;
    }
    catch (const CFileException& failure)
    {
        if (error != nullptr)
        {
            *error = failure;
        }
        return Placement::failed;
    }
}

bool ReplaceFileContents(const std::wstring& path, const void* data, std::size_t size,
                         unsigned newFileMode, CFileException* error)
{
    FileReplacement replacement(path);
    if (!replacement.Open(newFileMode, error))
    {
        return false;
    }
    try
    {
        const auto* bytes = static_cast<const char*>(data);
        constexpr std::size_t kPiece = 1u << 30;
        for (std::size_t done = 0; done < size;)
        {
            const std::size_t piece = std::min(size - done, kPiece);
            replacement.File().Write(bytes + done, static_cast<std::uint32_t>(piece));
            done += piece;
        }
    }
    catch (const CFileException& failure)
    {
        if (error != nullptr)
        {
            *error = failure;
        }
        return false;
    }
    return replacement.Commit(error);
}

} // namespace Platform
