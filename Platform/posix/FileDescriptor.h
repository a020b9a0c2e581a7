#pragma once

#include <cstddef>

// The owner of an open file descriptor, and the write loop that every file of the layer uses.
namespace Platform
{

// Closes the descriptor when it goes, unless it was released to a new owner or closed already.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_descriptor; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes it now; false when closing reports an error (a write that did not reach the disk).
    bool Close();

private:
    int m_descriptor;
};

// Writes all `size` bytes, going on after interruptions and partial writes. False on an error,
// and when the file takes no more bytes.
bool WriteAll(int descriptor, const void* bytes, std::size_t size);

} // namespace Platform
