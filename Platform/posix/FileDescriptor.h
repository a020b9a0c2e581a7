#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>

// The descriptor basics of every file of the layer: the one owner of an open descriptor, the
// one rule for calls that a signal interrupts, the write loop and the bounded wait.
namespace Platform
{

// Owns an open file descriptor (a file, a folder, a socket, a pipe, a process, a notification
// queue) and closes it when it goes, unless it was released to a new owner or closed already.
// Moving hands the descriptor over; the object moved from then owns none.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    // Takes over `descriptor`; a negative value is none, so that a failed call's result can be
    // taken over as it is.
    explicit FileDescriptor(int descriptor) noexcept : m_descriptor(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    bool IsOpen() const { return m_descriptor >= 0; }
    // The descriptor; -1 for none.
    int Get() const { return m_descriptor; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes it now. The descriptor is gone whatever closing reports; false only for a real
    // error (a write that did not reach the disk), not for an interruption.
    bool Close();

private:
    int m_descriptor = -1;
};

// Calls `call` again for as long as it fails with EINTR (a signal came before it did anything),
// and returns its last result. For the calls that report failure as -1 with errno set.
template <typename Call> auto RetryOnInterrupt(Call call)
{
    for (;;)
    {
        const auto result = call();
        if (result != -1 || errno != EINTR)
        {
            return result;
        }
    }
}

// As RetryOnInterrupt, for the calls that report failure as a null pointer with errno set (and
// the end of a folder's listing as a null pointer with errno left as it was): errno is cleared
// before each call, so that a caller tells the end of a listing from a failure by errno 0.
template <typename Call> auto RetryNullOnInterrupt(Call call)
{
    for (;;)
    {
        errno = 0;
        const auto result = call();
        if (result != nullptr || errno != EINTR)
        {
            return result;
        }
    }
}

// Writes all `size` bytes, going on after interruptions and partial writes. False on an error,
// with errno telling it; a file that takes no more bytes is ENOSPC.
bool WriteAll(int descriptor, const void* bytes, std::size_t size);

// Waits until `descriptor` can be read or `deadline` passes, going on after interruptions with
// the time that is left. poll's result: 1 readable (or ended), 0 timed out, -1 an error.
int WaitReadable(int descriptor, std::chrono::steady_clock::time_point deadline);

} // namespace Platform
