#include "Platform/WideFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace Platform
{
namespace
{

bool IsOneOf(wchar_t c, const wchar_t* set)
{
    return c != L'\0' && std::wcschr(set, c) != nullptr;
}

// glibc's wide printf reads %s and %c as narrow, %ls and %lc as wide. The Windows rule reads
// a bare %s or %c as wide and %hs, %hc, %S and %C as narrow. Flags, width and precision
// stay as they are; every other conversion means the same on both sides.
std::wstring ToLibraryRules(const wchar_t* format)
{
    std::wstring out;
    const wchar_t* p = format;
    while (*p != L'\0')
    {
        out += *p;
        if (*p++ != L'%')
        {
            continue;
        }
        while (IsOneOf(*p, L"-+ #0'"))
        {
            out += *p++;
        }
        while (*p == L'*' || (*p >= L'0' && *p <= L'9'))
        {
            out += *p++;
        }
        if (*p == L'.')
        {
            out += *p++;
            while (*p == L'*' || (*p >= L'0' && *p <= L'9'))
            {
                out += *p++;
            }
        }
        std::wstring length;
        while (IsOneOf(*p, L"hlLqjzt"))
        {
            length += *p++;
        }
        const wchar_t conversion = *p;
        if (IsOneOf(conversion, L"scSC"))
        {
            const bool upper = conversion == L'S' || conversion == L'C';
            const wchar_t lower =
                upper ? static_cast<wchar_t>(conversion + (L'a' - L'A')) : conversion;
            if (length == L"l" || (length.empty() && !upper))
            {
                out += L'l';
                out += lower;
                ++p;
                continue;
            }
            if (length == L"h" || (length.empty() && upper))
            {
                out += lower;
                ++p;
                continue;
            }
        }
        out += length;
        if (conversion != L'\0')
        {
            out += conversion;
            ++p;
        }
    }
    return out;
}

} // namespace

WideFormat::WideFormat(const wchar_t* format) : m_format(ToLibraryRules(format))
{
}

int WideFormat::Count(va_list args) const
{
    // glibc's vswprintf cannot count (it fails on a short buffer, as it does on a rejected
    // argument), so the text is counted by writing it to a growing memory stream.
    wchar_t* data = nullptr;
    std::size_t size = 0;
    std::FILE* sink = open_wmemstream(&data, &size);
    if (sink == nullptr)
    {
        return -1;
    }
    const int count = std::vfwprintf(sink, m_format.c_str(), args);
    std::fclose(sink);
    std::free(data);
    return count;
}

int WideFormat::Write(wchar_t* buffer, std::size_t size, va_list args) const
{
    return std::vswprintf(buffer, size, m_format.c_str(), args);
}

} // namespace Platform
