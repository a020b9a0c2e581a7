/*
 * Implements a file whose bytes live in one heap buffer, or in a caller's buffer that is only
 * read. Write and SetLength go through Reserve, which grows the buffer through the virtual
 * Reallocate. Reserve refuses any borrowed buffer, so the caller's bytes are never changed. The
 * position may sit past the end: reads there return 0, and a write there zero-fills the gap.
 */
#include "Platform/CMemFile.h"

#include "Platform/CMemoryException.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Platform
{

// Clamping to 1 keeps the rounding division in Reserve from dividing by zero.
CMemFile::CMemFile(unsigned growBytes) : m_growBytes(std::max(growBytes, 1u))
{
}

// The const_cast only fits the member's type. m_borrowed makes Reserve throw before any write or
// resize, so the data is only read.
CMemFile::CMemFile(const std::uint8_t* data, std::size_t size)
    : m_growBytes(1), m_buffer(const_cast<std::uint8_t*>(data)), m_capacity(size), m_length(size),
      m_borrowed(true)
{
}

CMemFile::~CMemFile()
{
    if (!m_borrowed)
    {
        Release(m_buffer, m_capacity);
    }
}

bool CMemFile::Open(const std::wstring&, unsigned, CFileException* error)
{
    if (error != nullptr)
    {
        *error = CFileException(CFileException::genericException);
    }
    return false;
}

std::uint32_t CMemFile::Read(void* buffer, std::uint32_t count)
{
    // The position can pass the length after a Seek, so this is the end-of-file case and not an
    // error.
    if (m_position >= m_length)
    {
        return 0;
    }
    const auto available = static_cast<std::size_t>(m_length - m_position);
    const std::size_t delivered = std::min<std::size_t>(count, available);
    std::memcpy(buffer, m_buffer + m_position, delivered);
    m_position += delivered;
    return static_cast<std::uint32_t>(delivered);
}

void CMemFile::Write(const void* buffer, std::uint32_t count)
{
    if (count == 0)
    {
        return;
    }
    const std::uint64_t end = m_position + count;
    // The sum wraps only when the position is near the top of the 64-bit range, which Seek allows.
    if (end < m_position)
    {
        throw CMemoryException();
    }
    Reserve(end);
    // Example: length 10, position 20, write 5 bytes. Bytes 10 to 19 are zeroed so the gap never
    // shows old buffer content, and the length becomes 25.
    if (m_position > m_length)
    {
        std::memset(m_buffer + m_length, 0, static_cast<std::size_t>(m_position - m_length));
    }
    std::memcpy(m_buffer + m_position, buffer, count);
    m_position = end;
    m_length = std::max(m_length, static_cast<std::size_t>(end));
}

std::uint64_t CMemFile::Seek(std::int64_t offset, SeekPosition from)
{
    std::int64_t base = 0;
    if (from == current)
    {
        base = static_cast<std::int64_t>(m_position);
    }
    else if (from == end)
    {
        base = static_cast<std::int64_t>(m_length);
    }
    // Example: Seek(-5, begin) gives base 0 and a result of -5, which raises badSeek. The second
    // test stops base + offset from overflowing.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
    {
        throw CFileException(CFileException::badSeek);
    }
    m_position = static_cast<std::uint64_t>(base + offset);
    return m_position;
}

std::uint64_t CMemFile::GetLength() const
{
    return m_length;
}

void CMemFile::SetLength(std::uint64_t length)
{
    // Shrinking keeps the capacity and the position, but a borrowed buffer is still refused, even
    // for a shorter length.
    Reserve(length);
    if (length > m_length)
    {
        std::memset(m_buffer + m_length, 0, static_cast<std::size_t>(length - m_length));
    }
    m_length = static_cast<std::size_t>(length);
}

void CMemFile::Flush()
{
}

void CMemFile::Close()
{
    if (!m_borrowed)
    {
        Release(m_buffer, m_capacity);
    }
    // After Close the object owns an empty buffer and can be written again, starting from a fresh
    // allocation.
    m_borrowed = false;
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_position = 0;
}

void CMemFile::Reserve(std::uint64_t size)
{
    if (m_borrowed)
    {
        throw CFileException(CFileException::accessDenied);
    }
    if (size <= m_capacity)
    {
        return;
    }
    // At least double the buffer, so that a file written piece by piece is copied a bounded
    // number of times as it grows, and round up to a whole multiple of the grow step, without
    // going beyond what memory can address.
    const std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max();
    // This check keeps wanted + m_growBytes - 1 below the limit, so the rounding below cannot
    // overflow.
    if (size > limit - m_growBytes)
    {
        throw CMemoryException();
    }
    const std::uint64_t wanted = std::max<std::uint64_t>(
        size, std::min<std::uint64_t>(2 * std::uint64_t{m_capacity}, limit - m_growBytes));
    // Example with grow step 1024: capacity 1024 and size 2000 give wanted 2048 and capacity 2048.
    // Capacity 0 and size 1000 give wanted 1000, rounded up to 1024.
    const std::uint64_t capacity = (wanted + m_growBytes - 1) / m_growBytes * m_growBytes;
    std::uint8_t* grown = Reallocate(m_buffer, m_capacity, static_cast<std::size_t>(capacity));
    // On failure m_buffer and m_capacity are unchanged, so the file keeps its content.
    if (grown == nullptr)
    {
        throw CMemoryException();
    }
    m_buffer = grown;
    m_capacity = static_cast<std::size_t>(capacity);
}

std::uint8_t* CMemFile::Reallocate(std::uint8_t* buffer, std::size_t, std::size_t newSize)
{
    // realloc of null allocates fresh memory. newSize is never 0 here, because Reserve only asks
    // for more than the current capacity.
    return static_cast<std::uint8_t*>(std::realloc(buffer, newSize));
}

void CMemFile::Release(std::uint8_t* buffer, std::size_t)
{
    std::free(buffer);
}

} // namespace Platform
