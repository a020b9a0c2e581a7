#include "Platform/WideFormat.h"

#include <cstdarg>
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
    va_copy(countArgs, args);
    const int count = wideFormat.Count(countArgs);
    va_end(countArgs);
    if (count < 0)
    {
        va_end(args);
        return L"<rejected>";
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(count) + 1, L'#');
    const int written = wideFormat.Write(buffer.data(), buffer.size(), args);
    va_end(args);
    EXPECT_EQ(written, count) << format;
    EXPECT_EQ(buffer.back(), L'\0') << format;
    return std::wstring(buffer.data());
}

TEST(WideFormatTest, StringAndCharacterConversionsFollowTheWideRule)
{
    const std::wstring longText(5000, L'x');
    EXPECT_EQ(Format(L"<%s>", L"wide \u00E9\u20AC"), L"<wide \u00E9\u20AC>");
    EXPECT_EQ(Format(L"<%ls>", L"wide"), L"<wide>");
    EXPECT_EQ(Format(L"<%hs>", "narrow"), L"<narrow>");
    EXPECT_EQ(Format(L"<%S>", "narrow"), L"<narrow>");
    EXPECT_EQ(Format(L"<%c%lc>", L'\u20AC', L'b'), L"<\u20ACb>");
    EXPECT_EQ(Format(L"<%hc%C>", 'n', 'm'), L"<nm>");
    EXPECT_EQ(Format(L"<%-6s|%6.2s|%.*s>", L"ab", L"wxyz", 3, L"abcdef"), L"<ab    |    wx|abc>");
    EXPECT_EQ(Format(L"<%-3c|%3c>", L'a', L'b'), L"<a  |  b>");
    EXPECT_EQ(Format(L"%s", longText.c_str()), longText);
}

TEST(WideFormatTest, OtherConversionsKeepTheirMeaning)
{
    EXPECT_EQ(Format(L"%d|%5d|%-5d|%05d", -42, 7, 7, 7), L"-42|    7|7    |00007");
    EXPECT_EQ(Format(L"%u %x %X %o", 4294967295u, 255u, 255u, 8u), L"4294967295 ff FF 10");
    EXPECT_EQ(Format(L"%lld %zu", -9000000000LL, std::size_t{12}), L"-9000000000 12");
    EXPECT_EQ(Format(L"%.2f %e", 3.14159, 1000.0), L"3.14 1.000000e+03");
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

TEST(WideFormatTest, RejectedArgumentAndShortBufferFail)
{
    // The C library cannot read a byte above 0x7F of a narrow argument in the "C" locale.
    EXPECT_EQ(Format(L"<%hs>", "caf\xE9"), L"<rejected>");

    wchar_t buffer[4];
    EXPECT_EQ(WriteInto(buffer, 4, L"%s", L"four"), -1);
    EXPECT_EQ(WriteInto(buffer, 4, L"%s", L"one"), 3);
    EXPECT_EQ(std::wstring(buffer), L"one");
}

} // namespace
