#pragma once

namespace Platform
{

// The CFileException cause of a failed file call, from its errno value.
int CauseFromErrno(int error);

} // namespace Platform
