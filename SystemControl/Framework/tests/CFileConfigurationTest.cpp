#include "SystemControl/Framework/CFileConfiguration.h"

#include "SystemControl/Framework/CConfigurationListenerIf.h"
#include "SystemControl/Framework/tests/RandomCfgText.h"
#include "testing/AllocationHooks.h"
#include "testing/AnotherUser.h"
#include "testing/ConfigurationEntries.h"
#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Common::SystemControl::Framework::CConfigurationIf;
using Testing::Entries;
using Testing::EntriesOf;
using Testing::ReadBytes;
using Testing::WriteBytes;
using namespace std::string_literals;

// The entries a rewrite keeps: all but those commented out, whose keys begin with "#".
Entries WithoutCommentedOut(Entries entries)
{
    for (auto entry = entries.begin(); entry != entries.end();)
    {
        entry = entry->first[0] == L'#' ? entries.erase(entry) : std::next(entry);
    }
    return entries;
}

TEST(CFileConfigurationTest, ParseText)
{
    struct Case
    {
        std::wstring text;
        bool result;
        Entries entries;
    };
    const Case cases[] = {
        {L"", true, {}},
        {L"# comment a=\"x\"\n", true, {}},
        {L"# comment without line end", true, {}},
        {L"a = \"x\"", true, {{L"a", L"x"}}},
        {L"a b=\"x\"", true, {{L"ab", L"x"}}},
        {L"a\tb=\"x\"", true, {{L"a\tb", L"x"}}},
        {L"k=\"a\"\"b\"", true, {{L"k", L"a\"\"b"}}},
        {L"k=\"v\" # note\nn=\"w\"", true, {{L"k", L"v"}, {L"n", L"w"}}},
        {L"a=\"1\" b=\"2\"", true, {{L"a", L"1"}}}, // the rest of the line is not read
        {L"a=\t\"x\"", true, {{L"a", L"\t"}}},      // a tab is not a blank
        {L"k=[\"\"1\"\", \"\"2\"\"]", true, {{L"k", L"[\"\"1\"\", \"\"2\"\"]"}}},
        {L"k=", true, {}},
        {L"k=   ", true, {}},
        {L"a=\"1\"\nk=\"unclosed", false, {{L"a", L"1"}}},
        {L"=\"x\"\na=\"1\"", true, {}},
        {L"  =\"x\"\na=\"1\"", true, {}},
        {L"a=\"1\"", true, {{L"a", L"1"}}},
        {L"k=\"line one\nline two\"\nn=\"2\"", true, {{L"k", L"line one\nline two"}, {L"n", L"2"}}},
        {L"k=unquoted\" rest\nn=\"2\"", true, {{L"k", L"unquoted"}, {L"n", L"2"}}},
        {L"k=[no close\" rest", true, {{L"k", L"[no close"}}},
        // A bare value runs to the next lone quote, over line ends.
        {L"a=\"1\"\nproxy=\nb=\"mine\"\n", true, {{L"a", L"1"}, {L"proxy", L"\nb="}}},
        {L"k=[one\ntwo]\nn=\"2\"", true, {{L"k", L"[one\ntwo]"}, {L"n", L"2"}}},
        {L"a=\"1\"\nk=\n", false, {{L"a", L"1"}}},
        {L"k=\"1\"\nk=\"2\"", true, {{L"k", L"2"}}},
        {L"k", true, {}},
        // Lines without "=" hold no entry and never join the next key.
        {L"a=\"1\"\n\n   \nb=\"2\"\n", true, {{L"a", L"1"}, {L"b", L"2"}}},
        {L"a=\"1\"\r\n\r\nb=\"2\"\r\n", true, {{L"a", L"1"}, {L"b", L"2"}}},
        {L"stray words\nb=\"2\"", true, {{L"b", L"2"}}},
        {L"  # indented comment\nb=\"2\"", true, {{L"b", L"2"}}},
    };
    for (const Case& c : cases)
    {
        CFileConfiguration configuration;
        EXPECT_EQ(configuration.ParseText(c.text), c.result) << c.text;
        EXPECT_EQ(EntriesOf(configuration), c.entries) << c.text;
    }
}

// A text is read exactly when writing its entries back loses or changes nothing of it but the
// lines that hold nothing a caller reads. For each shape: whether it is, that ParseWholeText
// stores what ParseText stores, and, for those read exactly, that the rewrite reads back exactly
// as the same entries, those commented out left out.
TEST(CFileConfigurationTest, ParseWholeTextTellsWhetherARewriteGivesBackWhatTheTextHolds)
{
    struct Case
    {
        std::wstring text;
        bool exact;
    };
    const Case cases[] = {
        {L"", true},
        {L"a=\"1\"\nb=\"2\"", true},
        {L"# comment without line end", true},
        {L"# comment\n\n \t \na=\"1\"\n", true},
        {L"a=\"1\"\r\n\r\nb=\"2\"\r\n", true}, // CR LF line ends
        {L"k=\"v\" # note\nn=\"w\"", true},
        {L"k=\"v\"\t# note\n", true},
        {L"k=\"a\"\"b\"\n", true},
        {L"a b=\"x\"\n", true},  // read and written back as the key ab
        {L"a\tb=\"x\"\n", true}, // a tab is part of the key
        {L"k=\"1\"\nk=\"2\"\n", true},
        {L"k=\"line one\nline two\"\nn=\"2\"", true},
        {L"k=\"line one\nline two\" \t\nn=\"2\"", true},
        {L"k=\"zero \0 and CR \r inside quotes\"\n"s, true},
        {L"k=[\"\"1\"\", \"\"2\"\"]\n", true},
        {L"k=bare\"\n", true},
        {L"k=[one, two]\nn=\"2\"", true},
        // Lists whose elements stand in single quotes: the bracket form carries them.
        {L"servers=[\"alpha\", \"beta\"]\n", true},
        {L"Hosts=[alpha \"main\", beta]\n", true},
        // A key with nothing after its "=" on the last line: no line follows that could be lost.
        {L"a=\"1\"\nk=", true},
        {L"a=\"1\"\nk=   ", true},
        // Lines without entry, which a rewrite drops as it drops comments.
        {L"a=\"1\"\nstray words\nb=\"2\"", true},
        {L"a=\"1\"\nk", true},
        {L"  # indented comment\nb=\"2\"", true},
        {L"[General]\r\n; a note\r\na=\"1\"\r\n", true},
        // What such lines hold, comments after a value included, but for a CR alone before an
        // "=": to an editor that ends lines with a CR alone, what follows it is an entry.
        {L"a=\"1\"\nwords \0 zero\n"s, true},
        {L"a=\"1\"\n\0\nb=\"2\"\n"s, true},
        {L"# zero \0 in a comment\n"s, true},
        {L"k=\"v\" # zero \0 in a comment\n"s, true},
        {L"words\rmore words\na=\"1\"\n", true},
        {L"# one\rtwo\na=\"1\"\n", true},
        {L"# comment\ra=\"1\"\n", false},
        {L"k=\"v\" # note\rb=\"2\"\n", false},
        {L"words\rb=\"1\"\n", false}, // a key with a CR in it
        // A note after a value may begin with ";" as with "#".
        {L"b=\"mine\" ; my note\n", true},
        {L"k=[1, 2]\t; note\n", true},
        // A CR alone at the very end of the text.
        {L"a=\"1\"\nb=\"2\"\r", true},
        {L"a=\"1\"  \r", true},
        {L"a=\"1\" # note\r", true},
        {L"a=\"1\"\n# note\r", true},
        {L"a=\"1\"\r \n", false},
        // Entries commented out, written back as comments: their values must stand on their
        // lines.
        {L"  # proxy = \"http://old-proxy:8080\"\r\nb=\"2\"\r\n", true},
        {L" #a=\"1\" # note\n", true},
        {L" #a=\"1\" ; note\n", true},
        {L" #a=[1, 2]\n", true},
        {L" #a=\"zero \0 inside quotes\"\n"s, true},
        {L" #a=\"1\" rest\n", false},
        {L" #a=\"line one\nline two\"\n", false},
        {L" #a=\"1\" # note\rb=\"2\"\n", false},
        {L" #a=bare\" # note\n", false},
        {L"  # set a=1 to enable\nb=\"2\"\n", false},
        // Something after the value that a rewrite would drop.
        {L"a=\"1\" b=\"2\"\n", false},
        {L"k=bare\" rest\nn=\"2\"", false},
        {L"a=\t\"x\"\n", false},
        // A bare value, which ends at the next lone quote, is followed by blanks only: a tab or
        // a no-break space before a value in double quotes is read as a bare value that ends at
        // the opening quote, and a value that begins with "#" would be taken for a comment.
        {L"Client.Color.Background =\t\"#202020\"\n", false},
        {L"Client.Chat.Channel=\u00A0\"#support\"\r\n", false},
        {L"k=bare\" # note\n", false},
        {L"k=bare\" ; note\n", false},
        {L"k=[no close\" # note\n", false},
        {L"k=bare\" \t\n", true},
        // A quote missing: the next lone quote ends the value, and what follows it on its line
        // is no comment, whatever it begins with.
        {L"proxy=\"abc\nnext=\"x\"\n", false},
        {L"proxy=\"http://proxy:8080\r\ncolor=\"#ff0000\"\r\nlang=\"de\"\r\n", false},
        // A value over a line end whose last line holds no "=" cannot have run on so: a
        // comment may follow it.
        {L"k=\"line one\nline two\" # note\n", true},
        {L"a=\"1\"\nproxy=\nb=\"mine\"\n", false},
        {L"a=\"1\"\nproxy=   \nb=\"mine\"\n", false},
        {L"k=bare\nb=\"mine\"\n", false},
        // A value in brackets that runs over a line end has taken the lines in.
        {L"k=[one\ntwo]\nn=\"2\"", false},
        {L"k=[one\nb=\"mine\"]\n", false},
        // CR line ends: the first line runs to the end of the text.
        {L"a=\"1\"\rb=\"mine\"\rc=\"3\"\r", false},
        // Zero characters and lone CRs in keys and in values not in double quotes, as in a text
        // of another encoding (UTF-16 read as UTF-8).
        {L"a\0=\0\"\0m\0\"\0\n\0"s, false},
        {L"a\0b=\"1\"\n"s, false},
        {L"a\rb=\"1\"\n", false},
        {L"k=[a\0b]\n"s, false},
        {L"k=bare\r\"\n", false},
        // A parse that ends early.
        {L"a=\"1\"\n=\"oops\"\nb=\"2\"\n", false},
        {L"a=\"1\"\n  =\"oops\"\nb=\"2\"\n", false},
        {L"a=\"1\"\n=", false},
        {L"a=\"1\"\nk=\n", false},
        {L"a=\"1\"\nk=\"unclosed", false},
    };
    for (const Case& c : cases)
    {
        const std::string shown = testing::PrintToString(c.text);
        CFileConfiguration whole;
        EXPECT_EQ(whole.ParseWholeText(c.text), c.exact) << shown;
        CFileConfiguration parsed;
        parsed.ParseText(c.text);
        EXPECT_EQ(EntriesOf(whole), EntriesOf(parsed)) << shown;
        if (c.exact)
        {
            CFileConfiguration rewritten;
            EXPECT_TRUE(rewritten.ParseWholeText(whole.SaveToText())) << shown;
            EXPECT_EQ(EntriesOf(rewritten), WithoutCommentedOut(EntriesOf(whole))) << shown;
            EXPECT_TRUE(whole.ReadsBackAsWritten()) << shown;
        }
    }
}

// Each entry's own verdict, for callers that take entries over one by one: the entry read last
// for a key counts, and a read without the check leaves none.
TEST(CFileConfigurationTest, EntryReadExactlyTellsEachEntrysVerdict)
{
    CFileConfiguration whole;
    EXPECT_FALSE(whole.ParseWholeText(L"a=\"1\"\n"
                                      L"b =\t\"#202020\"\n"
                                      L"c=[1, 2] ; note\n"
                                      L"d=bare\" # note\n"
                                      L"e=\"x\"\ne=\t\"#y\"\n"
                                      L"f=\t\"#y\"\nf=\"x\"\n"
                                      L"g=\"1\" h=\"2\"\n"
                                      L"  # old = \"1\"\n"
                                      L"# f=\"1\"\rz=\"2\"\n"));
    const std::pair<const wchar_t*, bool> verdicts[] = {
        {L"a", true}, {L"b", false}, {L"c", true},    {L"d", false},   {L"e", false},
        {L"f", true}, {L"g", false}, {L"#old", true}, {L"none", true},
    };
    for (const auto& [key, exact] : verdicts)
    {
        EXPECT_EQ(whole.EntryReadExactly(key), exact) << testing::PrintToString(key);
    }
    whole.ParseText(L"b=\t\"#202020\"\n");
    EXPECT_TRUE(whole.EntryReadExactly(L"b"));

    // From a file, also bytes that are no text in the key or value of the entry; in a
    // sub-configuration, under its prefix.
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("c.cfg"),
               "# f\xFCr alle\r\ncity=\"Z\xFCrich\"\r\nZ\xFC=\"1\"\r\na=\"1\"\r\n");
    CFileConfiguration root;
    CFileConfiguration section(&root, L"s");
    EXPECT_EQ(section.LoadWholeFile(dir.File("c.cfg")),
              CFileConfiguration::WholeFileRead::NotExact);
    EXPECT_FALSE(section.EntryReadExactly(L"city"));
    EXPECT_FALSE(section.EntryReadExactly(L"s.Z\uFFFD"));
    EXPECT_TRUE(section.EntryReadExactly(L"a"));
}

// A CR alone ends a line for the editors that write one (a text with old Mac line ends, or a
// line pasted from one). A value in double quotes whose closing quote is missing runs on over
// such a line end as it does over a LF, to the quote that opens the value of the next line:
// what follows that quote is that line's value, not a comment, and a rewrite would lose it, as
// it would after a LF. The value's own line and the text around it hold no other CR alone.
TEST(CFileConfigurationTest, AValueThatRanOnOverALoneCrIsNotFollowedByAComment)
{
    const std::wstring texts[] = {
        L"proxy=\"http://proxy:8080\rcolor=\"#ff0000\"\nlang=\"de\"\n",
        L"a=\"1\"\nproxy=\"http://proxy:8080\r  color = \"#ff0000\" \n",
    };
    for (const std::wstring& text : texts)
    {
        const std::string shown = testing::PrintToString(text);
        CFileConfiguration whole;
        EXPECT_FALSE(whole.ParseWholeText(text)) << shown;
        // What the rewrite would write: the colour is gone.
        EXPECT_EQ(whole.SaveToText().find(L"ff0000"), std::wstring::npos) << shown;
    }
}

// A value in double quotes over line ends whose last line holds no "=" cannot be one whose
// closing quote is missing and that ran on to the quote that opens a later line's value: that
// quote stands after the "=" of its line. Where the comment after it holds no "=" either, the
// line it ends on holds no entry, and a rewrite loses nothing but what it drops of every other
// line without entry. Such a file was rewritten before the rule for values over line ends was
// made stricter; refusing it ends the start of a user whose file loses nothing.
TEST(CFileConfigurationTest, AValueOverLineEndsThatCannotHaveRunOnMayBeFollowedByAComment)
{
    struct Case
    {
        std::wstring text;
        bool exact;
    };
    const Case cases[] = {
        {L"motd=\"Hello\nWorld\" # greeting\n", true},
        {L"a=\"1\"\nmotd=\"Line one\nline two\nline three\"\t# three lines\nz=\"2\"\n", true},
        // Where the last line or the comment holds a "=", the value may have run on.
        {L"proxy=\"http://proxy:8080\ncolor=\"#ff0000\"\n", false},
        {L"proxy=\"http://proxy:8080\n\"#k\"=\"1\"\n", false},
    };
    for (const Case& c : cases)
    {
        const std::string shown = testing::PrintToString(c.text);
        CFileConfiguration whole;
        EXPECT_EQ(whole.ParseWholeText(c.text), c.exact) << shown;
        if (c.exact)
        {
            CFileConfiguration parsed;
            parsed.ParseText(c.text);
            CFileConfiguration rewritten;
            EXPECT_TRUE(rewritten.ParseWholeText(whole.SaveToText())) << shown;
            EXPECT_EQ(EntriesOf(rewritten), EntriesOf(parsed)) << shown;
        }
    }
}

// Texts built at random from lines of known kinds (Testing::RandomCfgText), with fixed seeds: a
// text counts as read exactly if and only if none of its lines is broken. It is then read with
// the key and value of every entry line, and its rewrite keeps them all but those commented
// out, which it writes as comments.
TEST(CFileConfigurationTest,
     AGeneratedTextIsReadExactlyWhenNoLineIsBrokenAndItsRewriteKeepsEveryEntry)
{
    int exactTexts = 0;
    constexpr unsigned kTexts = 4000;
    for (unsigned seed = 0; seed < kTexts; ++seed)
    {
        const Testing::RandomCfgText generated(seed);
        const std::string shown =
            "seed " + std::to_string(seed) + ": " + testing::PrintToString(generated.Text());
        CFileConfiguration whole;
        const bool exact = whole.ParseWholeText(generated.Text());
        ASSERT_EQ(exact, !generated.HasBrokenLine()) << shown;
        if (!exact)
        {
            continue;
        }
        ++exactTexts;
        ASSERT_EQ(EntriesOf(whole), generated.EntryLines()) << shown;
        CFileConfiguration rewritten;
        ASSERT_TRUE(rewritten.ParseWholeText(whole.SaveToText())) << shown;
        ASSERT_EQ(EntriesOf(rewritten), WithoutCommentedOut(generated.EntryLines())) << shown;
        ASSERT_TRUE(whole.ReadsBackAsWritten()) << shown;
    }
    // Both kinds of text came up often enough to tell.
    EXPECT_GT(exactTexts, static_cast<int>(kTexts / 4));
    EXPECT_LT(exactTexts, static_cast<int>(kTexts * 3 / 4));
}

// The quoted form, unless the stored text holds a lone double quote and reads back unchanged as
// a text in brackets.
TEST(CFileConfigurationTest, FormatEntryWritesTheBracketFormOnlyWhereTheQuotedCannotCarryIt)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"[\"alpha\", \"beta\"]", L"k=[\"alpha\", \"beta\"]\n"},
        {L"[alpha \"main\", beta]", L"k=[alpha \"main\", beta]\n"},
        {L"[\"]", L"k=[\"]\n"},
        {L"[\"\"1\"\", \"\"2\"\"]", L"k=\"[\"\"1\"\", \"\"2\"\"]\"\n"},
        {L"[one, two]", L"k=\"[one, two]\"\n"},
        {L"a\"\"b", L"k=\"a\"\"b\"\n"},
        {L"\"\"\"\"", L"k=\"\"\"\"\"\"\n"},
        // A lone quote without the bracket form: the quoted form, which cannot carry it.
        {L"a\"b", L"k=\"a\"b\"\n"},
        {L"[a\"b", L"k=\"[a\"b\"\n"},
        {L"[a\"]b]", L"k=\"[a\"]b]\"\n"},
        {L"[\"\"\"]x", L"k=\"[\"\"\"]x\"\n"},
    };
    for (const auto& [text, line] : cases)
    {
        EXPECT_EQ(CFileConfiguration::FormatEntry({L"k", text}), line);
    }
}

// The form carries an entry when the line written for it reads back exactly as the same key and
// stored text.
TEST(CFileConfigurationTest, CarriesEntryTellsWhetherTheEntryLineReadsBackExactly)
{
    struct Case
    {
        std::wstring key;
        std::wstring storedText;
        bool carried;
    };
    const Case cases[] = {
        {L"A.b", L"x", true},
        {L"A.b", L"", true},
        {L"A.b", L"say \"\"hi\"\"", true},
        {L"A.b", L"line one\r\nline two\n", true},
        {L"A.b", L"zero \0 and CR \r inside quotes"s, true},
        {L"A.b", L"[\"\"1\"\", \"\"2\"\"]", true},
        {L"A.b", L"[\"alpha\", \"beta\"]", true}, // written in brackets
        {L"A\tb", L"x", true},
        // A lone quote that the bracket form cannot carry either.
        {L"A.b", L"a\"b", false},
        // Keys that the form has no way to write.
        {L"#A.b", L"x", false}, // a comment line
        {L"A.b\rc", L"x", false},
        {L"a\0"s, L"\0"s, false}, // UTF-16 without its byte-order mark, read as UTF-8
        {L"A\nb", L"x", false},
        {L"A b", L"x", false},
        {L"", L"x", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CFileConfiguration::CarriesEntry(c.key, c.storedText), c.carried)
            << testing::PrintToString(c.key) << " " << testing::PrintToString(c.storedText);
    }
}

TEST(CFileConfigurationTest, ParseTextReplacesOnlyItsOwnSection)
{
    CFileConfiguration root;
    root.ParseText(L"keep=\"1\"\ns.old=\"2\"\n");
    std::unique_ptr<CConfigurationIf> sub(root.CreateSubConfiguration(L"s"));
    auto* file = dynamic_cast<CFileConfiguration*>(sub.get());
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->ParseText(L"new=\"3\"\n"));
    EXPECT_EQ(EntriesOf(root), (Entries{{L"keep", L"1"}, {L"s.new", L"3"}}));
}

TEST(CFileConfigurationTest, ParsedEntriesNotifyListeners)
{
    struct Listener : Common::SystemControl::Framework::CConfigurationListenerIf
    {
        void OnConfigurationChanged(const wchar_t* key) override { keys.emplace_back(key); }
        std::list<std::wstring> keys;
    };
    CFileConfiguration root;
    Listener listener;
    root.AddListener(&listener, L"a");
    root.ParseText(L"a=\"1\"\nb=\"2\"\n");
    EXPECT_EQ(listener.keys, std::list<std::wstring>{L"a"});
}

TEST(CFileConfigurationTest, SaveToTextWritesOneLinePerEntryInKeyOrder)
{
    CFileConfiguration c;
    EXPECT_EQ(c.SaveToText(), L"");
    c.SetValue(L"b", std::wstring(L"x"));
    c.SetValue(L"a", std::wstring(L"a\"b"));
    c.SetValue(L"l", std::list<int>{1, 2});
    c.SetValue(L"t", true);
    EXPECT_EQ(c.SaveToText(), L"a=\"a\"\"b\"\nb=\"x\"\nl=\"[\"\"1\"\", \"\"2\"\"]\"\nt=\"true\"\n");

    // In the order of the keys' UTF-16 units.
    CFileConfiguration u;
    for (const wchar_t* key : {L"\uE000", L"\uFF21", L"\U0001F600"})
    {
        u.SetValue(key, 1);
    }
    EXPECT_EQ(u.SaveToText(), L"\U0001F600=\"1\"\n\uE000=\"1\"\n\uFF21=\"1\"\n");
    EXPECT_EQ(CFileConfiguration::FormatEntry({L"k", L"v"}), L"k=\"v\"\n");
}

TEST(CFileConfigurationTest, FileFormIsUtf8WithMarkAndCrLf)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("c.cfg");
    CFileConfiguration c;
    ASSERT_TRUE(c.SaveFile(path));
    EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF");

    c.SetValue(L"k", std::wstring(L"\u00E9\nx"));
    c.SetValue(L"l", std::list<int>{1, -2});
    ASSERT_TRUE(c.SaveFile(path));
    EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF"
                               "k=\"\xC3\xA9\r\nx\"\r\nl=\"[\"\"1\"\", \"\"-2\"\"]\"\r\n");

    CFileConfiguration loaded;
    ASSERT_TRUE(loaded.LoadFile(path));
    EXPECT_EQ(EntriesOf(loaded), EntriesOf(c));
    EXPECT_EQ(loaded.GetValue(L"k", std::wstring()), L"\u00E9\nx");
}

// Everything that SaveFile writes reads back unchanged, whatever the stored texts hold.
TEST(CFileConfigurationTest, EveryStoredValueRoundTripsThroughFileAndText)
{
    CFileConfiguration c;
    c.SetValue(L"string", std::wstring(L"quote \" and \"\" and # and = and [x]"));
    c.SetValue(L"brackets", std::wstring(L"[not a list"));
    c.SetValue(L"lines", std::wstring(L"\n\r\n\nend\n"));
    c.SetValue(L"empty", std::wstring());
    c.SetValue(L"unicode", std::wstring(L"\u4E2D\u6587 \U0001F600"));
    c.SetValue(L"strings", std::list<std::wstring>{L"x\", \"y", L"", L"]"});
    c.SetValue(L"doubles", std::list<double>{0.1, -0.0, 1e300});
    c.SetValue(L"bytes", std::string("\x00\xFF", 2));
    c.SetValue(L"number", 42);
    c.SetValue(L"deep.section.key", 1.5f);
    for (const wchar_t* key : {L"carriage\rreturn", L"ends\r", L"\rbegins"})
    {
        c.SetValue(key, std::wstring(L"\r"));
    }

    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("round.cfg");
    ASSERT_TRUE(c.SaveFile(path));
    CFileConfiguration fromFile;
    ASSERT_TRUE(fromFile.LoadFile(path));
    EXPECT_EQ(EntriesOf(fromFile), EntriesOf(c));

    CFileConfiguration fromText;
    ASSERT_TRUE(fromText.ParseText(c.SaveToText()));
    EXPECT_EQ(EntriesOf(fromText), EntriesOf(c));
}

TEST(CFileConfigurationTest, SubConfigurationSavesTheWholeTree)
{
    CFileConfiguration root;
    root.SetValue(L"a", 1);
    root.SetValue(L"s.x", 2);
    std::unique_ptr<CConfigurationIf> sub(root.CreateSubConfiguration(L"s"));
    auto& file = dynamic_cast<CFileConfiguration&>(*sub);
    EXPECT_EQ(file.SaveToText(), L"a=\"1\"\ns.x=\"2\"\n");

    Testing::TemporaryDirectory dir;
    ASSERT_TRUE(file.SaveFile(dir.File("tree.cfg")));
    CFileConfiguration loaded;
    ASSERT_TRUE(loaded.LoadFile(dir.File("tree.cfg")));
    EXPECT_EQ(EntriesOf(loaded), EntriesOf(root));
}

TEST(CFileConfigurationTest, LoadFileOfSubConfigurationStoresUnderItsPrefix)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("p.cfg"), "jvm.Command=\"java\"\r\n");
    CFileConfiguration root;
    CFileConfiguration process(&root, L"Control.Process");
    ASSERT_TRUE(process.LoadFile(dir.File("p.cfg")));
    EXPECT_EQ(EntriesOf(root), (Entries{{L"Control.Process.jvm.Command", L"java"}}));
}

// LoadFile reads what it can; LoadWholeFile the same, and tells whether it read the file
// exactly.
TEST(CFileConfigurationTest, LoadWholeFileTellsWhetherTheFileWasReadExactly)
{
    using Read = CFileConfiguration::WholeFileRead;
    struct Case
    {
        std::string bytes;
        bool loaded;
        Read whole;
        Entries entries;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "a=\"\xC3\xBC\"\r\nb=\"2\"\r\n",
         true,
         Read::Exact,
         {{L"a", L"\u00FC"}, {L"b", L"2"}}},
        {"a=\"1\"\nk=", true, Read::Exact, {{L"a", L"1"}}},
        {"a=\"1\"\r\nb=\"never closed\r\n", false, Read::Unclosed, {{L"a", L"1"}}},
        // Read up to a line with an empty key.
        {"a=\"1\"\r\n=\"oops\"\r\nb=\"2\"\r\n", true, Read::NotExact, {{L"a", L"1"}}},
        // A bare value that took in the next line.
        {"a=\"1\"\r\nproxy=\r\nb=\"mine\"\r\n",
         true,
         Read::NotExact,
         {{L"a", L"1"}, {L"proxy", L"\nb="}}},
        // CR line ends: one line.
        {"a=\"1\"\rb=\"mine\"\rc=\"3\"\r", true, Read::NotExact, {{L"a", L"1"}}},
        // Bytes that are no UTF-8 (an ISO-8859-1 text, a lone byte of a sequence) in the key or
        // value of an entry.
        {"city=\"Z\xFCrich\"\r\n", true, Read::NotExact, {{L"city", L"Z\uFFFDrich"}}},
        {"a=\"\xFF\"\nb=\"2\"", true, Read::NotExact, {{L"a", L"\uFFFD"}, {L"b", L"2"}}},
        {"Z\xFCrich=\"1\"\r\n", true, Read::NotExact, {{L"Z\uFFFDrich", L"1"}}},
        {"a=Z\xFCrich\"\r\n", true, Read::NotExact, {{L"a", L"Z\uFFFDrich"}}},
        // Elsewhere they stand in what a rewrite drops: a comment, a line without entry, a note
        // after a value, an entry commented out. A U+FFFD that the file holds is text.
        {"# Einstellungen f\xFCr alle Benutzer\r\na=\"1\"\r\n", true, Read::Exact, {{L"a", L"1"}}},
        {"[Gr\xFC\xDF"
         "e]\r\nn\xE4me\r\na=\"1\" # f\xFCr\r\n",
         true,
         Read::Exact,
         {{L"a", L"1"}}},
        {"  # city = \"Z\xFCrich\"\r\na=\"\xEF\xBF\xBD\"\r\n",
         true,
         Read::Exact,
         {{L"#city", L"Z\uFFFDrich"}, {L"a", L"\uFFFD"}}},
        // UTF-16 after its byte-order mark, either way round.
        {"\xFF\xFE"
         "a\0=\0\"\0\xFC\0\"\0\r\0\n\0"s,
         true,
         Read::Exact,
         {{L"a", L"\u00FC"}}},
        {"\xFE\xFF\0a\0=\0\"\0\xFC\0\"\0\r\0\n"s, true, Read::Exact, {{L"a", L"\u00FC"}}},
        // UTF-16 with a byte left over, or a surrogate without its partner, in a value or on a
        // line of its own.
        {"\xFF\xFE"
         "a\0=\0\"\0"
         "1\0\"\0\r\0\n\0x"s,
         true,
         Read::Exact,
         {{L"a", L"1"}}},
        {"\xFF\xFE"
         "a\0=\0\"\0"
         "1\0\"\0\n"s,
         true,
         Read::NotExact,
         {{L"a", L"1"}}},
        {"\xFF\xFE"
         "a\0=\0\"\0\x3D\xD8\"\0"s,
         true,
         Read::NotExact,
         {{L"a", L"\uFFFD"}}},
        // UTF-16 without its byte-order mark, read as UTF-8, and UTF-32 read as UTF-16: zero
        // characters in every key.
        {"a\0=\0\"\0m\0\"\0\r\0\n\0"s, true, Read::NotExact, {{L"a\0"s, L"\0"s}}},
        {"\xFF\xFE\0\0"
         "a\0\0\0=\0\0\0\"\0\0\0m\0\0\0\"\0\0\0\r\0\0\0\n\0\0\0"s,
         true,
         Read::NotExact,
         {{L"\0a\0"s, L"\0"s}}},
    };
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("c.cfg");
    for (const Case& c : cases)
    {
        WriteBytes(path, c.bytes);
        const std::string shown = testing::PrintToString(c.bytes);
        CFileConfiguration loaded;
        loaded.SetValue(L"old", 1);
        EXPECT_EQ(loaded.LoadFile(path), c.loaded) << shown;
        EXPECT_EQ(EntriesOf(loaded), c.entries) << shown;
        CFileConfiguration whole;
        whole.SetValue(L"old", 1);
        EXPECT_EQ(whole.LoadWholeFile(path), c.whole) << shown;
        EXPECT_EQ(EntriesOf(whole), c.entries) << shown;
    }
}

// A file that cannot be opened, and anything but a regular file, is not read: the open does
// not wait, so a pipe without a writer does not hold the caller.
TEST(CFileConfigurationTest, WhatCannotBeReadLoadsNothing)
{
    Testing::TemporaryDirectory dir;
    const std::filesystem::path pipe = dir.Path() / "pipe.cfg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::wstring& path : {dir.File("missing.cfg"), dir.Path().wstring(), pipe.wstring()})
    {
        CFileConfiguration c;
        c.SetValue(L"old", 1);
        EXPECT_FALSE(c.LoadFile(path));
        EXPECT_TRUE(EntriesOf(c).empty());
        c.SetValue(L"old", 1);
        EXPECT_EQ(c.LoadWholeFile(path), CFileConfiguration::WholeFileRead::Failed);
        EXPECT_TRUE(EntriesOf(c).empty());
    }
}

TEST(CFileConfigurationTest, RunningOutOfMemoryIsAFailedLoad)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("c.cfg");
    WriteBytes(path, "a=\"1\"\r\nb.c=\"" + std::string(5000, 'x') + "\"\r\n");
    const Entries whole = {{L"a", L"1"}, {L"b.c", std::wstring(5000, L'x')}};
    const std::function<bool(CFileConfiguration&)> loads[] = {
        [&](CFileConfiguration& c) { return c.LoadFile(path); },
        [&](CFileConfiguration& c)
        { return c.LoadWholeFile(path) == CFileConfiguration::WholeFileRead::Exact; },
    };
    for (const auto& load : loads)
    {
        // Each allocation in turn fails, until the load needs no more than are allowed.
        for (std::size_t allowed = 0;; ++allowed)
        {
            CFileConfiguration c;
            bool loaded = true;
            {
                Testing::AllocationFailure failure(allowed);
                loaded = load(c);
            }
            if (loaded)
            {
                EXPECT_EQ(EntriesOf(c), whole);
                break;
            }
            ASSERT_LT(allowed, 1000u) << "never loaded";
        }
    }
}

TEST(CFileConfigurationTest, SaveFileFailures)
{
    Testing::TemporaryDirectory dir;
    CFileConfiguration c;
    c.SetValue(L"k", 1);
    EXPECT_FALSE(c.SaveFile(dir.File("no/such/dir.cfg")));
    // A special file (a pipe, a device) at the path is never replaced by a file.
    const std::filesystem::path pipe = dir.Path() / "pipe.cfg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(c.SaveFile(pipe.wstring()));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// What the process may write decides: a file it may not write stays as it is, whatever the
// folder allows; a file it may write in a folder that refuses a new file is rewritten in place.
TEST(CFileConfigurationTest, SaveFileFollowsWhatTheProcessMayWrite)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    struct Case
    {
        unsigned folderMode;
        unsigned fileMode; // 0: no file
        bool saved;
        bool inPlace;
    };
    const Case cases[] = {
        {0700, 0600, true, false},  {0700, 0444, false, false}, {0500, 0600, true, true},
        {0500, 0444, false, false}, {0500, 0, false, false},
    };
    const std::string old = "\xEF\xBB\xBFk=\"old\"\r\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << std::oct << c.folderMode << " " << c.fileMode);
        Testing::TemporaryDirectory dir;
        std::filesystem::permissions(dir.Path(), static_cast<std::filesystem::perms>(0755));
        const std::filesystem::path folder = dir.Path() / "theirs";
        const std::filesystem::path file = folder / "settings.cfg";
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(Testing::GiveToAnotherUser(folder));
        struct stat before = {};
        if (c.fileMode != 0)
        {
            WriteBytes(file, old);
            ASSERT_TRUE(Testing::GiveToAnotherUser(file));
            std::filesystem::permissions(file, static_cast<std::filesystem::perms>(c.fileMode));
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
        }
        std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(c.folderMode));

        const int saved = Testing::RunAsAnotherUser(
            [&]
            {
                CFileConfiguration configuration;
                configuration.SetValue(L"k", std::wstring(L"new"));
                return configuration.SaveFile(file.wstring()) ? 1 : 0;
            });
        EXPECT_EQ(saved, c.saved ? 1 : 0);
        if (c.fileMode == 0)
        {
            EXPECT_TRUE(std::filesystem::is_empty(folder));
            continue;
        }
        EXPECT_EQ(ReadBytes(file), c.saved ? "\xEF\xBB\xBFk=\"new\"\r\n" : old);
        struct stat after = {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, !c.saved || c.inPlace);
        EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"settings.cfg"});
    }
}

} // namespace
