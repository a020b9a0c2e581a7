#pragma once

namespace Platform
{

// Gives the file `from` in the folder `fromFolder` the name `to` in the folder `toFolder` (each
// folder a descriptor, or AT_FDCWD), but only while nothing has that name: then it fails with
// EEXIST and both names stay as they were. Where renameat2 is refused (EINVAL: the file system
// cannot rename without replacing; ENOSYS: the kernel lacks the call; EPERM: a sandbox filters
// it out) a hard link followed by the removal of the old name does the same, since a link
// refuses an existing name too; where the old name then cannot be removed, the file keeps it as
// a second name. False, with errno set, when the file did not get the new name.
bool RenameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to);

} // namespace Platform
