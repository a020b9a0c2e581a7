#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The UTF-16 units of wide text. Wide text here holds one character per wchar_t (32 bits), while
// the stored forms count, order and narrow text by UTF-16 units: a character above U+FFFF is
// two units there (a surrogate pair). Values that are not Unicode characters (a lone surrogate,
// anything above U+10FFFF) have no faithful UTF-16 form; each is taken as the one unit of its
// low 16 bits.
namespace Platform
{

// The UTF-16 units of one character, `size` of them (1 or 2).
struct Utf16Units
{
    std::size_t size;
    char16_t units[2];
};

inline Utf16Units ToUtf16(wchar_t c)
{
    const auto value = static_cast<std::uint32_t>(c);
    if (value >= 0x10000 && value <= 0x10FFFF)
    {
        const std::uint32_t offset = value - 0x10000;
        return {2,
                {static_cast<char16_t>(0xD800 + (offset >> 10)),
                 static_cast<char16_t>(0xDC00 + (offset & 0x3FF))}};
    }
    return {1, {static_cast<char16_t>(value & 0xFFFF), u'\0'}};
}

// The number of UTF-16 units of the text.
std::size_t Utf16Length(std::wstring_view text);

// How many characters at the start of the text its first `units` UTF-16 units take: a count
// that ends inside a surrogate pair takes the whole character; at most the whole text.
std::size_t CharactersInUtf16Units(std::wstring_view text, std::size_t units);

// Orders wide texts as their UTF-16 units compare, without making the units: the two orders
// differ only where a character above U+FFFF (whose first unit lies in D800-DBFF) meets one of
// U+E000 to U+FFFF. Texts that are not Unicode keep a fixed place, so that two different texts
// never compare equal.
struct Utf16Less
{
    bool operator()(std::wstring_view left, std::wstring_view right) const noexcept
    {
        // Keys are compared on every look-up of the configuration store, so the first
        // difference is looked for sixteen characters at a time, then four, where the processor
        // allows it: one branch for a whole block keeps a look-up as fast as a plain compare.
        const std::size_t common = left.size() < right.size() ? left.size() : right.size();
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= common; i += 16)
        {
            const int equal = EqualMask4(left.data() + i, right.data() + i) |
                              (EqualMask4(left.data() + i + 4, right.data() + i + 4) << 4) |
                              (EqualMask4(left.data() + i + 8, right.data() + i + 8) << 8) |
                              (EqualMask4(left.data() + i + 12, right.data() + i + 12) << 12);
            if (equal != 0xFFFF)
            {
                i += static_cast<std::size_t>(__builtin_ctz(~equal));
                return Rank(left[i]) < Rank(right[i]);
            }
        }
        for (; i + 4 <= common; i += 4)
        {
            const int equal = EqualMask4(left.data() + i, right.data() + i);
            if (equal != 0xF)
            {
                i += static_cast<std::size_t>(__builtin_ctz(~equal));
                return Rank(left[i]) < Rank(right[i]);
            }
        }
#endif
        for (; i < common; ++i)
        {
            if (left[i] != right[i])
            {
                return Rank(left[i]) < Rank(right[i]);
            }
        }
        return left.size() < right.size();
    }

private:
#if defined(__SSE2__)
    // One bit for each of four characters that are equal in both texts.
    static int EqualMask4(const wchar_t* left, const wchar_t* right) noexcept
    {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right));
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(l, r)));
    }
#endif
    static_assert(sizeof(wchar_t) == 4, "wide text holds one character per wchar_t");

    // The place of a character in UTF-16 order: the characters above U+FFFF move in front of
    // U+D800 to U+FFFF, where their first units put them; every other value keeps its place.
    static std::uint32_t Rank(wchar_t c) noexcept
    {
        const auto value = static_cast<std::uint32_t>(c);
        if (value < 0xD800 || value > 0x10FFFF)
        {
            return value;
        }
        return value >= 0x10000 ? value - 0x2800 : value + 0x100000;
    }
};

} // namespace Platform
