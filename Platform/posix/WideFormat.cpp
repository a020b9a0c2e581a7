#include "Platform/WideFormat.h"

#include "Platform/Text.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace Platform
{
namespace
{

bool IsOneOf(wchar_t c, const wchar_t* set)
{
    return c != L'\0' && std::wcschr(set, c) != nullptr;
}

// What one conversion takes from the arguments.
enum class Argument
{
    None, // %%
    Int,
    Long,
    LongLong,
    IntMax,
    Size,
    PtrDiff,
    Double,
    LongDouble,
    Pointer,
    WideString,
    NarrowString,
    WideCharacter,
    NarrowCharacter,
};

// One conversion, rewritten for the C library: glibc's wide printf reads %s and %c as narrow
// and %ls and %lc as wide, so every string and character conversion is given to it as %ls or
// %lc, a narrow argument widened first.
struct Conversion
{
    std::wstring spec; // "%", flags, width, precision, length and the conversion letter
    int stars = 0;     // how many of width and precision are "*" (int arguments first)
    bool starPrecision = false;
    int precision = -1; // a precision written in digits; -1 for none
    Argument argument = Argument::None;
};

// The argument that an integer conversion with `length` takes; false for an unknown length.
bool IntegerArgument(const std::wstring& length, Argument& argument)
{
    if (length.empty() || length == L"h" || length == L"hh")
    {
        argument = Argument::Int;
    }
    else if (length == L"l")
    {
        argument = Argument::Long;
    }
    else if (length == L"ll" || length == L"q" || length == L"L")
    {
        argument = Argument::LongLong;
    }
    else if (length == L"j")
    {
        argument = Argument::IntMax;
    }
    else if (length == L"z")
    {
        argument = Argument::Size;
    }
    else if (length == L"t")
    {
        argument = Argument::PtrDiff;
    }
    else
    {
        return false;
    }
    return true;
}

// Reads the conversion that begins after a "%" at `p` and moves `p` past it. False when the
// conversion is not known.
bool ReadConversion(const wchar_t*& p, Conversion& conversion)
{
    conversion = Conversion();
    conversion.spec = L"%";
    while (IsOneOf(*p, L"-+ #0'"))
    {
        conversion.spec += *p++;
    }
    for (int part = 0; part < 2; ++part) // width, then precision after a "."
    {
        if (part == 1)
        {
            if (*p != L'.')
            {
                break;
            }
            conversion.spec += *p++;
        }
        if (*p == L'*')
        {
            conversion.spec += *p++;
            ++conversion.stars;
            conversion.starPrecision = part == 1;
            continue;
        }
        const std::size_t digits = conversion.spec.size();
        while (*p >= L'0' && *p <= L'9')
        {
            conversion.spec += *p++;
        }
        if (*p == L'$')
        {
            return false;
        }
        if (part == 1)
        {
            conversion.precision = static_cast<int>(
                std::wcstol(conversion.spec.c_str() + digits, nullptr, 10) & INT_MAX);
        }
    }
    std::wstring length;
    while (IsOneOf(*p, L"hlLqjzt"))
    {
        length += *p++;
    }
    const wchar_t letter = *p;
    if (letter == L'\0')
    {
        return false;
    }
    ++p;
    if (IsOneOf(letter, L"scSC"))
    {
        const bool upper = letter == L'S' || letter == L'C';
        bool narrow = false;
        if (length == L"h" || (length.empty() && upper))
        {
            narrow = true;
        }
        else if (!(length == L"l" || (length.empty() && !upper)))
        {
            return false;
        }
        const bool string = letter == L's' || letter == L'S';
        conversion.argument = string
                                  ? (narrow ? Argument::NarrowString : Argument::WideString)
                                  : (narrow ? Argument::NarrowCharacter : Argument::WideCharacter);
        conversion.spec += string ? L"ls" : L"lc";
        return true;
    }
    if (letter == L'%')
    {
        conversion.argument = Argument::None;
    }
    else if (IsOneOf(letter, L"diuoxX"))
    {
        if (!IntegerArgument(length, conversion.argument))
        {
            return false;
        }
    }
    else if (IsOneOf(letter, L"eEfFgGaA"))
    {
        if (!length.empty() && length != L"l" && length != L"L")
        {
            return false;
        }
        conversion.argument = length == L"L" ? Argument::LongDouble : Argument::Double;
    }
    else if (letter == L'p' && length.empty())
    {
        conversion.argument = Argument::Pointer;
    }
    else
    {
        return false; // %n and every letter that the rule does not know
    }
    conversion.spec += length;
    conversion.spec += letter;
    return true;
}

// The va_list of the caller, passed on by reference so that every conversion takes its
// arguments from where the one before left off.
struct Arguments
{
    va_list list;
};

// Writes one conversion with its value, after the "*" arguments it took.
template <typename Value>
bool Put(std::FILE* sink, const Conversion& conversion, const int (&stars)[2], Value value)
{
    const wchar_t* spec = conversion.spec.c_str();
    switch (conversion.stars)
    {
    case 0:
        return std::fwprintf(sink, spec, value) >= 0;
    case 1:
        return std::fwprintf(sink, spec, stars[0], value) >= 0;
    default:
        return std::fwprintf(sink, spec, stars[0], stars[1], value) >= 0;
    }
}

bool PutConversion(std::FILE* sink, const Conversion& conversion, Arguments& args)
{
    int stars[2] = {0, 0};
    for (int i = 0; i < conversion.stars; ++i)
    {
        stars[i] = va_arg(args.list, int);
    }
    switch (conversion.argument)
    {
    case Argument::None:
        return std::fputwc(L'%', sink) != WEOF;
    case Argument::Int:
        return Put(sink, conversion, stars, va_arg(args.list, int));
    case Argument::Long:
        return Put(sink, conversion, stars, va_arg(args.list, long));
    case Argument::LongLong:
        return Put(sink, conversion, stars, va_arg(args.list, long long));
    case Argument::IntMax:
        return Put(sink, conversion, stars, va_arg(args.list, std::intmax_t));
    case Argument::Size:
        return Put(sink, conversion, stars, va_arg(args.list, std::size_t));
    case Argument::PtrDiff:
        return Put(sink, conversion, stars, va_arg(args.list, std::ptrdiff_t));
    case Argument::Double:
        return Put(sink, conversion, stars, va_arg(args.list, double));
    case Argument::LongDouble:
        return Put(sink, conversion, stars, va_arg(args.list, long double));
    case Argument::Pointer:
        return Put(sink, conversion, stars, va_arg(args.list, void*));
    case Argument::WideString:
        return Put(sink, conversion, stars, va_arg(args.list, const wchar_t*));
    case Argument::NarrowString:
    {
        const char* narrow = va_arg(args.list, const char*);
        if (narrow == nullptr)
        {
            return Put(sink, conversion, stars, static_cast<const wchar_t*>(nullptr));
        }
        // With a precision the text need not end within it, so nothing after it is read.
        const int precision =
            conversion.starPrecision ? stars[conversion.stars - 1] : conversion.precision;
        const std::size_t length = precision >= 0
                                       ? strnlen(narrow, static_cast<std::size_t>(precision))
                                       : std::strlen(narrow);
        return Put(sink, conversion, stars, WidenString(std::string(narrow, length)).c_str());
    }
    case Argument::WideCharacter:
        return Put(sink, conversion, stars, va_arg(args.list, wint_t));
    case Argument::NarrowCharacter:
        return Put(sink, conversion, stars,
                   static_cast<wint_t>(static_cast<unsigned char>(va_arg(args.list, int))));
    }
    return false;
}

// The text that a format makes, in memory of the C library's own.
struct MadeText
{
    MadeText() = default;
    ~MadeText() { std::free(data); }
    MadeText(const MadeText&) = delete;
    MadeText& operator=(const MadeText&) = delete;

    wchar_t* data = nullptr;
    std::size_t size = 0;
};

// False when the format is rejected or memory runs out.
bool MakeText(const std::wstring& format, va_list args, MadeText& text)
{
    // glibc's vswprintf cannot count (it fails on a short buffer, as it does on a rejected
    // argument), so the text is made in a growing memory stream.
    std::FILE* sink = open_wmemstream(&text.data, &text.size);
    if (sink == nullptr)
    {
        return false;
    }
    Arguments arguments;
    va_copy(arguments.list, args);
    bool made = true;
    Conversion conversion;
    for (const wchar_t* p = format.c_str(); made && *p != L'\0';)
    {
        if (*p != L'%')
        {
            made = std::fputwc(*p++, sink) != WEOF;
            continue;
        }
        ++p;
        made = ReadConversion(p, conversion) && PutConversion(sink, conversion, arguments);
    }
    va_end(arguments.list);
    return std::fclose(sink) == 0 && made && text.size <= static_cast<std::size_t>(INT_MAX);
}

} // namespace

WideFormat::WideFormat(const wchar_t* format) : m_format(format)
{
}

int WideFormat::Count(va_list args) const
{
    MadeText text;
    return MakeText(m_format, args, text) ? static_cast<int>(text.size) : -1;
}

int WideFormat::Write(wchar_t* buffer, std::size_t size, va_list args) const
{
    MadeText text;
    if (!MakeText(m_format, args, text) || text.size >= size)
    {
        return -1;
    }
    std::wmemcpy(buffer, text.data, text.size);
    buffer[text.size] = L'\0';
    return static_cast<int>(text.size);
}

} // namespace Platform
