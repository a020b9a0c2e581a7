#include "Platform/Text.h"

#include "Platform/Utf16.h"

#include <utf8.h>

namespace Platform
{
namespace
{

constexpr char32_t kReplacementCharacter = 0xFFFD;
// A byte of a malformed sequence in a path stands for itself as this character plus the byte.
constexpr char32_t kEscapedByteBase = 0xDC00;
constexpr char32_t kLowestEscapedByte = kEscapedByteBase + 0x80;
constexpr char32_t kHighestEscapedByte = kEscapedByteBase + 0xFF;

constexpr char32_t kLeadSurrogateFirst = 0xD800;
constexpr char32_t kTrailSurrogateFirst = 0xDC00;
constexpr char32_t kTrailSurrogateLast = 0xDFFF;

bool IsLeadSurrogate(char32_t unit)
{
    return unit >= kLeadSurrogateFirst && unit < kTrailSurrogateFirst;
}

bool IsTrailSurrogate(char32_t unit)
{
    return unit >= kTrailSurrogateFirst && unit <= kTrailSurrogateLast;
}

bool IsScalarValue(wchar_t c)
{
    const auto value = static_cast<std::make_unsigned_t<wchar_t>>(c);
    return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// Where the malformed UTF-8 sequence that begins at `start` ends; one U+FFFD stands for it. A
// byte that cannot begin a sequence (a continuation byte, or one above 0xF7) stands alone; one
// that can takes the continuation bytes after it along, wherever the sequence broke.
std::string_view::const_iterator EndOfMalformedSequence(std::string_view::const_iterator start,
                                                        std::string_view::const_iterator end)
{
    const auto lead = static_cast<unsigned char>(*start++);
    const bool canBegin = lead >= 0xC0 && lead <= 0xF7;
    while (canBegin && start != end && (static_cast<unsigned char>(*start) & 0xC0) == 0x80)
    {
        ++start;
    }
    return start;
}

// The character itself when it is a Unicode scalar value, else U+FFFD.
char32_t WritableCharacter(wchar_t c)
{
    return IsScalarValue(c) ? static_cast<char32_t>(c) : kReplacementCharacter;
}

} // namespace

std::wstring WidenString(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    return wide;
}

std::string NarrowString(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text)
    {
        const Utf16Units utf16 = ToUtf16(c);
        for (std::size_t i = 0; i < utf16.size; ++i)
        {
            narrow.push_back(static_cast<char>(utf16.units[i] & 0xFF));
        }
    }
    return narrow;
}

std::string NarrowStringCLocale(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text)
    {
        const auto value = static_cast<std::make_unsigned_t<wchar_t>>(c);
        if (value == 0)
        {
            break;
        }
        if (value > 0xFF)
        {
            return std::string();
        }
        narrow.push_back(static_cast<char>(value));
    }
    return narrow;
}

std::wstring Utf8ToWide(const std::string& text)
{
    std::vector<std::size_t> replacements;
    return Utf8ToWide(text, replacements);
}

std::wstring Utf8ToWide(std::string_view text, std::vector<std::size_t>& replacements)
{
    std::wstring wide;
    wide.reserve(text.size());
    replacements.clear();
    for (auto start = text.begin();;)
    {
        const auto malformed = utf8::find_invalid(start, text.end());
        utf8::unchecked::utf8to32(start, malformed, std::back_inserter(wide));
        if (malformed == text.end())
        {
            return wide;
        }
        replacements.push_back(wide.size());
        wide.push_back(static_cast<wchar_t>(kReplacementCharacter));
        start = EndOfMalformedSequence(malformed, text.end());
    }
}

// utfcpp decodes UTF-16 only into UTF-8, and stops with an exception at the first surrogate
// without its partner; a text read leniently needs the characters around it, so the few rules of
// UTF-16 are applied here.
std::wstring Utf16ToWide(std::u16string_view text, std::vector<std::size_t>& replacements)
{
    std::wstring wide;
    wide.reserve(text.size());
    replacements.clear();
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char32_t unit = text[i];
        if (IsLeadSurrogate(unit) && i + 1 < text.size() && IsTrailSurrogate(text[i + 1]))
        {
            const char32_t trail = text[++i];
            wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - kLeadSurrogateFirst) << 10) +
                                                (trail - kTrailSurrogateFirst)));
        }
        else if (IsLeadSurrogate(unit) || IsTrailSurrogate(unit))
        {
            replacements.push_back(wide.size());
            wide.push_back(static_cast<wchar_t>(kReplacementCharacter));
        }
        else
        {
            wide.push_back(static_cast<wchar_t>(unit));
        }
    }
    return wide;
}

void AppendUtf8(std::string& utf8, const std::wstring& text, bool crlf)
{
    auto out = std::back_inserter(utf8);
    for (const wchar_t c : text)
    {
        if (static_cast<std::make_unsigned_t<wchar_t>>(c) < 0x80)
        {
            if (crlf && c == L'\n')
            {
                utf8.push_back('\r');
            }
            utf8.push_back(static_cast<char>(c));
        }
        else
        {
            out = utf8::unchecked::append(WritableCharacter(c), out);
        }
    }
}

std::string WideToUtf8(const std::wstring& text)
{
    std::string utf8;
    utf8.reserve(text.size());
    AppendUtf8(utf8, text, /*crlf=*/false);
    return utf8;
}

std::wstring WidePath(const std::string& native)
{
    std::wstring wide;
    wide.reserve(native.size());
    for (auto start = native.begin(); start != native.end();)
    {
        // Only the first byte of a malformed sequence is taken as it is: the bytes after it may
        // begin a valid one.
        const auto malformed = utf8::find_invalid(start, native.end());
        utf8::unchecked::utf8to32(start, malformed, std::back_inserter(wide));
        if (malformed == native.end())
        {
            break;
        }
        wide.push_back(
            static_cast<wchar_t>(kEscapedByteBase + static_cast<unsigned char>(*malformed)));
        start = malformed + 1;
    }
    return wide;
}

std::string NativePath(const std::wstring& path)
{
    std::string native;
    native.reserve(path.size());
    auto out = std::back_inserter(native);
    for (const wchar_t c : path)
    {
        const auto value = static_cast<std::make_unsigned_t<wchar_t>>(c);
        if (value >= kLowestEscapedByte && value <= kHighestEscapedByte)
        {
            native.push_back(static_cast<char>(value - kEscapedByteBase));
        }
        else
        {
            out = utf8::unchecked::append(WritableCharacter(c), out);
        }
    }
    return native;
}

} // namespace Platform
