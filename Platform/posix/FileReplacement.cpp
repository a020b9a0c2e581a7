#include "Platform/FileReplacement.h"

#include "Platform/Text.h"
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

template <typename Call> int Retried(Call call)
{
    int result;
    do
    {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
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

FileReplacement::FileReplacement(const std::wstring& path) : m_path(path)
{
}

FileReplacement::~FileReplacement()
{
    if (m_ownsNewFile)
    {
        ::unlinkat(m_folder, m_newName.c_str(), 0);
    }
    if (m_folder >= 0)
    {
        ::close(m_folder);
    }
}

bool FileReplacement::Open(unsigned newFileMode, CFileException* error)
{
    try
    {
        if (m_folder >= 0)
        {
            Fail(CFileException::genericException);
        }
        const std::string target = FinalPath(NativePath(m_path));
        const auto slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : target.substr(0, slash);
        m_name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (m_name.empty())
        {
            Fail(CFileException::badPath);
        }
        m_newName = m_name + NativePath(kNewFileSuffix);
        m_folder =
            Retried([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (m_folder < 0)
        {
            if (errno == ENOENT)
            {
                Fail(CFileException::badPath);
            }
            FailInFolder();
        }
        // Only a regular file is replaced: never a folder, a device or a FIFO. While it is
        // written the new file of an existing file is private to the user; the file passes its
        // own permission bits on at the commit.
        struct stat present;
        const bool exists = ::fstatat(m_folder, m_name.c_str(), &present, 0) == 0;
        if (exists && !S_ISREG(present.st_mode))
        {
            Fail(CFileException::accessDenied);
        }
        const mode_t mode = exists ? kPrivateMode : newFileMode;
        for (int attempt = 0;; ++attempt)
        {
            const int handle = Retried(
                [&]
                {
                    return ::openat(m_folder, m_newName.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                });
            if (handle >= 0)
            {
                m_file.Attach(handle, CFile::modeReadWrite | CFile::shareExclusive);
                break;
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
            const int leftOverHandle = Retried(
                [&] {
                    return ::openat(m_folder, m_newName.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                });
            if (leftOverHandle < 0)
            {
                Fail(Cause());
            }
            CFile leftOver;
            leftOver.Attach(leftOverHandle, CFile::modeRead | CFile::shareExclusive);
            if (::unlinkat(m_folder, m_newName.c_str(), 0) != 0 && errno != ENOENT)
            {
                FailInFolder();
            }
        }
        // Another writer may have taken the name over, in the moment between the creation and
        // the share mode, as a file left behind; then the name is no longer this file's.
        struct stat opened;
        struct stat named;
        if (::fstatat(m_folder, m_newName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstat(m_file.m_handle, &opened) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
        {
            m_file.Close();
            Fail(CFileException::sharingViolation);
        }
        m_ownsNewFile = true;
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

bool FileReplacement::Commit(CFileException* error)
{
    try
    {
        if (!m_ownsNewFile)
        {
            Fail(CFileException::invalidFile);
        }
        PrepareForName();
        if (::renameat(m_folder, m_newName.c_str(), m_folder, m_name.c_str()) != 0)
        {
            Fail(Cause());
        }
        m_ownsNewFile = false;
        Settle();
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
    try
    {
        if (!m_ownsNewFile)
        {
            Fail(CFileException::invalidFile);
        }
        PrepareForName();
        if (::renameat2(m_folder, m_newName.c_str(), m_folder, m_name.c_str(), RENAME_NOREPLACE) !=
            0)
        {
            // A file system that cannot rename without replacing: a hard link refuses an
            // existing name just the same.
            if ((errno == EINVAL || errno == ENOSYS) &&
                ::linkat(m_folder, m_newName.c_str(), m_folder, m_name.c_str(), 0) == 0)
            {
                ::unlinkat(m_folder, m_newName.c_str(), 0);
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
        m_ownsNewFile = false;
        Settle();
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

void FileReplacement::FailInFolder()
{
    m_folderRefused = errno == EACCES || errno == EPERM || errno == EROFS;
    Fail(Cause());
}

void FileReplacement::PrepareForName()
{
    const int handle = m_file.m_handle;
    struct stat present;
    if (::fstatat(m_folder, m_name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0)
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
    m_file.Flush();
}

void FileReplacement::Settle()
{
    try
    {
        m_file.Close();
    }
    catch (const CFileException&)
    {
        // Its content reached the device before it took the name; nothing is lost.
    }
    // Some file systems cannot sync a folder; their entries are as safe as they can be.
    if (Retried([&] { return ::fsync(m_folder); }) != 0 && errno != EINVAL)
    {
        Fail(Cause());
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
