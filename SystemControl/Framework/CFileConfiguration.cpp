#include "SystemControl/Framework/CFileConfiguration.h"

#include "Platform/TextFile.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <new>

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
    return Load(path, parseEnd) != Platform::TextFileRead::Failed &&
           parseEnd != ParseEnd::UnclosedQuote;
}

bool CFileConfiguration::LoadWholeFile(const std::wstring& path)
{
    ParseEnd parseEnd = ParseEnd::TextEnd;
    return Load(path, parseEnd) == Platform::TextFileRead::Exact && parseEnd == ParseEnd::TextEnd;
}

Platform::TextFileRead CFileConfiguration::Load(const std::wstring& path, ParseEnd& parseEnd)
{
    // A file too large for the memory there is cannot be loaded, as one that cannot be read:
    // it must not end the program.
    try
    {
        RemoveSection(L"");
        std::wstring text;
        const Platform::TextFileRead read = Platform::ReadTextFile(path, text);
        if (read != Platform::TextFileRead::Failed)
        {
            parseEnd = Parse(text);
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
    return Parse(text) != ParseEnd::UnclosedQuote;
}

bool CFileConfiguration::ParseWholeText(const std::wstring& text)
{
    return Parse(text) == ParseEnd::TextEnd;
}

CFileConfiguration::ParseEnd CFileConfiguration::Parse(const std::wstring& text)
{
    RemoveSection(L"");
    const std::size_t end = text.size();
    std::size_t position = 0;
    std::wstring key;
    std::wstring token;
    // How the parse ends when it reaches the end of the text.
    ParseEnd atTextEnd = ParseEnd::TextEnd;
    while (position < end)
    {
        if (text[position] == L'#')
        {
            position = text.find(L'\n', position);
            if (position == std::wstring::npos)
            {
                return atTextEnd;
            }
            ++position;
            continue;
        }

        // The key runs to the line's first "="; blanks are dropped from it. A line that ends
        // before any "=" (an empty or blank line of a hand-edited file) holds no entry.
        key.clear();
        while (position < end && text[position] != L'=' && text[position] != L'\n')
        {
            if (text[position] != L' ')
            {
                key.push_back(text[position]);
            }
            ++position;
        }
        if (position == end)
        {
            return atTextEnd;
        }
        if (text[position] == L'\n')
        {
            ++position;
            continue;
        }

        ++position; // past "="
        while (position < end && text[position] == L' ')
        {
            ++position;
        }
        if (key.empty())
        {
            return ParseEnd::StoppedEarly;
        }
        // A key with nothing after its "=" on the text's last line holds no entry, and no line
        // follows that could be lost.
        if (position == end)
        {
            return atTextEnd;
        }
        const bool quoted = text[position] == L'"';
        if (!ParseValueTokenAt(text, position, token))
        {
            return ParseEnd::UnclosedQuote;
        }
        // A value not in double quotes ends only at the next lone quote (or, in brackets, at the
        // first "]"), wherever that stands: the lines up to there are read as part of it, and
        // their entries are not read as entries.
        if (!quoted && token.find(L'\n') != std::wstring::npos)
        {
            atTextEnd = ParseEnd::ValueOverLines;
        }
        SetRawValue(key, token);

        position = text.find(L'\n', position);
        if (position == std::wstring::npos)
        {
            return atTextEnd;
        }
        ++position;
    }
    return atTextEnd;
}

bool CFileConfiguration::SaveFile(const std::wstring& path) const
{
    return Platform::WriteUtf8TextFile(path, SaveToText());
}

namespace
{

constexpr std::size_t kEntryPunctuation = 4; // ="" and LF

void AppendEntry(std::wstring& text, const CFileConfiguration::Entry& entry)
{
    text += entry.first;
    text += L"=\"";
    text += entry.second;
    text += L"\"\n";
}

} // namespace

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
        AppendEntry(text, entry);
    }
    return text;
}

std::wstring CFileConfiguration::FormatEntry(const Entry& entry)
{
    std::wstring line;
    line.reserve(entry.first.size() + entry.second.size() + kEntryPunctuation);
    AppendEntry(line, entry);
    return line;
}

} // namespace Common::SystemControl::Configuration::FileConfiguration
