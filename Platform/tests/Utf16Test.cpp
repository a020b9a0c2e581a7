/*
 * Tests of the wide-character to UTF-16 helpers: converting one character, measuring length and
 * positions in units, and ordering with Utf16Less. Chars builds texts from raw numeric values,
 * including values that are not Unicode, and Units turns a whole text into units through ToUtf16.
 * Each ordering check therefore compares Utf16Less against a plain comparison of those units. The
 * cases cover the surrogate boundary, code points above U+FFFF, lone surrogates and values past
 * U+10FFFF.
 */
#include "Platform/Utf16.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Builds a text from numeric values, one wchar_t per value, so that tests can hold lone surrogates
// and values above U+10FFFF.
std::wstring Chars(std::initializer_list<std::uint32_t> values)
{
    std::wstring text;
    for (const std::uint32_t value : values)
    {
        text.push_back(static_cast<wchar_t>(value));
    }
    return text;
}

// Reference conversion that concatenates the units of each character in order; for example,
// L"a\U0001F600b" gives a, D83D, DE00, b, which is four units.
std::u16string Units(const std::wstring& text)
{
    std::u16string units;
    for (const wchar_t c : text)
    {
        const Platform::Utf16Units u = Platform::ToUtf16(c);
        // Utf16Units has room for two units, and only its first size units are appended.
        units.append(u.units, u.size);
    }
    return units;
}

TEST(Utf16Test, UnitsOfOneCharacter)
{
    struct Case
    {
        std::uint32_t character;
        std::u16string units;
    };
    // Worked pair: 0x1F600 - 0x10000 = 0xF600, whose high 10 bits are 0x3D (0xD800 + 0x3D =
    // 0xD83D) and whose low 10 bits are 0x200 (0xDC00 + 0x200 = 0xDE00).
    const Case cases[] = {
        {0x41, u"A"},
        {0xFFFF, u"\uFFFF"},
        {0x10000, {0xD800, 0xDC00}},
        {0x1F600, {0xD83D, 0xDE00}},
        {0x10FFFF, {0xDBFF, 0xDFFF}},
        {0xD800, {0xD800}},   // a lone surrogate stays one unit
        {0x110000, {0x0000}}, // beyond Unicode: its low 16 bits
        {0xFFFFFFFF, {0xFFFF}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Units(Chars({c.character})), c.units) << std::hex << c.character;
    }
}

TEST(Utf16Test, LengthAndCharactersInUnits)
{
    const std::wstring text = L"a\U0001F600b";
    EXPECT_EQ(Platform::Utf16Length(text), 4u);
    EXPECT_EQ(Platform::Utf16Length(L""), 0u);
    // units -> characters they take
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0}, {1, 1}, {2, 2} /* inside the pair: the whole character */, {3, 2}, {4, 3}, {9, 3},
    };
    // A count past the text's 4 units, such as 9, is capped at its 3 characters.
    for (const auto& [units, characters] : cases)
    {
        EXPECT_EQ(Platform::CharactersInUtf16Units(text, units), characters) << units;
    }
}

TEST(Utf16Test, OrderIsThatOfTheUnits)
{
    // Unit order differs from code point order: high surrogates start at D800, below E000, so
    // U+1F600 (D83D DE00) sorts before U+E000 and U+FFFF.
    const std::vector<std::wstring> texts = {
        L"",
        L"a",
        L"A.B",
        L"A.B.c",
        L"A.b",
        L"\uD7FF",
        L"\uE000",
        L"\uFF21",
        L"\uFFFF",
        L"\U00010000",
        L"\U0001F600",
        L"\U0010FFFF",
        L"x\U0001F600",
        L"x\uFFFF",
        L"a\U0001F600b",
        L"a\U0001F600",
        L"a\U0001F601",
        L"a\uE000b",
    };
    for (const std::wstring& left : texts)
    {
        for (const std::wstring& right : texts)
        {
            // The failure message shows unit counts rather than the texts.
            EXPECT_EQ(Platform::Utf16Less()(left, right), Units(left) < Units(right))
                << Units(left).size() << " " << Units(right).size();
        }
    }
}

// Long texts are compared in blocks: a difference at every place of a block, and after it.
TEST(Utf16Test, OrderOfLongTextsDifferingAtEachPlace)
{
    const Platform::Utf16Less less;
    for (std::size_t length : {5u, 19u, 37u})
    {
        for (std::size_t at = 0; at < length; ++at)
        {
            // pair holds D83D DE00 at position at, and high holds E000 there; since D83D < E000,
            // pair must sort first wherever a block boundary falls.
            std::wstring pair(length, L'k');
            std::wstring high(length, L'k');
            pair[at] = L'\U0001F600';
            high[at] = L'\uE000';
            EXPECT_TRUE(less(pair, high)) << length << " " << at;
            EXPECT_FALSE(less(high, pair)) << length << " " << at;
            // This differs from high only at position at, where 'j' < 'k'.
            const std::wstring lower = high.substr(0, at) + L'j' + high.substr(at + 1);
            EXPECT_TRUE(less(lower, high)) << length << " " << at;
            EXPECT_FALSE(less(high, high)) << length << " " << at;
            // A proper prefix, which is empty when at is 0, sorts before the whole text.
            EXPECT_TRUE(less(high.substr(0, at), high)) << length << " " << at;
        }
    }
}

TEST(Utf16Test, TextsThatAreNotUnicodeNeverCompareEqual)
{
    // Three pairs share their UTF-16 units: D83D DE00 and U+1F600, U+110041 and A, FFFFFFFF and
    // U+FFFF.
    const std::vector<std::wstring> texts = {
        Chars({0xD83D, 0xDE00}), Chars({0x1F600}),    Chars({0xD800}),
        Chars({0xDC00}),         Chars({0xE000}),     Chars({0x110041}),
        Chars({0x41}),           Chars({0xFFFFFFFF}), Chars({0xFFFF}),
    };
    const Platform::Utf16Less less;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        for (std::size_t j = 0; j < texts.size(); ++j)
        {
            // For every distinct pair exactly one direction holds, even for the three pairs with
            // equal units, so equal units alone never make two such texts compare equal; a text
            // against itself gives neither direction.
            EXPECT_EQ(less(texts[i], texts[j]) + less(texts[j], texts[i]), i == j ? 0 : 1)
                << i << " " << j;
        }
    }
}

} // namespace
