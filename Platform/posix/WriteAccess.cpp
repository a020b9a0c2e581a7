#include "Platform/posix/WriteAccess.h"

#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileStatus.h"
#include "Platform/posix/OwnershipRule.h"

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
namespace
{

// Whether the file open as `handle` has the immutable or the append-only attribute: no process
// may open it for writing from its start, nor rename another file over it. False where the file
// system keeps neither or the system does not tell.
bool KeptFromWrites(int handle)
{
    struct statx status;
    return RetryOnInterrupt([&] { return ::statx(handle, "", AT_EMPTY_PATH, 0, &status); }) == 0 &&
           (status.stx_attributes & status.stx_attributes_mask &
            (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}

} // namespace

bool MayNotWrite(int handle)
{
    if (KeptFromWrites(handle))
    {
        return true;
    }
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
    if (StatusOf(handle, status) != 0)
    {
        return false;
    }
    // A privileged process passes over the permission bits only of a file whose owner and group
    // its user namespace maps; the root of a rootless container is bound by them elsewhere.
    if (::geteuid() == 0 && !ShowsUnmapped(status.st_uid, /*group=*/false) &&
        !ShowsUnmapped(status.st_gid, /*group=*/true))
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
