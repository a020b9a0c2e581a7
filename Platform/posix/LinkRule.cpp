#include "Platform/posix/LinkRule.h"

#include "Platform/CFileException.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// As many links in a row as the kernel follows before it gives up.
constexpr int kMaxLinks = 40;

// Opens `path` in `at` (a folder's descriptor or AT_FDCWD) only to name it, with `flags`.
FileDescriptor OpenToName(int at, const std::string& path, int flags)
{
    return FileDescriptor(
        RetryOnInterrupt([&] { return ::openat(at, path.c_str(), O_PATH | O_CLOEXEC | flags); }));
}

// The target of the link open as `link`.
std::string TargetOf(int link, const struct stat& status)
{
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(status.st_size, PATH_MAX)) +
                             1);
    const ssize_t length = ReadLinkAt(link, "", target.data(), target.size());
    if (length < 0)
    {
        FailFromErrno();
    }
    if (static_cast<std::size_t>(length) == target.size())
    {
        Fail(CFileException::badPath);
    }
    return std::string(target.data(), static_cast<std::size_t>(length));
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool MayFollow(const struct stat& folder, const struct stat& link)
{
    if (!OthersMayWrite(folder))
    {
        return true;
    }
    // Without the sticky bit anyone who may write the folder may rename any entry there, a link
    // of the writer's own from another name too: the link's owner says nothing of who put it at
    // the file's name.
    if ((folder.st_mode & S_ISVTX) == 0)
    {
        return false;
    }
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid || link.st_uid == 0;
}

FinalName FindFinalName(const std::string& path)
{
    // The path still to go and the folder it starts from: the current folder at first, then
    // the folder of the link followed last where its target is relative.
    std::string rest = path;
    FileDescriptor from;
    for (int link = 0; link < kMaxLinks; ++link)
    {
        FinalName found;
        const auto slash = rest.find_last_of('/');
        found.name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        found.folder =
            OpenToName(from.IsOpen() ? from.Get() : AT_FDCWD, FolderOf(rest), O_DIRECTORY);
        if (!found.folder.IsOpen())
        {
            // A link that leads into a folder that is missing leads to nothing.
            if (errno == ENOENT)
            {
                Fail(link > 0 ? CFileException::accessDenied : CFileException::badPath);
            }
            FailFromErrno();
        }
        if (found.name.empty())
        {
            Fail(CFileException::badPath);
        }
        found.entry = OpenToName(found.folder.Get(), found.name, O_NOFOLLOW);
        if (!found.entry.IsOpen())
        {
            if (errno != ENOENT)
            {
                FailFromErrno();
            }
            if (link > 0)
            {
                Fail(CFileException::accessDenied);
            }
            return found;
        }
        struct stat status;
        if (StatusAt(found.entry.Get(), "", status, AT_EMPTY_PATH) != 0)
        {
            FailFromErrno();
        }
        if (!S_ISLNK(status.st_mode))
        {
            return found;
        }
        struct stat folder;
        if (StatusOf(found.folder.Get(), folder) != 0)
        {
            FailFromErrno();
        }
        if (!MayFollow(folder, status))
        {
            Fail(CFileException::accessDenied);
        }
        rest = TargetOf(found.entry.Get(), status);
        from = rest.empty() || rest.front() != '/' ? std::move(found.folder) : FileDescriptor();
    }
    Fail(CFileException::badPath);
}

} // namespace Platform
