/*
 * Turns errno values into CFileException causes and raises them. FailFromErrno reads errno when it
 * is called, so it must come right after the failed call, before any other call can change errno.
 */
#include "Platform/posix/FileErrorCause.h"

#include "Platform/CFileException.h"

#include <cerrno>

namespace Platform
{

int CauseFromErrno(int error)
{
    switch (error)
    {
    case ENOENT:
        return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return CFileException::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return CFileException::accessDenied;
    case EMFILE:
    case ENFILE:
        return CFileException::tooManyOpenFiles;
    case EBADF:
        return CFileException::invalidFile;
    case EINVAL:
    case ESPIPE:
        return CFileException::badSeek;
    case EIO:
        return CFileException::hardIO;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return CFileException::diskFull;
    // EAGAIN, a call that would have to wait for another holder of the file, is reported as a
    // sharing violation.
    case EAGAIN:
        return CFileException::sharingViolation;
    case ENOLCK:
        return CFileException::lockViolation;
    // Every errno that is not listed, 0 among them, gives genericException.
    default:
        return CFileException::genericException;
    }
}

void Fail(int cause)
{
    throw CFileException(cause);
}

void FailFromErrno()
{
    Fail(CauseFromErrno(errno));
}

// EINVAL counts too, so a call that failed on a bad argument also sends the caller to its other
// way.
bool NotAvailableHere(int error)
{
    return error == EPERM || error == EACCES || error == ENOSYS || error == EOPNOTSUPP ||
           error == EINVAL;
}

} // namespace Platform
