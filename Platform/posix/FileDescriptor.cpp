/*
 * Closing, moving and releasing of the descriptor owner, the write loop and the bounded wait; each
 * system call goes through RetryOnInterrupt.
 */
#include "Platform/posix/FileDescriptor.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <poll.h>
#include <unistd.h>

namespace Platform
{

FileDescriptor::~FileDescriptor()
{
    Close();
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then take over the -1 that
    // Close left behind.
    if (this != &other)
    {
        Close();
        m_descriptor = other.Release();
    }
    return *this;
}

int FileDescriptor::Release()
{
    const int descriptor = m_descriptor;
    // Set to -1 before the caller closes the descriptor, so that the destructor and Close never
    // close it a second time.
    m_descriptor = -1;
    return descriptor;
}

bool FileDescriptor::Close()
{
    if (!IsOpen())
    {
        return true;
    }
    // Linux frees the descriptor also when close is interrupted: closing it again could close
    // a descriptor that another thread has opened meanwhile.
    return ::close(Release()) == 0 || errno == EINTR;
}

bool WriteAll(int descriptor, const void* bytes, std::size_t size)
{
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0)
    {
        const ssize_t written = RetryOnInterrupt([&] { return ::write(descriptor, next, size); });
        if (written < 0)
        {
            return false;
        }
        // A write that takes no bytes of a non-empty rest would make this loop spin; it is
        // reported as a full file instead.
        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

int WaitReadable(int descriptor, std::chrono::steady_clock::time_point deadline)
{
    pollfd watched = {descriptor, POLLIN, 0};
    return RetryOnInterrupt(
        [&]
        {
            // The time left is worked out again on each retry and rounded up: 1.2 ms left waits 2
            // ms, so the wait never ends before the deadline. A passed deadline clamps to 0, which
            // polls without waiting, and one too far off clamps to INT_MAX.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            return ::poll(&watched, 1,
                          static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        });
}

} // namespace Platform
