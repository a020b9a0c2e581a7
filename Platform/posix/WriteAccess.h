#pragma once

// Whether the process may write a file, asked without writing or opening it for writing: no
// other process can tell that it was asked (no lease of theirs is broken, no watcher is told of
// a write).
namespace Platform
{

// Whether the process may not write the file open as `handle` (for reading, or only to name it,
// O_PATH). The system tells, through the handle's entry in /proc; where it does not (a sandbox
// that refuses the test, no /proc), the file's permission bits tell, as for a process without
// privileges. A lease that another process holds on the file does not count.
bool MayNotWrite(int handle);

} // namespace Platform
