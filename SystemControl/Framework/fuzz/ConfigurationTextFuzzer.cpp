// Any bytes, read as a UTF-8 .cfg text, must parse without a crash or a read outside a buffer,
// and every stored text must then read through every typed getter. Whatever SaveToText writes
// must read back as the same store: the store parsed from the bytes, and a store set up through
// SetValue with the bytes' pieces (split at each zero character) as keys and values in turn.

#include "Platform/Text.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "testing/ConfigurationEntries.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// A stored text reads back when its double quotes stand in pairs; only the bracket form of a
// parsed value can hold a lone one.
bool FormHoldsText(const std::wstring& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == L'"' && (++i == text.size() || text[i] != L'"'))
        {
            return false;
        }
    }
    return true;
}

void RequireSameAfterSaveToText(const CFileConfiguration& configuration)
{
    CFileConfiguration reread;
    Require(reread.ParseText(configuration.SaveToText()));
    Require(EntriesOf(reread) == EntriesOf(configuration));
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
        holdsAll = holdsAll && FormHoldsKey(key) && FormHoldsText(value);
    }
    std::list<std::wstring> sections;
    parsed.GetSections(L"", sections);
    if (holdsAll)
    {
        RequireSameAfterSaveToText(parsed);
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
    return 0;
}
