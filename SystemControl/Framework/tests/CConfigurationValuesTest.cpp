/*
 * Tests of CConfiguration's value conversions: how numbers, booleans, byte strings, texts and
 * lists become stored text and how that text reads back. The static helpers for number text, hex
 * bytes, quote escaping and value tokens are checked directly. SetValue and GetValue are checked
 * through a store, with Stored fetching the raw text to compare its exact form. A getter that
 * finds no key, or cannot read the stored text, returns the default it was given, and number texts
 * do not depend on the global locale.
 */
#include "SystemControl/Framework/CConfiguration.h"

#include <limits>
#include <locale>
#include <memory>

#include <gtest/gtest.h>

namespace
{

using Common::SystemControl::Framework::CConfiguration;

// Returns the raw stored text of the key and fails the test when the key is missing, in which case
// the empty text is returned.
std::wstring Stored(const CConfiguration& configuration, const std::wstring& key)
{
    std::wstring text;
    EXPECT_TRUE(configuration.GetRawValue(key, text)) << key;
    return text;
}

// The cases match %g-style output with 17 significant digits for double and 8 for float. 0.1 gives
// 0.10000000000000001 but 0.1f gives 0.1. 1e16 still prints in full while 1e17 switches to
// exponent form, and 0.0001 stays fixed while 0.00001 switches.
TEST(CConfigurationValuesTest, NumberTexts)
{
    struct Case
    {
        std::wstring text;
        std::wstring expected;
    };
    const Case cases[] = {
        {CConfiguration::ToText(42), L"42"},
        {CConfiguration::ToText(static_cast<short>(-32768)), L"-32768"},
        {CConfiguration::ToText(std::int64_t{5000000000}), L"5000000000"},
        {CConfiguration::ToText(std::numeric_limits<std::int64_t>::min()), L"-9223372036854775808"},
        {CConfiguration::ToText(0.5), L"0.5"},
        {CConfiguration::ToText(0.1), L"0.10000000000000001"},
        {CConfiguration::ToText(100.0), L"100"},
        {CConfiguration::ToText(1e17), L"1e+17"},
        {CConfiguration::ToText(1e16), L"10000000000000000"},
        {CConfiguration::ToText(0.00001), L"1.0000000000000001e-05"},
        {CConfiguration::ToText(0.0001), L"0.0001"},
        {CConfiguration::ToText(-0.0), L"-0"},
        {CConfiguration::ToText(1e300), L"1.0000000000000001e+300"},
        {CConfiguration::ToText(0.1f), L"0.1"},
        {CConfiguration::ToText(123456789.0f), L"1.2345679e+08"},
        {CConfiguration::ToText(0.00001f), L"9.9999997e-06"},
        {CConfiguration::ToText(103.217316f), L"103.21732"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.text, c.expected);
    }
}

// A host that installs a global locale with a decimal comma and digit grouping must not change
// the stored texts or how they read.
TEST(CConfigurationValuesTest, NumberTextsIgnoreTheGlobalLocale)
{
    // This facet has a decimal comma, a dot as thousands separator and groups of three, so a
    // stream using the global locale would write 1234.5 as 1.234,5.
    struct CommaPunct : std::numpunct<wchar_t>
    {
        wchar_t do_decimal_point() const override { return L','; }
        wchar_t do_thousands_sep() const override { return L'.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::wstring text = CConfiguration::ToText(1234.5);
    const std::wstring integer = CConfiguration::ToText(1234567);
    double value = 0;
    const bool read = CConfiguration::FromText(L"1234.5", value);
    // The previous global locale is restored before the checks, so later tests run under it
    // whatever these checks find.
    std::locale::global(previous);
    EXPECT_EQ(text, L"1234.5");
    EXPECT_EQ(integer, L"1234567");
    EXPECT_TRUE(read);
    EXPECT_EQ(value, 1234.5);
}

// ToText writes some text for infinities and NaN, but FromText refuses that text for both double
// and float and leaves the double at 7.
TEST(CConfigurationValuesTest, NonFiniteTextsNeverReadBack)
{
    for (const double value :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()})
    {
        const std::wstring text = CConfiguration::ToText(value);
        double read = 7;
        float single = 7;
        EXPECT_FALSE(CConfiguration::FromText(text, read)) << text;
        EXPECT_FALSE(CConfiguration::FromText(text, single)) << text;
        EXPECT_EQ(read, 7);
    }
}

// FromText into a number of type T: whether it read, and the value as a double.
template <typename T> std::pair<bool, double> ReadAs(const std::wstring& text)
{
    T value{};
    const bool read = CConfiguration::FromText(text, value);
    return {read, static_cast<double>(value)};
}

// Integer types read a leading decimal number after optional blanks and a sign, and ignore what
// follows, so 1e3 gives 1 and 0x10 gives 0. Double reads 1e3 as 1000. A number outside the type's
// range fails rather than wrapping, while the range's minimum still reads. Float and double fail
// on empty or blank text, on a bare 1e, and on overflow (1e400 for double, 1e40 for float), and
// float reads the 2.5 of 2.5x.
TEST(CConfigurationValuesTest, NumberReading)
{
    // Pointers to these instantiations let one table mix target types.
    const auto int16 = ReadAs<short>;
    const auto int32 = ReadAs<int>;
    const auto int64 = ReadAs<std::int64_t>;
    const auto single = ReadAs<float>;
    const auto real = ReadAs<double>;
    struct Case
    {
        std::wstring text;
        std::pair<bool, double> (*read)(const std::wstring&);
        bool reads;
        double value;
    };
    const Case cases[] = {
        {L"42abc", int32, true, 42},
        {L" 42", int32, true, 42},
        {L"+7", int32, true, 7},
        {L"1e3", int16, true, 1},
        {L"1e3", int32, true, 1},
        {L"1e3", int64, true, 1},
        {L"1e3", real, true, 1000},
        {L"0x10", int16, true, 0},
        {L"0x10", int32, true, 0},
        {L"0x10", int64, true, 0},
        {L"2147483648", int32, false, 0},
        {L"-2147483649", int32, false, 0},
        {L"-2147483648", int32, true, -2147483648.0},
        {L"32768", int16, false, 0},
        {L"-32769", int16, false, 0},
        {L"-32768", int16, true, -32768},
        {L"9223372036854775808", int64, false, 0},
        {L"5000000000", int64, true, 5000000000.0},
        {L"abc", int16, false, 0},
        {L"abc", int32, false, 0},
        {L"abc", int64, false, 0},
        {L"abc", single, false, 0},
        {L"abc", real, false, 0},
        {L"", int32, false, 0},
        {L"   ", real, false, 0},
        {L"1e", real, false, 0},
        {L"1e400", real, false, 0},
        {L"1e40", single, false, 0},
        {L"2.5x", single, true, 2.5},
        {L"-0.125", real, true, -0.125},
    };
    for (const Case& c : cases)
    {
        const auto [reads, value] = c.read(c.text);
        EXPECT_EQ(reads, c.reads) << c.text;
        if (c.reads)
        {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// A bool is stored as true, and a wide text with each quote doubled. A byte string is stored as
// lower-case hex, two digits per byte, so the bytes 00 AB 7F become 00ab7f. Each value reads back
// as set.
TEST(CConfigurationValuesTest, SingleValuesStoreAndReadBack)
{
    CConfiguration c;
    c.SetValue(L"s", static_cast<short>(-32768));
    c.SetValue(L"b", true);
    c.SetValue(L"i64", std::int64_t{5000000000});
    c.SetValue(L"ll", 6000000000LL);
    c.SetValue(L"i", 42);
    c.SetValue(L"f", 0.1f);
    c.SetValue(L"d", 0.1);
    c.SetValue(L"w", L"a\"b");
    c.SetValue(L"bytes", std::string("\x00\xAB\x7F", 3));

    EXPECT_EQ(Stored(c, L"s"), L"-32768");
    EXPECT_EQ(Stored(c, L"b"), L"true");
    EXPECT_EQ(Stored(c, L"i64"), L"5000000000");
    EXPECT_EQ(Stored(c, L"ll"), L"6000000000");
    EXPECT_EQ(Stored(c, L"f"), L"0.1");
    EXPECT_EQ(Stored(c, L"d"), L"0.10000000000000001");
    EXPECT_EQ(Stored(c, L"w"), L"a\"\"b");
    EXPECT_EQ(Stored(c, L"bytes"), L"00ab7f");

    EXPECT_EQ(c.GetValue(L"s", static_cast<short>(0)), -32768);
    EXPECT_EQ(c.GetValue(L"b", false), true);
    EXPECT_EQ(c.GetValue(L"i64", std::int64_t{0}), 5000000000);
    EXPECT_EQ(c.GetValue(L"ll", 0LL), 6000000000LL);
    EXPECT_EQ(c.GetValue(L"i", 0), 42);
    EXPECT_EQ(c.GetValue(L"f", 0.0f), 0.1f);
    EXPECT_EQ(c.GetValue(L"d", 0.0), 0.1);
    EXPECT_EQ(c.GetValue(L"w", std::wstring()), L"a\"b");
    EXPECT_EQ(c.GetValue(L"bytes", std::string("default")), std::string("\x00\xAB\x7F", 3));
}

// Only 8 significant digits are stored, 103.21732, and reading that text back gives 103.217323f.
TEST(CConfigurationValuesTest, SingleKeepsEightDigits)
{
    CConfiguration c;
    c.SetValue(L"f", 103.217316f);
    EXPECT_EQ(Stored(c, L"f"), L"103.21732");
    EXPECT_EQ(c.GetValue(L"f", 0.0f), 103.217323f);
}

// A missing key returns the default for every type, including a non-empty list.
TEST(CConfigurationValuesTest, MissingKeyGivesTheDefault)
{
    CConfiguration c;
    EXPECT_EQ(c.GetValue(L"k", 5), 5);
    EXPECT_EQ(c.GetValue(L"k", true), true);
    EXPECT_EQ(c.GetValue(L"k", std::wstring(L"d")), L"d");
    EXPECT_EQ(c.GetValue(L"k", std::string("d")), "d");
    EXPECT_EQ(c.GetValue(L"k", std::list<int>{1, 2}), (std::list<int>{1, 2}));
}

TEST(CConfigurationValuesTest, UnreadableTextGivesTheDefault)
{
    // Each call makes a fresh store holding only k, so no case sees another case's text.
    const auto with = [](const std::wstring& stored)
    {
        auto configuration = std::make_unique<CConfiguration>();
        configuration->SetRawValue(L"k", stored);
        return configuration;
    };
    // None of these texts reads as a bool, whether other casing, 1, a surrounding blank or empty
    // text. Each returns its default, false or true.
    for (const wchar_t* stored : {L"True", L"TRUE", L"1", L" true", L"true ", L""})
    {
        EXPECT_FALSE(with(stored)->GetValue(L"k", false)) << stored;
        EXPECT_TRUE(with(stored)->GetValue(L"k", true)) << stored;
    }
    // Out-of-range, non-numeric and empty texts give the default rather than a clamped or partial
    // value, and so does a lone minus sign with no digits.
    for (const wchar_t* stored : {L"-32769", L"32768", L"abc", L""})
    {
        EXPECT_EQ(with(stored)->GetValue(L"k", static_cast<short>(7)), 7) << stored;
    }
    for (const wchar_t* stored : {L"2147483648", L"abc", L"", L"-"})
    {
        EXPECT_EQ(with(stored)->GetValue(L"k", 7), 7) << stored;
    }
    for (const wchar_t* stored : {L"1e400", L"abc", L"", L"-", L"1e+"})
    {
        EXPECT_EQ(with(stored)->GetValue(L"k", 7.5), 7.5) << stored;
    }
    // Hex that cannot be read as bytes gives the default byte string.
    for (const wchar_t* stored : {L"abc", L"zz", L"00zz"})
    {
        EXPECT_EQ(with(stored)->GetValue(L"k", std::string("default")), "default") << stored;
    }
}

TEST(CConfigurationValuesTest, IntegerReadsLeadingNumberOnly)
{
    CConfiguration c;
    c.SetRawValue(L"blank", L" 42");
    c.SetRawValue(L"empty", L"");
    c.SetRawValue(L"suffix", L"1x");
    // Leading blanks are skipped and a trailing non-digit ends the number, so 1x gives 1. An empty
    // text has no number, so -1, the default, comes back.
    EXPECT_EQ(c.GetValue(L"blank", 0), 42);
    EXPECT_EQ(c.GetValue(L"empty", -1), -1);
    EXPECT_EQ(c.GetValue(L"suffix", -1), 1);
}

// Each pair of characters is read as one number, as far as it goes, in either case. So 1g gives
// 01, -1 gives the byte FF, and a leading blank is skipped, so blank-a gives 0A. An odd count
// (abc) or a pair not starting with a hex digit (zz) fails, and an empty text reads as no bytes.
TEST(CConfigurationValuesTest, RawBytes)
{
    struct Case
    {
        std::string stored;
        bool reads;
        std::string bytes;
    };
    const Case cases[] = {
        {"00ab7f", true, std::string("\x00\xAB\x7F", 3)},
        {"00AB7F", true, std::string("\x00\xAB\x7F", 3)},
        {"1g", true, "\x01"},
        {"-1", true, "\xFF"},
        {" a", true, "\x0A"},
        {"", true, ""},
        {"abc", false, ""},
        {"zz", false, ""},
        {"00zz", false, ""},
    };
    for (const Case& c : cases)
    {
        std::string bytes = "previous";
        EXPECT_EQ(CConfiguration::HexToBytes(c.stored, bytes), c.reads) << c.stored;
        if (c.reads)
        {
            EXPECT_EQ(bytes, c.bytes) << c.stored;
        }
    }
    std::string all;
    for (int b = 0; b < 256; ++b)
    {
        all.push_back(static_cast<char>(b));
    }
    std::string back;
    // All 256 byte values survive BytesToHex followed by HexToBytes.
    EXPECT_TRUE(CConfiguration::HexToBytes(CConfiguration::BytesToHex(all), back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(CConfiguration::BytesToHex(""), "");

    CConfiguration configuration;
    // An empty byte string is stored as the empty text, and because that text reads successfully
    // as no bytes, the getter returns empty rather than the default.
    configuration.SetValue(L"none", std::string());
    EXPECT_EQ(Stored(configuration, L"none"), L"");
    EXPECT_EQ(configuration.GetValue(L"none", std::string("default")), "");
}

// EscapeQuotes doubles each quote, and UnescapeQuotes turns each pair into one. A quote left
// unpaired stays as it is, so three quotes give two and four quotes also give two.
TEST(CConfigurationValuesTest, QuoteEscaping)
{
    struct Case
    {
        std::wstring text;
        std::wstring escaped;
        std::wstring unescaped;
    };
    const Case cases[] = {
        {L"a\"b", L"a\"\"b", L"a\"b"},
        {L"a\"\"\"b", L"a\"\"\"\"\"\"b", L"a\"\"b"},
        {L"a\"\"\"\"b", L"a\"\"\"\"\"\"\"\"b", L"a\"\"b"},
        {L"\"", L"\"\"", L"\""},
        {L"", L"", L""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CConfiguration::EscapeQuotes(c.text), c.escaped) << c.text;
        EXPECT_EQ(CConfiguration::UnescapeQuotes(c.text), c.unescaped) << c.text;
        EXPECT_EQ(CConfiguration::UnescapeQuotes(CConfiguration::EscapeQuotes(c.text)), c.text);
    }
}

// A quoted token ends at the first quote that is not doubled, keeps its doubled quotes, and leaves
// the position after the closing quote. A bare token ends at a quote, which is skipped. A
// bracketed token runs to the closing bracket, quotes included, but without one it ends at a
// quote. Reaching the end unclosed fails with the token emptied and the position at the end.
TEST(CConfigurationValuesTest, ParseValueToken)
{
    struct Case
    {
        std::wstring text;
        std::wstring token;
        bool result;
        std::size_t position;
    };
    const Case cases[] = {
        {L"\"x\" y", L"x", true, 3},       {L"\"a\"\"b\"", L"a\"\"b", true, 6},
        {L"x\"", L"x", true, 2},           {L"\"\"", L"", true, 2},
        {L"\"x", L"", false, 2},           {L"[1, 2] y", L"[1, 2]", true, 6},
        {L"[1, 2", L"", false, 5},         {L"[x\"", L"[x", true, 3},
        {L"[a\"b] c", L"[a\"b]", true, 5}, {L"", L"", false, 0},
    };
    for (const Case& c : cases)
    {
        std::size_t position = 0;
        std::wstring token = L"previous";
        EXPECT_EQ(CConfiguration::ParseValueToken(c.text, position, token), c.result) << c.text;
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(position, c.position) << c.text;
    }
}

// Positions count UTF-16 units: a character above U+FFFF takes two.
TEST(CConfigurationValuesTest, ParseValueTokenPositions)
{
    struct Case
    {
        std::wstring text;
        std::size_t start;
        std::wstring token;
        bool result;
        std::size_t position;
    };
    const Case cases[] = {
        {L"k=\"v\" rest", 2, L"v", true, 5},
        {L"\"\U0001F600\" y", 0, L"\U0001F600", true, 4},
        {L"\U0001F600=\"v\" rest", 3, L"v", true, 6},
        {L"\U0001F600=[\U0001F600] x", 3, L"[\U0001F600]", true, 7},
        {L"\U0001F600\"x\"", 1, L"x", true, 5}, // inside the pair: from the character after it
        {L"\"\U0001F600x", 0, L"", false, 4},
        {L"a\U0001F600", 99, L"", false, 3},
    };
    for (const Case& c : cases)
    {
        // A start past the end fails with the position moved to the text's length: 3 for a
        // followed by one two-unit character.
        std::size_t position = c.start;
        std::wstring token = L"previous";
        EXPECT_EQ(CConfiguration::ParseValueToken(c.text, position, token), c.result) << c.start;
        EXPECT_EQ(token, c.token) << c.start;
        EXPECT_EQ(position, c.position) << c.start;
    }
}

// Each element is written as a quoted text with its quotes doubled, and the elements are joined by
// comma and blank inside brackets. The whole text then has its quotes doubled once more, as any
// stored wide text. So 1 gives [""1""], and a"b gives ""a""""b"". The empty list is [].
TEST(CConfigurationValuesTest, ListTexts)
{
    CConfiguration c;
    c.SetValue(L"int", std::list<int>{1, -2});
    c.SetValue(L"short", std::list<short>{7});
    c.SetValue(L"int64", std::list<std::int64_t>{5000000000, 0});
    c.SetValue(L"double", std::list<double>{0.5, 0.1});
    c.SetValue(L"single", std::list<float>{0.1f, 2.5f});
    c.SetValue(L"bool", std::list<bool>{true, false});
    c.SetValue(L"string", std::list<std::wstring>{L"a\"b", L"c"});
    c.SetValue(L"oneEmpty", std::list<std::wstring>{L""});
    c.SetValue(L"none", std::list<int>{});

    EXPECT_EQ(Stored(c, L"int"), L"[\"\"1\"\", \"\"-2\"\"]");
    EXPECT_EQ(Stored(c, L"short"), L"[\"\"7\"\"]");
    EXPECT_EQ(Stored(c, L"int64"), L"[\"\"5000000000\"\", \"\"0\"\"]");
    EXPECT_EQ(Stored(c, L"double"), L"[\"\"0.5\"\", \"\"0.10000000000000001\"\"]");
    EXPECT_EQ(Stored(c, L"single"), L"[\"\"0.1\"\", \"\"2.5\"\"]");
    EXPECT_EQ(Stored(c, L"bool"), L"[\"\"true\"\", \"\"false\"\"]");
    EXPECT_EQ(Stored(c, L"string"), L"[\"\"a\"\"\"\"b\"\", \"\"c\"\"]");
    EXPECT_EQ(Stored(c, L"oneEmpty"), L"[\"\"\"\"]");
    EXPECT_EQ(Stored(c, L"none"), L"[]");

    EXPECT_EQ(c.GetValue(L"int", std::list<int>{9}), (std::list<int>{1, -2}));
    EXPECT_EQ(c.GetValue(L"short", std::list<short>{9}), (std::list<short>{7}));
    EXPECT_EQ(c.GetValue(L"int64", std::list<std::int64_t>{9}),
              (std::list<std::int64_t>{5000000000, 0}));
    EXPECT_EQ(c.GetValue(L"double", std::list<double>{9}), (std::list<double>{0.5, 0.1}));
    EXPECT_EQ(c.GetValue(L"single", std::list<float>{9}), (std::list<float>{0.1f, 2.5f}));
    EXPECT_EQ(c.GetValue(L"bool", std::list<bool>{}), (std::list<bool>{true, false}));
    EXPECT_EQ(c.GetValue(L"string", std::list<std::wstring>{}),
              (std::list<std::wstring>{L"a\"b", L"c"}));
    EXPECT_EQ(c.GetValue(L"oneEmpty", std::list<std::wstring>{}), (std::list<std::wstring>{L""}));
    EXPECT_EQ(c.GetValue(L"none", std::list<int>{9}), (std::list<int>{}));
}

// Reading collects every element that stands between doubled quotes and reads as the element type.
// The unreadable x is skipped, an unclosed last element is dropped, and text around the elements
// is ignored, even without brackets. A text with no element (5) gives an empty list, not the
// default. Elements read like single values, so 1e3 gives 1.
TEST(CConfigurationValuesTest, ListReading)
{
    struct Case
    {
        std::wstring stored;
        std::list<int> ints;
    };
    const Case cases[] = {
        {L"5", {}},
        {L"[\"\"1\"\", \"\"x\"\", \"\"3\"\"]", {1, 3}},
        {L"[\"\"1\"\", \"\"2", {1}},
        {L"junk \"\"4\"\" more \"\"5\"\" tail", {4, 5}},
        {L"[\"\"1e3\"\"]", {1}},
    };
    for (const Case& c : cases)
    {
        CConfiguration configuration;
        configuration.SetRawValue(L"k", c.stored);
        EXPECT_EQ(configuration.GetValue(L"k", std::list<int>{99}), c.ints) << c.stored;
    }
}

// The element looks like the end of one element followed by the start of the next, but its doubled
// quotes keep it a single element.
TEST(CConfigurationValuesTest, StringListElementWithQuotesCommaAndBlank)
{
    CConfiguration c;
    c.SetValue(L"k", std::list<std::wstring>{L"x\", \"y"});
    EXPECT_EQ(Stored(c, L"k"), L"[\"\"x\"\"\"\", \"\"\"\"y\"\"]");
    EXPECT_EQ(c.GetValue(L"k", std::list<std::wstring>{}), (std::list<std::wstring>{L"x\", \"y"}));
}

// Characters above U+FFFF do not disturb element boundaries, even next to a quote. In ints, the
// characters outside elements are ignored and the element holding only one is skipped as
// unreadable.
TEST(CConfigurationValuesTest, ListElementsWithCharactersAboveUFFFF)
{
    const std::list<std::wstring> strings = {L"\U0001F600\"", L"a\U0001F600b", L"\U0001F600"};
    CConfiguration c;
    c.SetValue(L"strings", strings);
    EXPECT_EQ(c.GetValue(L"strings", std::list<std::wstring>{}), strings);
    c.SetRawValue(L"ints", L"[\U0001F600\"\"1\"\", \"\"\U0001F600\"\", \"\"2\"\"]");
    EXPECT_EQ(c.GetValue(L"ints", std::list<int>{}), (std::list<int>{1, 2}));
}

// Reading a list key as a wide text undoes one level of quote doubling, giving [ "1", "-2" ] with
// single quotes around each element.
TEST(CConfigurationValuesTest, StringFormOfAListKey)
{
    CConfiguration c;
    c.SetValue(L"k", std::list<int>{1, -2});
    EXPECT_EQ(c.GetValue(L"k", std::wstring()), L"[\"1\", \"-2\"]");
}

} // namespace
