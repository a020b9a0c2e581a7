#include "Platform/posix/FileDescriptor.h"

#include <cerrno>

#include <unistd.h>

namespace Platform
{

FileDescriptor::~FileDescriptor()
{
    if (m_descriptor >= 0)
    {
        ::close(m_descriptor);
    }
}

int FileDescriptor::Release()
{
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

bool FileDescriptor::Close()
{
    return ::close(Release()) == 0;
}

bool WriteAll(int descriptor, const void* bytes, std::size_t size)
{
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, next, size);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace Platform
