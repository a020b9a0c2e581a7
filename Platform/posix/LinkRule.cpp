#include "Platform/posix/LinkRule.h"

#include "Platform/CFileException.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <vector>

#include <unistd.h>

namespace Platform
{
namespace
{

// As many links in a row as the kernel follows before it gives up.
constexpr int kMaxLinks = 40;

} // namespace

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool MayFollow(const std::string& path, const struct stat& link)
{
    struct stat folder;
    if (StatusOfPath(FolderOf(path).c_str(), folder) != 0)
    {
        return false;
    }
    const bool othersMayWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersMayWrite || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid ||
           link.st_uid == 0;
}

std::string FinalPath(std::string path)
{
    for (int link = 0; link < kMaxLinks; ++link)
    {
        struct stat status;
        if (LinkStatusOfPath(path.c_str(), status) != 0)
        {
            if (errno != ENOENT)
            {
                FailFromErrno();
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
        if (!MayFollow(path, status))
        {
            Fail(CFileException::accessDenied);
        }
        std::vector<char> target(
            static_cast<std::size_t>(std::max<off_t>(status.st_size, PATH_MAX)) + 1);
        const ssize_t length = ReadLinkOfPath(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) == target.size())
        {
            Fail(length < 0 ? CauseFromErrno(errno) : CFileException::badPath);
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        const auto slash = path.find_last_of('/');
        path = next.empty() || next.front() == '/' || slash == std::string::npos
                   ? next
                   : path.substr(0, slash + 1) + next;
    }
    Fail(CFileException::badPath);
}

} // namespace Platform
