/*
 * Reads a whole file's bytes, chooses UTF-16 or UTF-8 from the leading byte-order mark, and
 * decodes them into wide text while noting where each U+FFFD stands. It then turns CR LF into LF
 * and moves those positions along with the characters. Writing reverses this: the UTF-8 mark comes
 * first, then the text with LF expanded to CR LF, and the bytes go to ReplaceFileContents.
 */
#include "Platform/TextFile.h"

#include "Platform/FileReplacement.h"
#include "Platform/FileSystem.h"
#include "Platform/Text.h"

#include <string_view>

namespace Platform
{
namespace
{

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// The minus one drops the string literal's terminator, so the UTF-8 mark is 3 bytes; the same
// holds for the 2-byte UTF-16 marks below.
constexpr std::size_t kByteOrderMarkSize = sizeof(kByteOrderMark) - 1;
constexpr char kUtf16LittleEndianMark[] = "\xFF\xFE";
constexpr char kUtf16BigEndianMark[] = "\xFE\xFF";
constexpr std::size_t kUtf16MarkSize = sizeof(kUtf16LittleEndianMark) - 1;

// Drops the CR of every CR LF pair, in place; the positions of the replacements move with the
// characters they point at.
void CrLfToLf(std::wstring& text, std::vector<std::size_t>& replacements)
{
    std::size_t out = 0;
    auto replacement = replacements.begin();
    for (std::size_t in = 0; in < text.size(); ++in)
    {
        // A CR that is alone or ends the text is kept; only the CR directly before an LF goes.
        if (text[in] == L'\r' && in + 1 < text.size() && text[in + 1] == L'\n')
        {
            continue;
        }
        // The replacements are in increasing order, so one iterator walking forward finds each in
        // turn. None sits on a dropped CR, because a U+FFFD is never a CR.
        if (replacement != replacements.end() && *replacement == in)
        {
            *replacement++ = out;
        }
        text[out++] = text[in];
    }
    text.resize(out);
}

bool StartsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

// The UTF-16 text that follows the byte-order mark; an odd byte at the end becomes U+FFFD.
std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian,
                         std::vector<std::size_t>& replacements)
{
    // An odd trailing byte is left out here and added back as U+FFFD below, so 5 bytes give 2
    // units plus one U+FFFD.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // For example, bytes 41 00 give U+0041 little-endian and U+4100 big-endian.
        units[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    std::wstring text = Utf16ToWide(units, replacements);
    if (bytes.size() % 2 != 0)
    {
        // This takes the size before the push, so the position is that of the U+FFFD and stays
        // after every earlier one.
        replacements.push_back(text.size());
        text.push_back(L'\uFFFD');
    }
    return text;
}

// The file's bytes as text, in the encoding its byte-order mark tells.
std::wstring Decode(std::string_view bytes, std::vector<std::size_t>& replacements)
{
    if (StartsWith(bytes, kUtf16LittleEndianMark) || StartsWith(bytes, kUtf16BigEndianMark))
    {
        // Both UTF-16 marks are 2 bytes, so one cut serves either byte order.
        return DecodeUtf16(bytes.substr(kUtf16MarkSize), StartsWith(bytes, kUtf16BigEndianMark),
                           replacements);
    }
    if (StartsWith(bytes, kByteOrderMark))
    {
        bytes.remove_prefix(kByteOrderMarkSize);
    }
    return Utf8ToWide(bytes, replacements);
}

} // namespace

TextFileRead ReadTextFile(const std::wstring& path, std::wstring& text,
                          std::vector<std::size_t>& replacements)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
    {
        return TextFileRead::Failed;
    }
    // This starts empty, so the result holds only this file's positions; the caller's outputs are
    // assigned only once decoding is done.
    std::vector<std::size_t> replaced;
    std::wstring wide = Decode(bytes, replaced);
    CrLfToLf(wide, replaced);
    text = std::move(wide);
    replacements = std::move(replaced);
    return replacements.empty() ? TextFileRead::Exact : TextFileRead::Repaired;
}

bool WriteUtf8TextFile(const std::wstring& path, const std::wstring& text)
{
    std::string bytes(kByteOrderMark);
    // This is an estimate: 1600 characters reserve 3 + 1600 + 100 = 1703 bytes, and the string
    // grows if CR or multibyte forms need more.
    bytes.reserve(kByteOrderMarkSize + text.size() + text.size() / 16);
    AppendUtf8(bytes, text, /*crlf=*/true);
    return ReplaceFileContents(path, bytes.data(), bytes.size(), FileReplacement::kUserFileMode);
}

} // namespace Platform
