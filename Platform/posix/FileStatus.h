#pragma once

#include "Platform/posix/FileDescriptor.h"

#include <cstddef>

#include <sys/stat.h>
#include <unistd.h>

// The status calls of the file layer, each made again when a signal interrupts it, as network
// and user-space file systems may answer EINTR to any call. Each returns what the call returns:
// 0, or -1 with errno set (ReadLinkAt: the length, or -1).
namespace Platform
{

inline int StatusOf(int descriptor, struct stat& status)
{
    return RetryOnInterrupt([&] { return ::fstat(descriptor, &status); });
}

inline int StatusAt(int folder, const char* name, struct stat& status, int flags)
{
    return RetryOnInterrupt([&] { return ::fstatat(folder, name, &status, flags); });
}

// Of what `path` leads to.
inline int StatusOfPath(const char* path, struct stat& status)
{
    return RetryOnInterrupt([&] { return ::stat(path, &status); });
}

// Of `path` itself, a symbolic link too.
inline int LinkStatusOfPath(const char* path, struct stat& status)
{
    return RetryOnInterrupt([&] { return ::lstat(path, &status); });
}

// Whether users other than its owner may write the folder whose status is `folder`: its group
// or everyone else may.
inline bool OthersMayWrite(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Of the link `name` in `folder`; with an empty name, of the link open as `folder` (O_PATH).
inline ssize_t ReadLinkAt(int folder, const char* name, char* target, std::size_t size)
{
    return RetryOnInterrupt([&] { return ::readlinkat(folder, name, target, size); });
}

} // namespace Platform
