#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Platform
{

// A printf format for wide text, read with the rules of the Windows C runtime's wide printf:
// %s and %c take a wide string and a wide character, %hs, %S, %hc and %C a narrow one, %ls and
// %lc a wide one; every other conversion (%d an int, %u, %x, %f, %p, ...) is the standard one.
// A narrow argument is widened byte for byte (ISO-8859-1, as all 8-bit text here), so every
// byte value shows. The output is counted first, so that the caller can allocate exactly what
// it needs.
//
// A conversion that the rule does not know (an unknown letter, %n, a numbered argument such as
// %1$d, a "%" at the end of the format) rejects the whole format: the arguments that such a
// conversion would take cannot be told, so nothing is read past it.
class WideFormat
{
public:
    // Throws std::bad_alloc when the format cannot be copied.
    explicit WideFormat(const wchar_t* format);

    // The number of wide characters that the format produces with `args`, without the
    // terminator; -1 when the format is rejected or the text cannot be made. `args` is read
    // from a copy and stays as it was.
    int Count(va_list args) const;
    // Writes the text and a terminator into `buffer` of `size` characters; the number of
    // characters written without the terminator, or -1 when they do not fit or the format is
    // rejected. `args` is read from a copy and stays as it was.
    int Write(wchar_t* buffer, std::size_t size, va_list args) const;

private:
    std::wstring m_format;
};

} // namespace Platform
