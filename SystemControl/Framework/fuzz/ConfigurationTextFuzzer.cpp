// Any bytes, read as a UTF-8 .cfg text, must parse without a crash or a read outside a buffer,
// and every stored text must then read through every typed getter. Whatever SaveToText writes
// of the result must parse again.

#include "Platform/Text.h"
#include "SystemControl/Framework/CFileConfiguration.h"

#include <cstddef>
#include <cstdint>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text =
        Platform::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    CFileConfiguration configuration;
    configuration.ParseText(text);

    std::list<std::wstring> keys;
    configuration.GetKeys(L"", keys);
    for (const std::wstring& key : keys)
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
    std::list<std::wstring> sections;
    configuration.GetSections(L"", sections);

    CFileConfiguration reread;
    reread.ParseText(configuration.SaveToText());
    return 0;
}
