// The typed face of the configuration store: the stored text of every value type and the rules
// by which a text is read back.

#include "Platform/Text.h"
#include "Platform/Utf16.h"
#include "SystemControl/Framework/CConfiguration.h"

#include <charconv>
#include <locale>
#include <sstream>
#include <string_view>

namespace Common::SystemControl::Framework
{
namespace
{

constexpr wchar_t kQuote = L'"';

// std::to_chars writes the decimal digits without any locale. 24 chars hold the longest 64-bit
// text, "-9223372036854775808", which is 20 chars. Every char is ASCII, so widening char by char
// gives the same text; for example, -42 becomes L"-42".
template <typename Number> std::wstring IntegerText(Number value)
{
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    return std::wstring(buffer, result.ptr);
}

// The C library's %.<precision>g conversion in the classic locale.
std::wstring GeneralText(double value, int precision)
{
    char buffer[64];
    // The general form keeps at most `precision` significant digits and drops trailing zeros, so
    // 1.0 gives "1" and 0.1 at precision 17 gives "0.10000000000000001"; 64 chars hold any such
    // text.
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value,
                                      std::chars_format::general, precision);
    return std::wstring(buffer, result.ptr);
}

// Formatted input of one number from a wide stream in the classic locale: leading white space
// skipped, the longest prefix that continues a number taken, the rest ignored; fails when no
// number could be taken or it lies outside the type's range.
template <typename Number> bool ReadNumber(const std::wstring& text, Number& value)
{
    // The stream reads a copy of the text; for example, L" 42x" reads 42, while L"" or L"x" fails.
    std::wistringstream in(text);
    in.imbue(std::locale::classic());
    Number read{};
    in >> read;
    // `value` is written only after a good read, so a failed read leaves the caller's value as it
    // was.
    if (in.fail())
    {
        return false;
    }
    value = read;
    return true;
}

// One element of a list, in its element text and back.
std::wstring ElementText(const std::wstring& value)
{
    // A string element has its quotes doubled here, and ListText doubles them once more, so one
    // unescaping of the whole stored list still leaves the element's own quotes doubled inside its
    // token.
    return CConfiguration::EscapeQuotes(value);
}
// These are the two words that ParseBool accepts, so a bool written here reads back.
std::wstring ElementText(bool value)
{
    return value ? L"true" : L"false";
}
template <typename Number> std::wstring ElementText(Number value)
{
    return CConfiguration::ToText(value);
}

bool ReadElement(const std::wstring& token, std::wstring& value)
{
    // UnescapeQuotes exactly undoes EscapeQuotes, so a string stored through SetValue reads back
    // unchanged; this overload never fails.
    value = CConfiguration::UnescapeQuotes(token);
    return true;
}
bool ReadElement(const std::wstring& token, bool& value)
{
    return CConfiguration::ParseBool(token, value);
}
template <typename Number> bool ReadElement(const std::wstring& token, Number& value)
{
    return CConfiguration::FromText(token, value);
}

// Each element is wrapped in doubled quotes and its element text is escaped again; for example,
// the numbers 1 and 2 give [""1"", ""2""], the string a"b gives [""a""""b""], and an empty list
// gives [].
template <typename Element> std::wstring ListText(const std::list<Element>& list)
{
    std::wstring text = L"[";
    bool first = true;
    for (const Element& element : list)
    {
        if (!first)
        {
            text += L", ";
        }
        first = false;
        text += L"\"\"";
        text += CConfiguration::EscapeQuotes(ElementText(element));
        text += L"\"\"";
    }
    text += L"]";
    return text;
}

// Every quoted token of the text, with its doubled quotes undone once; anything between the
// tokens is ignored. An element that does not convert is skipped; a token without its closing
// quote ends the list.
template <typename Element> std::list<Element> ReadList(const std::wstring& stored)
{
    // Unescaping the whole stored text first turns the doubled wrapping into plain quoted tokens,
    // e.g. [""a""""b""] into ["a""b"]; ParseValueTokenAt then takes a""b and ReadElement unescapes
    // it to a"b.
    const std::wstring work = CConfiguration::UnescapeQuotes(stored);
    std::list<Element> list;
    std::size_t position = 0;
    std::wstring token;
    // Each search puts position on a quote, so ParseValueTokenAt never takes its bracket branch
    // here; it steps over that quote and returns position just past the closing one. Text without
    // quotes, such as [] or a plain 5, yields an empty list.
    while ((position = work.find(kQuote, position)) != std::wstring::npos &&
           CConfiguration::ParseValueTokenAt(work, position, token))
    {
        Element element{};
        if (ReadElement(token, element))
        {
            list.push_back(std::move(element));
        }
    }
    return list;
}

template <typename Value>
Value GetSingle(const CConfiguration& configuration, const std::wstring& key,
                const Value& defaultValue)
{
    std::wstring stored;
    Value value{};
    // A single value is stored without list quoting, so the stored text goes straight to
    // ReadElement; a missing key or a text that does not convert (for example, L"yes" for a bool)
    // gives the default.
    if (configuration.GetRawValue(key, stored) && ReadElement(stored, value))
    {
        return value;
    }
    return defaultValue;
}

template <typename Element>
std::list<Element> GetList(const CConfiguration& configuration, const std::wstring& key,
                           const std::list<Element>& defaultValue)
{
    std::wstring stored;
    // A present key always yields the parsed list, even an empty one, so the default comes back
    // only for a missing key.
    if (!configuration.GetRawValue(key, stored))
    {
        return defaultValue;
    }
    return ReadList<Element>(stored);
}

// Gives 0 to 15 for one hexadecimal digit of either case, and -1 for any other char.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// One pair of characters read as a hexadecimal integer by formatted stream input (white space,
// a sign and trailing characters allowed); two plain hexadecimal digits take the short way.
bool ReadHexPair(const char* pair, unsigned char& byte)
{
    const int high = HexDigit(pair[0]);
    const int low = HexDigit(pair[1]);
    if (high >= 0 && low >= 0)
    {
        byte = static_cast<unsigned char>(high * 16 + low);
        return true;
    }
    std::istringstream in(std::string(pair, 2));
    in.imbue(std::locale::classic());
    int value = 0;
    in >> std::hex >> value;
    if (in.fail())
    {
        return false;
    }
    // Only the low eight bits of the integer that was read are kept.
    byte = static_cast<unsigned char>(value & 0xFF);
    return true;
}

} // namespace

// Each quote is doubled and every other unit is copied as it is; for example, a"b becomes a""b,
// and UnescapeQuotes is the exact inverse.
std::wstring CConfiguration::EscapeQuotes(const std::wstring& text)
{
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text)
    {
        escaped.push_back(c);
        if (c == kQuote)
        {
            escaped.push_back(kQuote);
        }
    }
    return escaped;
}

// Scanning left to right, each pair of quotes collapses to one and a lone quote is kept; for
// example, three quotes become two, because the first pair collapses and the last quote stays.
std::wstring CConfiguration::UnescapeQuotes(const std::wstring& text)
{
    std::wstring unescaped;
    unescaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        unescaped.push_back(text[i]);
        if (text[i] == kQuote && i + 1 < text.size() && text[i + 1] == kQuote)
        {
            ++i;
        }
    }
    return unescaped;
}

bool CConfiguration::ParseValueToken(const std::wstring& text, std::size_t& position,
                                     std::wstring& token)
{
    // The unit position is turned into a character index for ParseValueTokenAt, and the resulting
    // index is turned back into units, so the caller counts in UTF-16 units both on the way in and
    // on the way out.
    std::size_t index = Platform::CharactersInUtf16Units(text, position);
    const bool read = ParseValueTokenAt(text, index, token);
    position = Platform::Utf16Length(std::wstring_view(text).substr(0, index));
    return read;
}

bool CConfiguration::ParseValueTokenAt(const std::wstring& text, std::size_t& index,
                                       std::wstring& token)
{
    token.clear();
    // An index past the end is clamped to the end, where no token is found and false is returned.
    std::size_t s = std::min(index, text.size());
    // A [ with a later ] makes the whole bracketed text, brackets included, the token; without a
    // ], the text is read as a quoted token instead.
    if (s < text.size() && text[s] == L'[')
    {
        const std::size_t close = text.find(L']', s + 1);
        if (close != std::wstring::npos)
        {
            token.assign(text, s, close - s + 1);
            index = close + 1;
            return true;
        }
    }
    // An opening quote is skipped; without one, the token runs from the start index up to the
    // first lone quote.
    if (s < text.size() && text[s] == kQuote)
    {
        ++s;
    }
    for (std::size_t i = s; i < text.size();)
    {
        const std::size_t quote = text.find(kQuote, i);
        if (quote == std::wstring::npos)
        {
            break;
        }
        // A doubled quote belongs to the token and stays doubled; for example, "ab""c" x read from
        // index 0 gives ab""c and leaves index at 7, just past the closing quote.
        if (quote + 1 < text.size() && text[quote + 1] == kQuote)
        {
            i = quote + 2;
            continue;
        }
        token.assign(text, s, quote - s);
        index = quote + 1;
        return true;
    }
    // With no closing quote, the token stays empty.
    index = text.size();
    return false;
}

std::wstring CConfiguration::ToText(std::int64_t value)
{
    return IntegerText(value);
}

std::wstring CConfiguration::ToText(int value)
{
    return IntegerText(value);
}

std::wstring CConfiguration::ToText(short value)
{
    return IntegerText(value);
}

std::wstring CConfiguration::ToText(double value)
{
    // Seventeen significant digits are enough for any double to read back as the same value.
    return GeneralText(value, 17);
}

std::wstring CConfiguration::ToText(float value)
{
    return GeneralText(static_cast<double>(value), 8);
}

bool CConfiguration::FromText(const std::wstring& text, int& value)
{
    return ReadNumber(text, value);
}

bool CConfiguration::FromText(const std::wstring& text, short& value)
{
    return ReadNumber(text, value);
}

bool CConfiguration::FromText(const std::wstring& text, std::int64_t& value)
{
    return ReadNumber(text, value);
}

bool CConfiguration::FromText(const std::wstring& text, double& value)
{
    return ReadNumber(text, value);
}

bool CConfiguration::FromText(const std::wstring& text, float& value)
{
    return ReadNumber(text, value);
}

bool CConfiguration::ParseBool(const std::wstring& text, bool& value)
{
    // Only the exact lowercase words match; True, 1 or added spaces fail and leave `value`
    // unchanged.
    if (text == L"true")
    {
        value = true;
        return true;
    }
    if (text == L"false")
    {
        value = false;
        return true;
    }
    return false;
}

std::string CConfiguration::BytesToHex(const std::string& bytes)
{
    // The cast to unsigned char keeps bytes at 0x80 and above in 0 to 255 even where char is
    // signed, so both lookups index 0 to 15; for example, the bytes 0x01 0xAB give "01ab".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

bool CConfiguration::HexToBytes(const std::string& text, std::string& bytes)
{
    // An odd length is refused before any pair is read. A failing pair returns false with the
    // bytes read so far left in `bytes`. Empty text gives empty bytes and true.
    bytes.clear();
    if (text.size() % 2 != 0)
    {
        return false;
    }
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        unsigned char byte = 0;
        if (!ReadHexPair(text.data() + i, byte))
        {
            return false;
        }
        bytes.push_back(static_cast<char>(byte));
    }
    return true;
}

// Setters

bool CConfiguration::SetValue(const std::wstring& key, const std::list<std::wstring>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::list<short>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::list<bool>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::list<std::int64_t>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::list<int>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::list<float>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::list<double>& value)
{
    return SetRawValue(key, ListText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, short value)
{
    return SetRawValue(key, ToText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, bool value)
{
    // The value is stored as the bare word true or false, which is the form ParseBool reads back.
    return SetRawValue(key, ElementText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, std::int64_t value)
{
    return SetRawValue(key, ToText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, int value)
{
    return SetRawValue(key, ToText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, float value)
{
    return SetRawValue(key, ToText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, double value)
{
    return SetRawValue(key, ToText(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const wchar_t* value)
{
    return SetRawValue(key, EscapeQuotes(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::wstring& value)
{
    return SetRawValue(key, EscapeQuotes(value));
}

bool CConfiguration::SetValue(const std::wstring& key, const std::string& value)
{
    // Bytes are stored as lowercase hex text, two characters per byte, so any byte value fits in
    // the wide text store.
    return SetRawValue(key, Platform::WidenString(BytesToHex(value)));
}

// Getters

std::string CConfiguration::GetValue(const std::wstring& key, const std::string& defaultValue) const
{
    std::wstring stored;
    std::string bytes;
    // A stored text that is not an even run of hex pairs gives the default; an empty stored text
    // gives an empty byte string, not the default.
    if (GetRawValue(key, stored) && HexToBytes(Platform::NarrowString(stored), bytes))
    {
        return bytes;
    }
    return defaultValue;
}

bool CConfiguration::GetValue(const std::wstring& key, bool defaultValue) const
{
    return GetSingle(*this, key, defaultValue);
}

int CConfiguration::GetValue(const std::wstring& key, int defaultValue) const
{
    // A stored 3.7 reads as 3, because number input stops at the first char that cannot continue
    // an int.
    return GetSingle(*this, key, defaultValue);
}

std::int64_t CConfiguration::GetValue(const std::wstring& key, std::int64_t defaultValue) const
{
    return GetSingle(*this, key, defaultValue);
}

float CConfiguration::GetValue(const std::wstring& key, float defaultValue) const
{
    return GetSingle(*this, key, defaultValue);
}

double CConfiguration::GetValue(const std::wstring& key, double defaultValue) const
{
    return GetSingle(*this, key, defaultValue);
}

short CConfiguration::GetValue(const std::wstring& key, short defaultValue) const
{
    // A stored 70000 is outside the range of short, so the read fails and the default comes back.
    return GetSingle(*this, key, defaultValue);
}

std::wstring CConfiguration::GetValue(const std::wstring& key,
                                      const std::wstring& defaultValue) const
{
    // Any stored text, even a list's text, converts to a string, so the default comes back only
    // for a missing key.
    return GetSingle(*this, key, defaultValue);
}

std::list<std::wstring> CConfiguration::GetValue(const std::wstring& key,
                                                 const std::list<std::wstring>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

std::list<short> CConfiguration::GetValue(const std::wstring& key,
                                          const std::list<short>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

std::list<bool> CConfiguration::GetValue(const std::wstring& key,
                                         const std::list<bool>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

std::list<std::int64_t> CConfiguration::GetValue(const std::wstring& key,
                                                 const std::list<std::int64_t>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

std::list<int> CConfiguration::GetValue(const std::wstring& key,
                                        const std::list<int>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

std::list<float> CConfiguration::GetValue(const std::wstring& key,
                                          const std::list<float>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

std::list<double> CConfiguration::GetValue(const std::wstring& key,
                                           const std::list<double>& defaultValue) const
{
    return GetList(*this, key, defaultValue);
}

} // namespace Common::SystemControl::Framework
