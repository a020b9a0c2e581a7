#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The one place where 8-bit and wide text meet.
//
// Wide text is std::wstring. The "ANSI code page" of the stored formats is ISO-8859-1, so
// widening maps each byte to the character of the same value and narrowing keeps the low
// byte of each UTF-16 unit (Platform/Utf16.h): stored 8-bit texts round-trip byte for byte.
namespace Platform
{

// Each byte becomes the wide character of the same value (0 to 255).
std::wstring WidenString(const std::string& text);

// Each UTF-16 unit of the text is cut to its low 8 bits, so a character above U+FFFF gives two
// bytes.
std::string NarrowString(const std::wstring& text);

// The C runtime's wide-to-narrow conversion in its default "C" locale: the text up to its first
// zero character, each character up to U+00FF becoming the byte of that value. A text that holds
// any character above U+00FF has no narrow form and converts to an empty text.
std::string NarrowStringCLocale(const std::wstring& text);

// UTF-8 to wide text. Malformed sequences become U+FFFD; never throws for any input.
std::wstring Utf8ToWide(const std::string& text);

// As Utf8ToWide; `replacements` gets the position in the wide text of each U+FFFD put in for a
// malformed sequence, in increasing order. It is empty exactly when the text was UTF-8
// throughout, that is when the wide text is exactly what the bytes say.
std::wstring Utf8ToWide(std::string_view text, std::vector<std::size_t>& replacements);

// UTF-16 units to wide text: a surrogate pair becomes its character, and a surrogate without its
// partner becomes U+FFFD, whose position `replacements` gets, in increasing order. Never throws
// for any input.
std::wstring Utf16ToWide(std::u16string_view text, std::vector<std::size_t>& replacements);

// Wide text to UTF-8. A character that is not a Unicode scalar value (a surrogate or a value
// above U+10FFFF) is written as U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// Appends the UTF-8 form of `text` to `utf8`, as WideToUtf8 does; with `crlf` every LF is
// written as CR LF.
void AppendUtf8(std::string& utf8, const std::wstring& text, bool crlf);

// Names and paths of the file system and the environment are bytes that need not be UTF-8.
// They convert to wide text and back without loss, so that any name that can be listed can be
// opened, copied and compared: valid UTF-8 becomes its characters, and each byte of a malformed
// sequence becomes its own reserved character, U+DC80 to U+DCFF for the bytes 0x80 to 0xFF (a
// lone low surrogate, which no valid UTF-8 holds). Never throws for any input.
std::wstring WidePath(const std::string& native);

// A wide path in the form the operating system's file calls take, the inverse of WidePath: the
// characters as UTF-8, each of U+DC80 to U+DCFF as the byte it stands for, and any other
// character that is not a Unicode scalar value as U+FFFD.
std::string NativePath(const std::wstring& path);

} // namespace Platform
