#pragma once

// Whether the process may write a file, asked without writing or opening it for writing: no
// other process can tell that it was asked (no lease of theirs is broken, no watcher is told of
// a write).
namespace Platform
{

// Whether the process may not write the file open as `handle` (for reading, or only to name it,
// O_PATH) as the file layer writes: from its start, or by a rename over it. A file that the
// system keeps from such writes whatever its permission bits say, one with the immutable or the
// append-only attribute, may not be written. Else the system tells, through the handle's entry
// in /proc; where it does not (a sandbox that refuses the test, no /proc), the file's permission
// bits tell, as for a process without privileges, unless the process's privilege reaches the
// file: its user id is 0 and its user namespace maps the file's owner and group. A lease that
// another process holds on the file does not count. A sandbox that lets the process open no
// file for writing although the system's test lets it write (Landlock) is not seen.
bool MayNotWrite(int handle);

} // namespace Platform
