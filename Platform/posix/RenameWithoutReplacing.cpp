#include "Platform/posix/RenameWithoutReplacing.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace Platform
{

bool RenameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
    {
        return true;
    }
    if ((errno != EINVAL && errno != ENOSYS && errno != EPERM) ||
        ::linkat(fromFolder, from, toFolder, to, 0) != 0)
    {
        return false;
    }
    // A writer that met the file under both names may have removed the old one already, which
    // is all that was left to do.
    if (::unlinkat(fromFolder, from, 0) == 0 || errno == ENOENT)
    {
        return true;
    }
    const int error = errno;
    ::unlinkat(toFolder, to, 0);
    errno = error;
    return false;
}

} // namespace Platform
