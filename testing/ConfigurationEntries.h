#pragma once

#include "SystemControl/Framework/CConfiguration.h"

#include <list>
#include <map>
#include <string>

namespace Testing
{

// The entries of a configuration store: each key with its stored text.
using Entries = std::map<std::wstring, std::wstring>;

inline Entries EntriesOf(const Common::SystemControl::Framework::CConfiguration& configuration)
{
    Entries entries;
    std::list<std::wstring> keys;
    configuration.GetKeys(L"", keys);
    for (const std::wstring& key : keys)
    {
        configuration.GetRawValue(key, entries[key]);
    }
    return entries;
}

} // namespace Testing
