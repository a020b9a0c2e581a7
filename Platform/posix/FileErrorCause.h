#pragma once

namespace Platform
{

// The CFileException cause of a failed file call, from its errno value.
int CauseFromErrno(int error);

// Raises CFileException with `cause`.
[[noreturn]] void Fail(int cause);

// Raises CFileException with the cause of the failed file call that set errno.
[[noreturn]] void FailFromErrno();

// Whether a failed call's answer means that the call is not to be had here rather than that it
// failed: a sandbox or a security module refuses it (EPERM, EACCES), or the kernel or the file
// system does not offer it (ENOSYS, EOPNOTSUPP, EINVAL for a flag it does not know). Where a
// call has another way to the same end, such an answer takes that way.
bool NotAvailableHere(int error);

} // namespace Platform
