/*
 * Tests of WideFormat, which reads a wide printf-style format once and then counts or writes the
 * output for a va_list. The Format helper does both passes: Count on a copy of the arguments, then
 * Write into a buffer sized exactly count plus one, checking that Write returns the same count and
 * ends with the terminator. The cases fix the wide reading of %s and %c, byte-for-byte widening of
 * narrow arguments, the standard numeric conversions, rejection of formats whose arguments cannot
 * be known, and failure on a short buffer.
 */
#include "Platform/WideFormat.h"

#include <cstdarg>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Counts, then writes into a buffer of exactly the counted size, as the trace does.
std::wstring Format(const wchar_t* format, ...)
{
    const Platform::WideFormat wideFormat(format);
    va_list args;
    va_start(args, format);
    va_list countArgs;
    // Count consumes the va_list it is given, so Write needs its own list still at the first
    // argument; each va_copy and va_start gets its own va_end.
    va_copy(countArgs, args);
    const int count = wideFormat.Count(countArgs);
    va_end(countArgs);
    if (count < 0)
    {
        va_end(args);
        return L"<rejected>";
    }
    // The buffer is filled with '#' so that a missing terminator in the last slot fails the check
    // below; for example, a count of 5 gives 6 slots.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(count) + 1, L'#');
    const int written = wideFormat.Write(buffer.data(), buffer.size(), args);
    va_end(args);
    EXPECT_EQ(written, count) << format;
    EXPECT_EQ(buffer.back(), L'\0') << format;
    // The result is built up to the first L'\0'.
    return std::wstring(buffer.data());
}

TEST(WideFormatTest, StringAndCharacterConversionsFollowTheWideRule)
{
    const std::wstring longText(5000, L'x');
    EXPECT_EQ(Format(L"<%s>", L"wide \u00E9\u20AC\U0001F600"), L"<wide \u00E9\u20AC\U0001F600>");
    EXPECT_EQ(Format(L"<%ls>", L"wide"), L"<wide>");
    EXPECT_EQ(Format(L"<%hs>", "narrow"), L"<narrow>");
    EXPECT_EQ(Format(L"<%S>", "narrow"), L"<narrow>");
    // %c and %lc both take a wchar_t here, and L'\U0001F600' is passed as a single wchar_t.
    EXPECT_EQ(Format(L"<%c%lc%c>", L'\u20AC', L'b', L'\U0001F600'), L"<\u20ACb\U0001F600>");
    EXPECT_EQ(Format(L"<%hc%C>", 'n', 'm'), L"<nm>");
    // In %6.2s the precision keeps "wx" and the width pads it on the left with 4 spaces; in %.*s
    // the precision comes from the argument 3.
    EXPECT_EQ(Format(L"<%-6s|%6.2s|%.*s>", L"ab", L"wxyz", 3, L"abcdef"), L"<ab    |    wx|abc>");
    EXPECT_EQ(Format(L"<%-3c|%3c>", L'a', L'b'), L"<a  |  b>");
    // A null pointer prints as "(null)" for both the wide and the narrow string conversion.
    EXPECT_EQ(Format(L"<%s|%hs>", static_cast<const wchar_t*>(nullptr),
                     static_cast<const char*>(nullptr)),
              L"<(null)|(null)>");
    EXPECT_EQ(Format(L"%s", longText.c_str()), longText);
}

// A narrow argument keeps every byte value: each byte becomes the character of that value.
TEST(WideFormatTest, NarrowArgumentsAreWidenedByteForByte)
{
    EXPECT_EQ(Format(L"<%hs>", "caf\xE9"), L"<caf\u00E9>");
    EXPECT_EQ(Format(L"<%S|%-4hs|%3S>", "\x80\xFF", "\xE9", "\x01"),
              L"<\u0080\u00FF|\u00E9   |  \u0001>");
    EXPECT_EQ(Format(L"<%hc%C%3hc>", '\xE9', '\x80', '\xFF'), L"<\u00E9\u0080  \u00FF>");
    // With a precision, nothing after it is read: these bytes have no terminator.
    const char unterminated[] = {'a', 'b', '\xE9'};
    EXPECT_EQ(Format(L"<%.3hs|%.*S>", unterminated, 2, unterminated), L"<ab\u00E9|ab>");
}

TEST(WideFormatTest, OtherConversionsKeepTheirMeaning)
{
    EXPECT_EQ(Format(L"%d|%5d|%-5d|%05d|%+d", -42, 7, 7, 7, 7), L"-42|    7|7    |00007|+7");
    EXPECT_EQ(Format(L"%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 5), L"   1|2  |005");
    // A negative width taken from * left-justifies the value in 3 columns.
    EXPECT_EQ(Format(L"%*d|", -3, 1), L"1  |");
    EXPECT_EQ(Format(L"%u %x %X %o %#x", 4294967295u, 255u, 255u, 8u, 255u),
              L"4294967295 ff FF 10 0xff");
    // %hhd narrows 257 to 257 mod 256 = 1, and %hd narrows 65537 to 65537 mod 65536 = 1.
    EXPECT_EQ(Format(L"%hhd %hd %ld", 257, 65537, -5L), L"1 1 -5");
    EXPECT_EQ(Format(L"%lld %zu %jd %td", -9000000000LL, std::size_t{12}, std::intmax_t{-1},
                     std::ptrdiff_t{3}),
              L"-9000000000 12 -1 3");
    EXPECT_EQ(Format(L"%.2f %e %g %Lf", 3.14159, 1000.0, 0.5, 1.5L),
              L"3.14 1.000000e+03 0.5 1.500000");
    EXPECT_EQ(Format(L"%p", reinterpret_cast<void*>(0x1234)), L"0x1234");
    // %% writes one %, so "%%s" yields the text "%s" and takes no argument.
    EXPECT_EQ(Format(L"100%% %%s %d%%", 5), L"100% %s 5%");
    EXPECT_EQ(Format(L"no conversions"), L"no conversions");
    EXPECT_EQ(Format(L""), L"");
}

// Variadic front for Write alone.
int WriteInto(wchar_t* buffer, std::size_t size, const wchar_t* format, ...)
{
    const Platform::WideFormat wideFormat(format);
    va_list args;
    va_start(args, format);
    const int written = wideFormat.Write(buffer, size, args);
    va_end(args);
    return written;
}

// What arguments such a conversion would take cannot be told, so the whole format is rejected.
TEST(WideFormatTest, UnknownConversionsRejectTheFormat)
{
    int count = 0;
    // Each format holds %n, an unknown letter, a positional argument, a trailing lone % or a
    // length modifier paired with a conversion it does not fit; count staying 0 shows that %n was
    // never carried out.
    for (const wchar_t* format :
         {L"%d %n", L"%y", L"%1$d", L"%d 100%", L"%lhd", L"%hls", L"%hf", L"%lp"})
    {
        EXPECT_EQ(Format(format, 1, &count), L"<rejected>") << format;
    }
    EXPECT_EQ(count, 0);
}

TEST(WideFormatTest, ShortBufferFails)
{
    wchar_t buffer[4];
    // "four" needs 4 characters plus the terminator, which is 5 slots, so a 4-slot buffer gives
    // -1; "one" fits in exactly 4.
    EXPECT_EQ(WriteInto(buffer, 4, L"%s", L"four"), -1);
    EXPECT_EQ(WriteInto(buffer, 4, L"%s", L"one"), 3);
    EXPECT_EQ(std::wstring(buffer), L"one");
}

} // namespace
