#include "SystemControl/Framework/CFileConfiguration.h"

#include "Platform/TextFile.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>

namespace Common::SystemControl::Configuration::FileConfiguration
{

using Framework::CConfiguration;
using Framework::CConfigurationIf;
using Framework::CScopedLock;

CFileConfiguration::CFileConfiguration() = default;

CFileConfiguration::CFileConfiguration(CConfiguration* configuration, const std::wstring& prefix)
    : CConfiguration(configuration, prefix)
{
}

CFileConfiguration::~CFileConfiguration() = default;

CConfigurationIf* CFileConfiguration::CreateSubConfiguration(const std::wstring& name)
{
    return new CFileConfiguration(this, ComposeKey(name));
}

bool CFileConfiguration::LoadFile(const std::wstring& path)
{
    ParseEnd parseEnd = ParseEnd::TextEnd;
    return Load(path, /*checkExact=*/false, parseEnd) != Platform::TextFileRead::Failed &&
           parseEnd != ParseEnd::UnclosedQuote;
}

CFileConfiguration::WholeFileRead CFileConfiguration::LoadWholeFile(const std::wstring& path)
{
    ParseEnd parseEnd = ParseEnd::TextEnd;
    switch (Load(path, /*checkExact=*/true, parseEnd))
    {
    case Platform::TextFileRead::Exact:
        return parseEnd == ParseEnd::TextEnd ? WholeFileRead::Exact : WholeFileRead::NotExact;
    case Platform::TextFileRead::Repaired:
        return WholeFileRead::NotExact;
    case Platform::TextFileRead::Failed:
        break;
    }
    return WholeFileRead::Failed;
}

Platform::TextFileRead CFileConfiguration::Load(const std::wstring& path, bool checkExact,
                                                ParseEnd& parseEnd)
{
    // A file too large for the memory there is cannot be loaded, as one that cannot be read:
    // it must not end the program.
    try
    {
        RemoveSection(L"");
        std::wstring text;
        std::vector<std::size_t> replacements;
        const Platform::TextFileRead read = Platform::ReadTextFile(path, text, replacements);
        if (read != Platform::TextFileRead::Failed)
        {
            parseEnd = Parse(text, checkExact);
        }
        return read;
    }
    catch (const std::bad_alloc&)
    {
        return Platform::TextFileRead::Failed;
    }
}

bool CFileConfiguration::ParseText(const std::wstring& text)
{
    return Parse(text, /*checkExact=*/false) != ParseEnd::UnclosedQuote;
}

bool CFileConfiguration::ParseWholeText(const std::wstring& text)
{
    return Parse(text, /*checkExact=*/true) == ParseEnd::TextEnd;
}

namespace
{

// What one line of a text holds, as the parser reads it.
enum class LineKind
{
    Comment,  // its first character is "#"
    NoEntry,  // no "=" before its end: a blank line, a note, a section name, words
    NoValue,  // the text ends after its "=" and the blanks after it: nothing is stored
    EmptyKey, // nothing but blanks before its "=": the parse ends there
    Unclosed, // a value whose quote is never closed
    Entry,    // a key and a value token
};

// Reads the line that begins at `position`. For an entry, `key` gets the key (its blanks
// dropped), `token` the value token, `valueStart` the position where the token begins, and
// `position` ends just after the token. For a comment or a line without entry, `position` ends
// at the line's LF, or at the end of the text.
LineKind ReadLine(const std::wstring& text, std::size_t& position, std::wstring& key,
                  std::wstring& token, std::size_t& valueStart)
{
    const std::size_t end = text.size();
    if (text[position] == L'#')
    {
        position = std::min(text.find(L'\n', position), end);
        return LineKind::Comment;
    }
    // The key runs to the line's first "="; blanks are dropped from it. A line that ends before
    // any "=" (an empty or blank line of a hand-edited file) holds no entry.
    key.clear();
    while (position < end && text[position] != L'=' && text[position] != L'\n')
    {
        if (text[position] != L' ')
        {
            key.push_back(text[position]);
        }
        ++position;
    }
    if (position == end || text[position] == L'\n')
    {
        return LineKind::NoEntry;
    }
    ++position; // past "="
    while (position < end && text[position] == L' ')
    {
        ++position;
    }
    if (key.empty())
    {
        return LineKind::EmptyKey;
    }
    if (position == end)
    {
        return LineKind::NoValue;
    }
    valueStart = position;
    return CConfiguration::ParseValueTokenAt(text, position, token) ? LineKind::Entry
                                                                    : LineKind::Unclosed;
}

// A zero character, which no text file holds as text (a file of another encoding read as this
// one does), or a CR that is not part of a CR LF line end (a file with CR line ends, whose
// lines would run together).
bool HoldsZeroOrLoneCr(std::wstring_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == L'\0' ||
            (text[i] == L'\r' && (i + 1 == text.size() || text[i + 1] != L'\n')))
        {
            return true;
        }
    }
    return false;
}

// The text from `from` to the end of the line that ends at `lineEnd`, its LF included when
// there is one.
std::wstring_view LineFrom(const std::wstring& text, std::size_t from, std::size_t lineEnd)
{
    return std::wstring_view(text).substr(from, lineEnd + 1 - from);
}

// Whether the rest of a line (see LineFrom) holds only blanks and tabs up to its line end,
// or, where `commentAllowed`, a "#" comment after them, with no zero character or lone CR.
bool IsBlankOrComment(std::wstring_view rest, bool commentAllowed)
{
    const std::size_t first = rest.find_first_not_of(L" \t");
    if (first == std::wstring_view::npos)
    {
        return true;
    }
    rest.remove_prefix(first);
    if (commentAllowed && rest.front() == L'#')
    {
        return !HoldsZeroOrLoneCr(rest);
    }
    return rest == L"\n" || rest == L"\r\n";
}

constexpr std::size_t kEntryPunctuation = 4; // ="" and LF

// A double quote that is not one of a doubled pair, taking the quotes from the left in pairs,
// as the parser does: the quoted form cannot carry a text that holds one.
bool HoldsLoneQuote(const std::wstring& text)
{
    for (std::size_t quote = text.find(L'"'); quote != std::wstring::npos;
         quote = text.find(L'"', quote + 2))
    {
        if (quote + 1 == text.size() || text[quote + 1] != L'"')
        {
            return true;
        }
    }
    return false;
}

// The parser reads a text in brackets from its "[" to the first "]" after it.
bool ReadsBackInBrackets(const std::wstring& text)
{
    return !text.empty() && text.front() == L'[' && text.find(L']') == text.size() - 1;
}

void AppendEntry(std::wstring& text, const std::wstring& key, const std::wstring& value)
{
    text += key;
    if (HoldsLoneQuote(value) && ReadsBackInBrackets(value))
    {
        text += L'=';
        text += value;
        text += L'\n';
        return;
    }
    text += L"=\"";
    text += value;
    text += L"\"\n";
}

// Whether the line that a rewrite writes for the entry reads back as the same key and stored
// text.
bool ReadsBackAfterRewrite(const std::wstring& key, const std::wstring& token)
{
    std::wstring line;
    line.reserve(key.size() + token.size() + kEntryPunctuation);
    AppendEntry(line, key, token);
    std::size_t position = 0;
    std::wstring readKey;
    std::wstring readToken;
    std::size_t valueStart = 0;
    return ReadLine(line, position, readKey, readToken, valueStart) == LineKind::Entry &&
           readKey == key && readToken == token;
}

// Whether an entry line is written back by a rewrite as it was read (see ParseWholeText): the
// value token runs from `valueStart` to `valueEnd`, the line ends at `lineEnd`.
bool EntryIsReadExactly(const std::wstring& text, const std::wstring& key,
                        const std::wstring& token, std::size_t valueStart, std::size_t valueEnd,
                        std::size_t lineEnd)
{
    // A value not in double quotes that runs over a line end has taken in the lines up to its
    // end, whatever entries they held: they would be written back as part of it.
    const bool quoted = text[valueStart] == L'"';
    // A CR alone ends a line too, for the editors that write one.
    const std::size_t lastBreak = text.find_last_of(L"\r\n", valueEnd - 1);
    const bool oneLine = lastBreak == std::wstring::npos || lastBreak < valueStart;
    // A value in double quotes over a line end may as well be one whose closing quote is
    // missing, which ran on to the quote that opens a value of a later line: what follows that
    // quote is then the later line's value, not a comment. That quote stands after the "=" of
    // its line, so a comment may follow such a value only where its last line holds no "=".
    const bool commentAllowed = oneLine || text.find(L'=', lastBreak) >= lineEnd;
    return !HoldsZeroOrLoneCr(key) && (quoted || (!HoldsZeroOrLoneCr(token) && oneLine)) &&
           IsBlankOrComment(LineFrom(text, valueEnd, lineEnd), commentAllowed) &&
           ReadsBackAfterRewrite(key, token);
}

// Whether an entry whose key begins with "#" is read exactly. Such an entry is one that its
// user commented out with a "#" that is not the line's first character: no caller asks for
// it, and a rewrite writes it back as a comment line (see SaveToText). It is read exactly when
// nothing of the lines after it went into it and a rewrite loses only its own line: its value
// stands on its line, with nothing but blanks and perhaps a comment after it, and the line
// holds no zero character or lone CR.
bool CommentedOutEntryIsReadExactly(const std::wstring& text, const std::wstring& token,
                                    std::size_t lineStart, std::size_t valueEnd,
                                    std::size_t lineEnd)
{
    return token.find(L'\n') == std::wstring::npos &&
           IsBlankOrComment(LineFrom(text, valueEnd, lineEnd), /*commentAllowed=*/true) &&
           !HoldsZeroOrLoneCr(LineFrom(text, lineStart, lineEnd));
}

bool IsCommentedOut(const std::wstring& key)
{
    return !key.empty() && key.front() == L'#';
}

} // namespace

CFileConfiguration::ParseEnd CFileConfiguration::Parse(const std::wstring& text, bool checkExact)
{
    RemoveSection(L"");
    const std::size_t end = text.size();
    std::size_t position = 0;
    std::wstring key;
    std::wstring token;
    // Without the check, it stays true.
    bool exact = true;
    while (position < end)
    {
        const std::size_t lineStart = position;
        std::size_t valueStart = 0;
        switch (ReadLine(text, position, key, token, valueStart))
        {
        case LineKind::Comment:
        case LineKind::NoEntry:
            // Neither holds anything a caller reads, and a rewrite drops both.
            if (checkExact && exact)
            {
                exact = !HoldsZeroOrLoneCr(LineFrom(text, lineStart, position));
            }
            break;
        case LineKind::NoValue:
            // Nothing is stored, and no line follows that could be lost.
            if (checkExact && exact)
            {
                exact = !HoldsZeroOrLoneCr(key);
            }
            return exact ? ParseEnd::TextEnd : ParseEnd::NotExact;
        case LineKind::EmptyKey:
            return ParseEnd::StoppedEarly;
        case LineKind::Unclosed:
            return ParseEnd::UnclosedQuote;
        case LineKind::Entry:
        {
            // The rest of the line after the value is not read.
            const std::size_t lineEnd = std::min(text.find(L'\n', position), end);
            if (checkExact && exact)
            {
                exact =
                    IsCommentedOut(key)
                        ? CommentedOutEntryIsReadExactly(text, token, lineStart, position, lineEnd)
                        : EntryIsReadExactly(text, key, token, valueStart, position, lineEnd);
            }
            SetRawValue(key, token);
            position = lineEnd;
            break;
        }
        }
        ++position; // past the LF
    }
    return exact ? ParseEnd::TextEnd : ParseEnd::NotExact;
}

bool CFileConfiguration::SaveFile(const std::wstring& path) const
{
    return Platform::WriteUtf8TextFile(path, SaveToText());
}

std::wstring CFileConfiguration::SaveToText() const
{
    CScopedLock guard(TreeLock());
    std::size_t size = 0;
    for (const Entry& entry : TreeStore())
    {
        size += entry.first.size() + entry.second.size() + kEntryPunctuation;
    }
    std::wstring text;
    text.reserve(size);
    for (const Entry& entry : TreeStore())
    {
        AppendEntry(text, entry.first, entry.second);
    }
    return text;
}

bool CFileConfiguration::ReadsBackAsWritten() const
{
    CFileConfiguration reread;
    CScopedLock guard(TreeLock());
    if (!reread.ParseWholeText(SaveToText()))
    {
        return false;
    }
    // Entries commented out are written as comment lines, which read back as nothing.
    Store expected = TreeStore();
    for (auto entry = expected.begin(); entry != expected.end();)
    {
        entry = IsCommentedOut(entry->first) ? expected.erase(entry) : std::next(entry);
    }
    return reread.TreeStore() == expected;
}

bool CFileConfiguration::CarriesEntry(const std::wstring& key, const std::wstring& storedText)
{
    CFileConfiguration reread;
    return reread.ParseWholeText(FormatEntry({key, storedText})) &&
           reread.TreeStore() == Store{{key, storedText}};
}

std::wstring CFileConfiguration::FormatEntry(const Entry& entry)
{
    std::wstring line;
    line.reserve(entry.first.size() + entry.second.size() + kEntryPunctuation);
    AppendEntry(line, entry.first, entry.second);
    return line;
}

} // namespace Common::SystemControl::Configuration::FileConfiguration
