// Any bytes, read as a UTF-8 .cfg text, must parse without a crash or a read outside a buffer,
// and every stored text must then read through every typed getter. Whatever SaveToText writes
// must read back as the same store: the store parsed from the bytes, and a store set up through
// SetValue with the bytes' pieces (split at each zero character) as keys and values in turn.
// Whenever the bytes count as read exactly (ParseWholeText), the same holds for the exact
// reading: the written text is read exactly again, as the same entries but those commented out
// (keys that begin with "#"), which it writes as comments, and the form carries every other
// entry (CarriesEntry); so is whatever SaveToText writes for keys without a zero character or
// CR, which are the keys of the setters' entries that the form carries.

#include "Platform/Text.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "testing/ConfigurationEntries.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Testing::Entries;
using Testing::EntriesOf;

namespace
{

void Require(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

void ReadEveryType(const CFileConfiguration& configuration, const std::wstring& key)
{
    configuration.GetValue(key, std::string());
    configuration.GetValue(key, false);
    configuration.GetValue(key, 0);
    configuration.GetValue(key, std::int64_t{0});
    configuration.GetValue(key, 0.0f);
    configuration.GetValue(key, 0.0);
    configuration.GetValue(key, static_cast<short>(0));
    configuration.GetValue(key, std::wstring());
    configuration.GetValue(key, std::list<std::wstring>());
    configuration.GetValue(key, std::list<short>());
    configuration.GetValue(key, std::list<bool>());
    configuration.GetValue(key, std::list<std::int64_t>());
    configuration.GetValue(key, std::list<int>());
    configuration.GetValue(key, std::list<float>());
    configuration.GetValue(key, std::list<double>());
}

// Keys that the form has no way to write: an empty one ends the parse, "=" ends a key, blanks
// are dropped from it, a "#" at the start makes a comment. A line feed the store refuses.
bool FormHoldsKey(const std::wstring& key)
{
    return !key.empty() && key.front() != L'#' && key.find_first_of(L"= \n") == std::wstring::npos;
}

// A key that a zero character or a CR keeps from being read exactly.
bool KeyReadExactly(const std::wstring& key)
{
    return key.find_first_of(std::wstring(L"\0\r", 2)) == std::wstring::npos;
}

void RequireSameAfterSaveToText(const CFileConfiguration& configuration)
{
    CFileConfiguration reread;
    Require(reread.ParseText(configuration.SaveToText()));
    Require(EntriesOf(reread) == EntriesOf(configuration));
}

// What SaveToText writes is read exactly again, as the same entries but those commented out.
void RequireExactAfterSaveToText(const CFileConfiguration& configuration)
{
    CFileConfiguration reread;
    Require(reread.ParseWholeText(configuration.SaveToText()));
    Entries kept = EntriesOf(configuration);
    for (auto entry = kept.begin(); entry != kept.end();)
    {
        entry = entry->first.front() == L'#' ? kept.erase(entry) : std::next(entry);
    }
    Require(EntriesOf(reread) == kept);
    Require(configuration.ReadsBackAsWritten());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text =
        Platform::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));

    CFileConfiguration parsed;
    parsed.ParseText(text);
    const Entries entries = EntriesOf(parsed);
    bool holdsAll = true;
    for (const auto& [key, value] : entries)
    {
        ReadEveryType(parsed, key);
        holdsAll = holdsAll && FormHoldsKey(key);
    }
    std::list<std::wstring> sections;
    parsed.GetSections(L"", sections);
    // Every stored text that a parse gives reads back: from double quotes or a bare value it
    // holds no lone quote, and one in brackets is written in brackets again.
    if (holdsAll)
    {
        RequireSameAfterSaveToText(parsed);
    }

    CFileConfiguration whole;
    const bool exact = whole.ParseWholeText(text);
    Require(EntriesOf(whole) == entries);
    if (exact)
    {
        RequireExactAfterSaveToText(whole);
        for (const auto& [key, value] : entries)
        {
            Require(key.front() == L'#' || CFileConfiguration::CarriesEntry(key, value));
        }
    }

    CFileConfiguration set;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t keyEnd = std::min(text.find(L'\0', start), text.size());
        const std::wstring key = text.substr(start, keyEnd - start);
        const std::size_t valueStart = std::min(keyEnd + 1, text.size());
        const std::size_t valueEnd = std::min(text.find(L'\0', valueStart), text.size());
        const std::wstring value = text.substr(valueStart, valueEnd - valueStart);
        start = valueEnd + 1;
        const bool lineFeed = key.find(L'\n') != std::wstring::npos;
        if (lineFeed || FormHoldsKey(key))
        {
            Require(set.SetValue(key, value) != lineFeed);
        }
    }
    RequireSameAfterSaveToText(set);
    bool keysReadExactly = true;
    for (const auto& [key, value] : EntriesOf(set))
    {
        keysReadExactly = keysReadExactly && KeyReadExactly(key);
        Require(CFileConfiguration::CarriesEntry(key, value) == KeyReadExactly(key));
    }
    if (keysReadExactly)
    {
        RequireExactAfterSaveToText(set);
    }
    return 0;
}
