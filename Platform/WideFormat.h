#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Platform
{

// A printf format for wide text, read with the rules of the Windows C runtime's wide printf:
// %s and %c take a wide string and a wide character, %hs, %S, %hc and %C a narrow one, %ls and
// %lc a wide one; every other conversion (%d an int, %u, %x, %f, ...) is the standard one. The
// output is counted first, so that the caller can allocate exactly what it needs.
class WideFormat
{
public:
    // Throws std::bad_alloc when the format cannot be copied.
    explicit WideFormat(const wchar_t* format);

    // The number of wide characters that the format produces with `args`, without the
    // terminator; -1 when the C library rejects the format or an argument. Consumes `args`.
    int Count(va_list args) const;
    // Writes the text and a terminator into `buffer` of `size` characters; the number of
    // characters written without the terminator, or -1 when they do not fit or are rejected.
    // Consumes `args`.
    int Write(wchar_t* buffer, std::size_t size, va_list args) const;

private:
    std::wstring m_format; // the same format, in the C library's own rules
};

} // namespace Platform
