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
    return Load(path, /*checkExact=*/false, parseEnd) && parseEnd != ParseEnd::UnclosedQuote;
}

CFileConfiguration::WholeFileRead CFileConfiguration::LoadWholeFile(const std::wstring& path)
{
    ParseEnd parseEnd = ParseEnd::TextEnd;
    if (!Load(path, /*checkExact=*/true, parseEnd))
    {
        return WholeFileRead::Failed;
    }
    switch (parseEnd)
    {
    case ParseEnd::TextEnd:
        return WholeFileRead::Exact;
    case ParseEnd::UnclosedQuote:
        return WholeFileRead::Unclosed;
    case ParseEnd::NotExact:
    case ParseEnd::StoppedEarly:
        break;
    }
    return WholeFileRead::NotExact;
}

bool CFileConfiguration::Load(const std::wstring& path, bool checkExact, ParseEnd& parseEnd)
{
    // A file too large for the memory there is cannot be loaded, as one that cannot be read:
    // it must not end the program.
    try
    {
        RemoveSection(L"");
        std::wstring text;
        std::vector<std::size_t> replacements;
        if (Platform::ReadTextFile(path, text, replacements) == Platform::TextFileRead::Failed)
        {
            return false;
        }
        parseEnd = Parse(text, replacements, checkExact);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool CFileConfiguration::ParseText(const std::wstring& text)
{
    return Parse(text, {}, /*checkExact=*/false) != ParseEnd::UnclosedQuote;
}

bool CFileConfiguration::ParseWholeText(const std::wstring& text)
{
    return Parse(text, {}, /*checkExact=*/true) == ParseEnd::TextEnd;
}

bool CFileConfiguration::EntryReadExactly(const std::wstring& key) const
{
    return m_entriesNotReadExactly.count(ComposeKey(key)) == 0;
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

// Whether a CR that no LF follows (a lone CR) stands before an "=" of the text, a line or its
// rest: to an editor that ends lines with a CR alone, what follows the CR is a line of its own,
// an entry where it holds an "=", which the parser reads as part of this line.
bool HoldsLoneCrBeforeEquals(std::wstring_view line)
{
    const std::size_t equals = line.rfind(L'=');
    if (equals == std::wstring_view::npos)
    {
        return false;
    }
    for (std::size_t cr = line.find(L'\r'); cr < equals; cr = line.find(L'\r', cr + 1))
    {
        if (line[cr + 1] != L'\n')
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

// Whether the rest of a line after a value (see LineFrom) holds only blanks and tabs up to its
// line end, or, where `commentAllowed`, a comment after them that begins with "#" or ";" and
// holds no lone CR before an "=". A lone CR may end the text after the blanks.
bool IsBlankOrComment(std::wstring_view rest, bool commentAllowed)
{
    const std::size_t first = rest.find_first_not_of(L" \t");
    if (first == std::wstring_view::npos)
    {
        return true;
    }
    rest.remove_prefix(first);
    if (commentAllowed && (rest.front() == L'#' || rest.front() == L';'))
    {
        return !HoldsLoneCrBeforeEquals(rest);
    }
    // Only at the end of the text does a rest end in a CR without a LF.
    return rest == L"\n" || rest == L"\r\n" || rest == L"\r";
}

// What may follow the value token that runs from `valueStart` to `valueEnd`, on the line that
// ends at `lineEnd`: see IsBlankOrComment, and CFileConfiguration::EntryReadExactly for where a
// comment may stand.
bool IsFollowedByBlanksOrComment(const std::wstring& text, std::size_t valueStart,
                                 std::size_t valueEnd, std::size_t lineEnd)
{
    // A value in brackets ends at its "]", a bare value at the next lone double quote.
    const bool bare = text[valueStart] != L'"' && text[valueEnd - 1] == L'"';
    // A CR alone ends a line too, for the editors that write one.
    const std::size_t lastBreak = text.find_last_of(L"\r\n", valueEnd - 1);
    const bool oneLine = lastBreak == std::wstring::npos || lastBreak < valueStart;
    const bool commentAllowed = !bare && (oneLine || text.find(L'=', lastBreak) >= lineEnd);
    return IsBlankOrComment(LineFrom(text, valueEnd, lineEnd), commentAllowed);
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

// Whether an entry line is written back by a rewrite as it was read (see EntryReadExactly): the
// value token runs from `valueStart` to `valueEnd`, the line ends at `lineEnd`.
bool EntryIsReadExactly(const std::wstring& text, const std::wstring& key,
                        const std::wstring& token, std::size_t valueStart, std::size_t valueEnd,
                        std::size_t lineEnd)
{
    // A value not in double quotes that runs over a line end (a LF, or a CR alone) has taken in
    // the lines up to its end, whatever entries they held: they would be written back as part
    // of it.
    const bool quoted = text[valueStart] == L'"';
    return !HoldsZeroOrLoneCr(key) &&
           (quoted || (!HoldsZeroOrLoneCr(token) && token.find(L'\n') == std::wstring::npos)) &&
           IsFollowedByBlanksOrComment(text, valueStart, valueEnd, lineEnd) &&
           ReadsBackAfterRewrite(key, token);
}

// Whether an entry whose key begins with "#" is read exactly. Such an entry is one that its
// user commented out with a "#" that is not the line's first character: no caller asks for
// it, and a rewrite writes it back as a comment line (see SaveToText). It is read exactly when
// nothing of the lines after it went into it and a rewrite loses only its own line: its value
// stands on its line, with what may follow a value after it, and the line holds no lone CR
// before an "=".
bool CommentedOutEntryIsReadExactly(const std::wstring& text, const std::wstring& token,
                                    std::size_t lineStart, std::size_t valueStart,
                                    std::size_t valueEnd, std::size_t lineEnd)
{
    return token.find(L'\n') == std::wstring::npos &&
           IsFollowedByBlanksOrComment(text, valueStart, valueEnd, lineEnd) &&
           !HoldsLoneCrBeforeEquals(LineFrom(text, lineStart, lineEnd));
}

// Whether one of the replacements for bytes of a file that were no text stands between `from`
// and `to`.
bool HoldsReplacement(const std::vector<std::size_t>& replacements, std::size_t from,
                      std::size_t to)
{
    const auto first = std::lower_bound(replacements.begin(), replacements.end(), from);
    return first != replacements.end() && *first < to;
}

bool IsCommentedOut(const std::wstring& key)
{
    return !key.empty() && key.front() == L'#';
}

} // namespace

CFileConfiguration::ParseEnd CFileConfiguration::Parse(const std::wstring& text,
                                                       const std::vector<std::size_t>& replacements,
                                                       bool checkExact)
{
    RemoveSection(L"");
    m_entriesNotReadExactly.clear();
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
            exact = exact &&
                    !(checkExact && HoldsLoneCrBeforeEquals(LineFrom(text, lineStart, position)));
            break;
        case LineKind::NoValue:
            // Nothing is stored, and no line follows that could be lost.
            exact = exact && !(checkExact && HoldsZeroOrLoneCr(key));
            return exact ? ParseEnd::TextEnd : ParseEnd::NotExact;
        case LineKind::EmptyKey:
            return ParseEnd::StoppedEarly;
        case LineKind::Unclosed:
            return ParseEnd::UnclosedQuote;
        case LineKind::Entry:
        {
            // The rest of the line after the value is not read.
            const std::size_t lineEnd = std::min(text.find(L'\n', position), end);
            if (checkExact)
            {
                // What a rewrite writes back as a comment line is no value a caller reads, so
                // bytes that were no text matter only in the key and value of another entry.
                const bool entryExact =
                    IsCommentedOut(key)
                        ? CommentedOutEntryIsReadExactly(text, token, lineStart, valueStart,
                                                         position, lineEnd)
                        : EntryIsReadExactly(text, key, token, valueStart, position, lineEnd) &&
                              !HoldsReplacement(replacements, lineStart, position);
                if (entryExact)
                {
                    m_entriesNotReadExactly.erase(ComposeKey(key));
                }
                else
                {
                    m_entriesNotReadExactly.insert(ComposeKey(key));
                }
                exact = exact && entryExact;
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
