#include "Platform/posix/WriteAccess.h"

#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{

bool MayNotWrite(int handle)
{
    const std::string entry = "/proc/thread-self/fd/" + std::to_string(handle);
    if (RetryOnInterrupt([&] { return ::faccessat(AT_FDCWD, entry.c_str(), W_OK, AT_EACCESS); }) ==
        0)
    {
        return false;
    }
    if (errno == EACCES || errno == EROFS)
    {
        return true;
    }
    struct stat status;
    if (::geteuid() == 0 || StatusOf(handle, status) != 0)
    {
        return false;
    }
    if (status.st_uid == ::geteuid())
    {
        return (status.st_mode & S_IWUSR) == 0;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const bool inGroup = status.st_gid == ::getegid() ||
                         (::getgroups(count, groups.data()) == count &&
                          std::find(groups.begin(), groups.end(), status.st_gid) != groups.end());
    return (status.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) == 0;
}

} // namespace Platform
