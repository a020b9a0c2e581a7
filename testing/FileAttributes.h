#pragma once

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Testing
{

// Sets (`on`) or clears the attribute `flag` of the file at `file`, as chattr does:
// FS_IMMUTABLE_FL, FS_APPEND_FL. False where the file system keeps no such attribute or the
// process may not change it (it needs a privileged process).
inline bool SetFileFlag(const std::filesystem::path& file, int flag, bool on)
{
    const int handle = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool set = handle >= 0 && ::ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0 &&
                     ((flags = on ? flags | flag : flags & ~flag), true) &&
                     ::ioctl(handle, FS_IOC_SETFLAGS, &flags) == 0;
    if (handle >= 0)
    {
        ::close(handle);
    }
    return set;
}

} // namespace Testing
