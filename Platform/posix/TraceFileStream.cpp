#include "Platform/TraceFileStream.h"

#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// The byte that stands for a character that has none in the 8-bit file.
constexpr char kNoByte = '?';

} // namespace

struct TraceFileStream::Buffer::State
{
    FileDescriptor file;
};

// Without a file there is no put area, so every write reaches overflow and fails there.
TraceFileStream::Buffer::Buffer() = default;

TraceFileStream::Buffer::~Buffer()
{
    Close();
}

bool TraceFileStream::Buffer::Open(const std::wstring& path)
{
    if (IsOpen())
    {
        return false;
    }
    // Made before the file is opened, which creates or empties it.
    auto opened = std::make_unique<State>();
    // No lock is taken, so every other reader and writer keeps its access to the file.
    const std::string native = NativePath(path);
    opened->file = FileDescriptor(RetryOnInterrupt(
        [&] { return ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!opened->file.IsOpen())
    {
        return false;
    }
    m_state = std::move(opened);
    setp(m_pending, m_pending + kPendingSize);
    return true;
}

bool TraceFileStream::Buffer::Close()
{
    if (!IsOpen())
    {
        return true;
    }
    const bool written = WritePending();
    const bool closed = m_state->file.Close();
    m_state.reset();
    setp(nullptr, nullptr);
    return written && closed;
}

TraceFileStream::Buffer::int_type TraceFileStream::Buffer::overflow(int_type c)
{
    if (!WritePending())
    {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof()))
    {
        return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int TraceFileStream::Buffer::sync()
{
    return WritePending() ? 0 : -1;
}

bool TraceFileStream::Buffer::WritePending()
{
    if (!IsOpen())
    {
        return false;
    }
    char bytes[2 * kPendingSize]; // a line end takes two bytes
    std::size_t size = 0;
    for (const wchar_t* c = pbase(); c != pptr(); ++c)
    {
        const auto value = static_cast<std::make_unsigned_t<wchar_t>>(*c);
        if (value == L'\n')
        {
            bytes[size++] = '\r';
            bytes[size++] = '\n';
        }
        else
        {
            bytes[size++] = value <= 0xFF ? static_cast<char>(value) : kNoByte;
        }
    }
    setp(m_pending, m_pending + kPendingSize);
    return WriteAll(m_state->file.Get(), bytes, size);
}

TraceFileStream::TraceFileStream() : std::wostream(nullptr)
{
    rdbuf(&m_buffer);
}

TraceFileStream::~TraceFileStream() = default;

bool TraceFileStream::Open(const std::wstring& path)
{
    if (!m_buffer.Open(path))
    {
        return false;
    }
    clear();
    return true;
}

bool TraceFileStream::IsOpen() const
{
    return m_buffer.IsOpen();
}

bool TraceFileStream::Close()
{
    return m_buffer.Close();
}

} // namespace Platform
