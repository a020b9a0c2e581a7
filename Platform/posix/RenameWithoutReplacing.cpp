#include "Platform/posix/RenameWithoutReplacing.h"

#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileErrorCause.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace Platform
{

bool RenameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (RetryOnInterrupt(
            [&] { return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE); }) == 0)
    {
        return true;
    }
    // A file system without that kind of rename, or a sandbox that refuses it.
    if (!NotAvailableHere(errno) ||
        RetryOnInterrupt([&] { return ::linkat(fromFolder, from, toFolder, to, 0); }) != 0)
    {
        return false;
    }
    // The file has the new name. The old one goes where it can; a writer that met the file
    // under both names may have removed it already. Taking the new name back instead would
    // remove whatever has it by then, which need not be this file any more.
    RetryOnInterrupt([&] { return ::unlinkat(fromFolder, from, 0); });
    return true;
}

} // namespace Platform
