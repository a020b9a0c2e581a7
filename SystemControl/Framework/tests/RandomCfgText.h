#pragma once

#include "testing/ConfigurationEntries.h"

#include <random>
#include <string>
#include <string_view>

namespace Testing
{

// A `.cfg` text built at random from lines of known kinds, with what each line holds known as
// it is built, so that checks of the parser need not take the parser's word for it:
// - lines that a rewrite keeps: entries with a value in double quotes (also over line ends,
//   with doubled quotes, zero characters and lone CRs in it) or in brackets, each perhaps with
//   blanks in its key and a comment ("#" or ";") after a value that stands on its line, or whose
//   last line holds no "=", nor the comment;
// - lines that a rewrite may drop: comments, blank lines, lines without entry (a section name,
//   a note, words, an indented comment, a zero character alone) and entries commented out (a
//   "#" in front of the key, not the line's first character); comments and lines without entry
//   may hold zero characters and lone CRs with no "=" after them;
// - broken lines, which a rewrite would lose or change lines by: a value whose closing quote is
//   missing, a bare value over a line end, a zero character or a lone CR in a key or a value
//   not in double quotes, or right after a value, a lone CR before an "=" in a comment, an empty
//   key, a tab or a no-break space between "=" and a value in double quotes or brackets (read as
//   a bare value that ends at the opening quote), a comment after a bare value.
// Line ends are LF or CR LF; the last line may have none, or a lone CR.
//
// A quote that is never closed runs on to the next lone quote, which may stand in any later
// line. So that a broken line stays broken whatever follows it, no line holds a lone quote
// that only blanks follow: values in double quotes begin with something else than a blank, a
// quote or a line end, and comments and lines without entry hold no quote.
class RandomCfgText
{
public:
    explicit RandomCfgText(unsigned seed) : m_random(seed)
    {
        const int lines = Pick(1, 12);
        for (int line = 1; line <= lines; ++line)
        {
            AddLine();
            if (line < lines || Chance(70))
            {
                m_text += Chance(50) ? L"\n" : L"\r\n";
            }
            else if (Chance(30))
            {
                m_text += L'\r';
            }
        }
    }

    const std::wstring& Text() const { return m_text; }
    bool HasBrokenLine() const { return m_broken; }
    // The key and value of every entry line, the last value of a key kept; the keys of entries
    // commented out begin with "#".
    const Entries& EntryLines() const { return m_entries; }

private:
    static constexpr std::wstring_view kLetters =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::wstring_view kKeyCharacters =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    // What a comment or a value in brackets holds, besides the quotes the latter may have.
    static constexpr std::wstring_view kTextCharacters = L"abcdefghijklmnopqrstuvwxyz #=[;,\t";
    static constexpr std::wstring_view kTextCharactersButEquals =
        L"abcdefghijklmnopqrstuvwxyz #[;,\t";

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }
    wchar_t OneOf(std::wstring_view characters)
    {
        return characters[static_cast<std::size_t>(
            Pick(0, static_cast<int>(characters.size()) - 1))];
    }
    std::wstring Run(std::wstring_view characters, int low, int high)
    {
        std::wstring run;
        for (int i = Pick(low, high); i > 0; --i)
        {
            run += OneOf(characters);
        }
        return run;
    }
    std::wstring Blanks() { return std::wstring(static_cast<std::size_t>(Pick(0, 2)), L' '); }
    std::wstring Word() { return OneOf(kLetters) + Run(kLetters, 0, 5); }
    // A zero character, or a lone CR that no "=" follows: what a comment or a line without entry
    // may hold.
    std::wstring HarmlessControl()
    {
        return Chance(50) ? std::wstring(1, L'\0') : L"\r" + Run(kTextCharactersButEquals, 0, 6);
    }
    // A comment, its text holding a "=" only where `equals`.
    std::wstring Comment(bool equals)
    {
        std::wstring comment = (Chance(80) ? L"#" : L";") +
                               Run(equals ? kTextCharacters : kTextCharactersButEquals, 0, 10);
        return Chance(15) ? comment + HarmlessControl() : comment;
    }

    // A key and the text that writes it: blanks around and inside it, which the parser drops.
    std::wstring Key(std::wstring& written)
    {
        const std::wstring key = OneOf(kKeyCharacters) + Run(kKeyCharacters, 0, 7);
        written = Blanks();
        for (const wchar_t c : key)
        {
            written += c;
            if (Chance(10))
            {
                written += L' ';
            }
        }
        written += Blanks();
        return key;
    }

    // Stored text in double quotes: empty, or a letter, a digit, "#", "=" or a bracket first,
    // then also blanks, tabs and doubled quotes; where `lines`, also line ends, zero characters
    // and lone CRs, which a value in double quotes may hold.
    std::wstring QuotedValue(bool lines)
    {
        std::wstring value = Chance(10) ? std::wstring() : std::wstring(1, OneOf(L"aBz09#=[];,"));
        for (int i = value.empty() ? 0 : Pick(0, 8); i > 0; --i)
        {
            const int kind = Pick(0, 9);
            if (kind == 0)
            {
                value += L"\"\"";
            }
            else if (kind == 1)
            {
                value += OneOf(L" \t#=[];,");
            }
            else if (kind == 2 && lines)
            {
                const wchar_t* controls[] = {L"\n", L"\r\n", L"\r"};
                value += controls[Pick(0, 2)];
                value += Chance(30) ? std::wstring(1, L'\0') : std::wstring();
            }
            else
            {
                value += OneOf(kLetters);
            }
        }
        return value;
    }

    // Stored text in brackets, on one line; quotes in it alone or doubled.
    std::wstring BracketValue()
    {
        std::wstring value = L"[";
        for (int i = Pick(0, 8); i > 0; --i)
        {
            value += Chance(15) ? (Chance(50) ? L"\"" : L"\"\"")
                                : std::wstring(1, OneOf(kTextCharacters));
        }
        return value + L"]";
    }

    // What may follow a value: blanks and tabs, and a comment where `comment`, holding a "="
    // only where `equals`.
    std::wstring AfterValue(bool comment, bool equals = true)
    {
        std::wstring after = Run(L" \t", 0, 2);
        if (comment && Chance(30))
        {
            after += Comment(equals);
        }
        return after;
    }

    void AddEntry(const std::wstring& key, const std::wstring& value) { m_entries[key] = value; }

    void AddLine()
    {
        const int kind = Pick(0, 99);
        std::wstring written;
        if (kind < 40)
        {
            const std::wstring key = Key(written);
            const std::wstring value = QuotedValue(/*lines=*/true);
            // A value over a line end (a LF or a CR alone) may be one that ran on to the quote
            // after a later line's "=": a comment follows it only where its last line holds no
            // "=", nor the comment.
            const std::size_t lastBreak = value.find_last_of(L"\r\n");
            const bool oneLine = lastBreak == std::wstring::npos;
            const bool comment = oneLine || value.find(L'=', lastBreak) == std::wstring::npos;
            m_text += written + L"=" + Blanks() + L"\"" + value + L"\"" +
                      AfterValue(comment, /*equals=*/oneLine);
            AddEntry(key, value);
        }
        else if (kind < 50)
        {
            const std::wstring key = Key(written);
            const std::wstring value = BracketValue();
            m_text += written + L"=" + Blanks() + value + AfterValue(true);
            AddEntry(key, value);
        }
        else if (kind < 60)
        {
            m_text += L"#" + Run(kTextCharacters, 0, 12);
            if (Chance(15))
            {
                m_text += HarmlessControl();
            }
        }
        else if (kind < 67)
        {
            m_text += Run(L" \t", 0, 3);
        }
        else if (kind < 78)
        {
            AddLineWithoutEntry();
        }
        else if (kind < 88)
        {
            const std::wstring key = L"#" + Key(written);
            const bool quoted = Chance(70);
            const std::wstring value = quoted ? QuotedValue(/*lines=*/false) : BracketValue();
            const std::wstring token = quoted ? L"\"" + value + L"\"" : value;
            m_text += std::wstring(static_cast<std::size_t>(Pick(1, 3)), L' ') + L"#" + written +
                      L"=" + Blanks() + token + AfterValue(true);
            AddEntry(key, value);
        }
        else
        {
            AddBrokenLine();
        }
    }

    void AddLineWithoutEntry()
    {
        switch (Pick(0, 5))
        {
        case 4:
            m_text += Word() + HarmlessControl() + L" " + Word();
            break;
        case 5:
            m_text += L'\0';
            break;
        case 0:
            m_text += L"[" + Word() + L"]";
            break;
        case 1:
            m_text += L"; " + Word() + L" " + Word();
            break;
        case 2:
            m_text += Word() + L" " + Word();
            break;
        default:
            m_text += L"   # " + Word() + L" " + Word();
            break;
        }
    }

    void AddBrokenLine()
    {
        m_broken = true;
        std::wstring written;
        Key(written);
        const std::wstring control = Chance(50) ? std::wstring(1, L'\0') : L"\r" + Word();
        // An entry that an editor which ends lines with a CR alone shows on a line of its own.
        const std::wstring hiddenEntry = L"\r" + Word() + L"=\"" + Word() + L"\"";
        switch (Pick(0, 9))
        {
        case 0: // the closing quote missing
            m_text += written + L"=\"" + Word();
            break;
        case 1: // a bare value, which runs on to the next lone quote
            m_text += written + L"=" + Blanks() + Word();
            break;
        case 2:
            m_text += L"# " + Word() + hiddenEntry;
            break;
        case 3:
            m_text += Word() + control + L"=\"" + Word() + L"\"";
            break;
        case 4:
            m_text += written + L"=[" + Word() + control + Word() + L"]";
            break;
        case 5:
            m_text += written + L"=\"" + Word() + L"\" " + control;
            break;
        case 6:
            m_text += written + L"=\"" + Word() + L"\" # " + Word() + hiddenEntry;
            break;
        case 7: // a tab or a no-break space before the value
        {
            const std::wstring space = Chance(50) ? L"\t" : L"\u00A0";
            const std::wstring token =
                Chance(70) ? L"\"" + QuotedValue(/*lines=*/true) + L"\"" : BracketValue();
            m_text += written + L"=" + Blanks() + space + Blanks() + token + AfterValue(true);
            break;
        }
        case 8: // a bare value, its opening quote left out, and a comment after it
            m_text += written + L"=" + Word() + L"\"" + Blanks() + Comment(true);
            break;
        default: // an empty key
            m_text += Blanks() + L"=\"" + Word() + L"\"";
            break;
        }
    }

    std::mt19937 m_random;
    std::wstring m_text;
    Entries m_entries;
    bool m_broken = false;
};

} // namespace Testing
