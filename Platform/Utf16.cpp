/*
 * Counts the UTF-16 units of wide text, and maps a unit count back to characters, using ToUtf16's
 * size for each character.
 */
#include "Platform/Utf16.h"

namespace Platform
{

std::size_t Utf16Length(std::wstring_view text)
{
    std::size_t units = text.size();
    for (const wchar_t c : text)
    {
        // Each character adds its size minus one, so "a" and U+1F600 give 2 + 1 = 3.
        units += ToUtf16(c).size - 1;
    }
    return units;
}

std::size_t CharactersInUtf16Units(std::wstring_view text, std::size_t units)
{
    std::size_t characters = 0;
    for (std::size_t taken = 0; taken < units && characters < text.size(); ++characters)
    {
        taken += ToUtf16(text[characters]).size;
    }
    return characters;
}

} // namespace Platform
