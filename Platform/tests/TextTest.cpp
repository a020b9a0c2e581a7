/*
 * Checks the text conversions of Platform/Text.h. Byte widening maps each byte to the character of
 * the same value, and narrowing keeps the low byte of each UTF-16 unit. C-locale narrowing gives
 * an empty result when any character lies above U+00FF. UTF-8 and UTF-16 decoding put one U+FFFD,
 * with its position, in place of each bad sequence. The path mapping turns bytes that are no valid
 * UTF-8 into U+DC80 to U+DCFF and back, so that every native path survives the trip through wide
 * text.
 */
#include "Platform/Text.h"

#include <gtest/gtest.h>

namespace
{

TEST(TextTest, WideningKeepsEveryByteValue)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
    {
        bytes.push_back(static_cast<char>(b));
    }
    // Each byte b becomes the wide character b, from 0 up to 255.
    const std::wstring wide = Platform::WidenString(bytes);
    ASSERT_EQ(wide.size(), 256u);
    for (int b = 0; b < 256; ++b)
    {
        EXPECT_EQ(wide[b], static_cast<wchar_t>(b));
    }
    EXPECT_EQ(Platform::NarrowString(wide), bytes);
}

TEST(TextTest, NarrowingKeepsTheLowByteOfEachUtf16Unit)
{
    // U+0141 keeps 0x41 and U+20AC keeps 0xAC, and U+1F600 is split into its two UTF-16 units
    // before each keeps its low byte, giving four bytes in all.
    EXPECT_EQ(Platform::NarrowString(L"A\u0141\u20AC"), std::string("A\x41\xAC"));
    EXPECT_EQ(Platform::NarrowString(L"<\U0001F600>"), std::string("<\x3D\x00>", 4));
    EXPECT_EQ(Platform::NarrowString(L""), "");
}

TEST(TextTest, CLocaleNarrowingEmptiesATextWithACharacterAboveLatin1)
{
    struct Case
    {
        std::wstring wide;
        std::string narrow;
    };
    // A NUL ends the text, so "ab\0cd" gives "ab", and a character above U+00FF after the NUL does
    // not empty the result.
    const Case cases[] = {
        {L"-Xmx256m", "-Xmx256m"},
        {L"caf\u00E9\u00FF", "caf\xE9\xFF"},
        {L"a\u0100", ""},
        {L"\u20AC-Dx=1", ""},
        {std::wstring(L"ab\0cd", 5), "ab"},
        {std::wstring(L"ab\0\u20AC", 4), "ab"},
        {L"", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Platform::NarrowStringCLocale(c.wide), c.narrow);
    }
}

TEST(TextTest, Utf8RoundTripsEveryPlane)
{
    const std::wstring text = L"a\u00E9\u20AC\U0001F600";
    const std::string utf8 = Platform::WideToUtf8(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Platform::Utf8ToWide(utf8), text);
    // The sentinel 0 must be cleared when nothing was replaced.
    std::vector<std::size_t> replacements = {0};
    EXPECT_EQ(Platform::Utf8ToWide(utf8, replacements), text);
    EXPECT_TRUE(replacements.empty());
}

// Each replacement is found where it stands in the wide text.
TEST(TextTest, MalformedUtf8BecomesOneReplacementPerBadSequence)
{
    struct Case
    {
        std::string utf8;
        std::wstring wide;
        std::vector<std::size_t> replacements;
    };
    // In "Z\xFCrich \xE4\xF6\xFC" each lone Latin-1 byte becomes one replacement, at 1, 7, 8 and
    // 9. 0xF8 cannot begin a sequence, so it and each of the continuation bytes after it stand
    // alone, at 0, 1 and 2.
    const Case cases[] = {
        {std::string("a\xFF") + "b", L"a\uFFFDb", {1}},
        {"\xC3", L"\uFFFD", {0}},                         // cut off at the end
        {std::string("\xE2\x82") + "x", L"\uFFFDx", {0}}, // cut off before another character
        {"\xE2\x82\xE2\x82\xAC", L"\uFFFD\u20AC", {0}},   // cut off before another sequence
        {"\xC0\xAF", L"\uFFFD", {0}},                     // overlong
        {"\xE0\x80\x80\x80", L"\uFFFD", {0}},             // overlong, a continuation byte more
        {"\xED\xA0\x80", L"\uFFFD", {0}},                 // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD", {0}},             // above U+10FFFF
        // Bytes that cannot begin a sequence stand alone.
        {"\xC3\xA9\xA9", L"\u00E9\uFFFD", {1}},
        {"\xF8\x80\x80z\xFE", L"\uFFFD\uFFFD\uFFFDz\uFFFD", {0, 1, 2, 4}},
        {"Z\xFCrich \xE4\xF6\xFC", L"Z\uFFFDrich \uFFFD\uFFFD\uFFFD", {1, 7, 8, 9}},
    };
    for (const Case& c : cases)
    {
        // The overload without positions gives the same text.
        EXPECT_EQ(Platform::Utf8ToWide(c.utf8), c.wide);
        std::vector<std::size_t> replacements = {99};
        EXPECT_EQ(Platform::Utf8ToWide(c.utf8, replacements), c.wide);
        EXPECT_EQ(replacements, c.replacements) << testing::PrintToString(c.utf8);
    }
}

TEST(TextTest, Utf16PairsBecomeOneCharacterAndLoneSurrogatesAReplacement)
{
    struct Case
    {
        std::u16string utf16;
        std::wstring wide;
        std::vector<std::size_t> replacements;
    };
    // In the last case the first lead is followed by another lead, so it alone is replaced at 0,
    // and the pair after it becomes U+1F600.
    const Case cases[] = {
        {u"a\u00E9\u20AC\U0001F600\uFFFD", L"a\u00E9\u20AC\U0001F600\uFFFD", {}},
        {u"", L"", {}},
        {std::u16string(u"a\0b", 3), std::wstring(L"a\0b", 3), {}},
        {{u'a', 0xD83D}, L"a\uFFFD", {1}},                    // a lead cut off at the end
        {{0xD83D, u'b'}, L"\uFFFDb", {0}},                    // a lead before another character
        {{0xDE00, 0xD83D}, L"\uFFFD\uFFFD", {0, 1}},          // a trail before its lead
        {{0xD83D, 0xD83D, 0xDE00}, L"\uFFFD\U0001F600", {0}}, // a whole pair after a lead
    };
    for (const Case& c : cases)
    {
        std::vector<std::size_t> replacements = {99};
        EXPECT_EQ(Platform::Utf16ToWide(c.utf16, replacements), c.wide);
        EXPECT_EQ(replacements, c.replacements);
    }
}

TEST(TextTest, CharactersThatAreNotScalarValuesAreWrittenAsReplacement)
{
    std::wstring text = L"x";
    // A surrogate, a value above U+10FFFF and -1 each become the three bytes of U+FFFD.
    text.push_back(static_cast<wchar_t>(0xD800));
    text.push_back(static_cast<wchar_t>(0x110000));
    text.push_back(static_cast<wchar_t>(-1));
    EXPECT_EQ(Platform::WideToUtf8(text), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, PathsKeepEveryByteThroughWideText)
{
    struct Case
    {
        std::string native;
        std::wstring wide;
    };
    // Each byte that is no part of valid UTF-8 becomes U+DC00 plus the byte, so 0xE9 becomes
    // U+DCE9. The UTF-8 form of U+DCE9 is itself invalid, so its three bytes are escaped one by
    // one, and NativePath can always map back.
    const Case cases[] = {
        // valid UTF-8 is read as its characters
        {"/home/a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"/home/a\u00E9\u20AC\U0001F600"},
        {"caf\xE9.txt", L"caf\xDCE9.txt"},
        {"\xC3", L"\xDCC3"},                               // cut off at the end
        {"\xE2\x82x", L"\xDCE2\xDC82x"},                   // cut off before another character
        {"\xE2\x82\xE2\x82\xAC", L"\xDCE2\xDC82\u20AC"},   // a whole one after a cut-off one
        {"\xC0\xAF", L"\xDCC0\xDCAF"},                     // overlong
        {"\xED\xB3\xA9", L"\xDCED\xDCB3\xDCA9"},           // the encoded form of U+DCE9
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"}, // above U+10FFFF
        {"", L""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Platform::WidePath(c.native), c.wide);
        EXPECT_EQ(Platform::NativePath(c.wide), c.native);
    }
    // Each byte value from 0 to 255, between two letters, must survive WidePath and then
    // NativePath.
    for (int b = 0; b < 256; ++b)
    {
        const std::string native = "a" + std::string(1, static_cast<char>(b)) + "b";
        EXPECT_EQ(Platform::NativePath(Platform::WidePath(native)), native) << b;
    }
}

TEST(TextTest, NativePathWritesOtherNonScalarCharactersAsReplacement)
{
    // U+DC7F and U+DD00 lie outside the byte escapes from U+DC80 to U+DCFF, so like a plain
    // surrogate or a value above U+10FFFF they are written as U+FFFD.
    for (const unsigned value : {0xD800u, 0xDC7Fu, 0xDD00u, 0x110000u})
    {
        const std::wstring path = {L'x', static_cast<wchar_t>(value)};
        EXPECT_EQ(Platform::NativePath(path), "x\xEF\xBF\xBD") << value;
    }
}

} // namespace
