// Reading and writing the .cfg form of a large store, and filling and reading the store itself:
// 100,000 entries of list, number and string values under three-level keys.

#include "SystemControl/Framework/CFileConfiguration.h"
#include "testing/TemporaryDirectory.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace
{

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;

// Every benchmark fills and counts this many entries, so items per second reads as entries per
// second.
constexpr int kEntries = 100000;

// Each index gets its own key; i = 12345 gives Section12.Group5.Key12345, so there are 100
// sections, and the ten groups repeat within each.
std::wstring Key(int i)
{
    return L"Section" + std::to_wstring(i / 1000) + L".Group" + std::to_wstring(i % 10) + L".Key" +
           std::to_wstring(i);
}

void Fill(CFileConfiguration& configuration)
{
    for (int i = 0; i < kEntries; ++i)
    {
        const std::wstring key = Key(i);
        // The index modulo 3 picks the value type, so the three types are set in turn and each
        // makes up about a third of the store.
        switch (i % 3)
        {
        case 0:
            // The string holds double quotes, e.g. value "12" for i = 12, so the text form carries
            // quoted content.
            configuration.SetValue(key, std::wstring(L"value \"") + std::to_wstring(i) + L"\"");
            break;
        case 1:
            configuration.SetValue(key, i * 0.25);
            break;
        default:
            configuration.SetValue(key, std::list<int>{i, -i, 7});
            break;
        }
    }
}

void BM_ParseText(benchmark::State& state)
{
    CFileConfiguration source;
    Fill(source);
    // The text is built once before the loop, so only parsing is timed.
    const std::wstring text = source.SaveToText();
    CFileConfiguration configuration;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(configuration.ParseText(text));
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_SaveToText(benchmark::State& state)
{
    CFileConfiguration configuration;
    Fill(configuration);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(configuration.SaveToText());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SaveToText)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state)
{
    Testing::TemporaryDirectory dir;
    // The file is written once before the loop, so each iteration times only the load of the same
    // file.
    const std::wstring path = dir.File("bench.cfg");
    CFileConfiguration source;
    Fill(source);
    source.SaveFile(path);
    CFileConfiguration configuration;
    for (auto _ : state)
    {
        if (!configuration.LoadFile(path))
        {
            state.SkipWithError("LoadFile failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("bench.cfg");
    CFileConfiguration configuration;
    Fill(configuration);
    for (auto _ : state)
    {
        // Each iteration writes the whole store again to the same path.
        if (!configuration.SaveFile(path))
        {
            state.SkipWithError("SaveFile failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

// Keys set in an order other than the store's: every insertion searches the ordered store.
void BM_SetValue(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new, empty store per iteration, so every run inserts all entries rather than replacing
        // existing ones.
        CFileConfiguration configuration;
        Fill(configuration);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMillisecond);

void BM_GetValue(benchmark::State& state)
{
    CFileConfiguration configuration;
    Fill(configuration);
    // The keys are built before the loop, so string building stays out of the lookup time, and
    // Fill set every one of them.
    std::vector<std::wstring> keys;
    for (int i = 0; i < kEntries; ++i)
    {
        keys.push_back(Key(i));
    }
    const std::wstring none;
    for (auto _ : state)
    {
        for (const std::wstring& key : keys)
        {
            benchmark::DoNotOptimize(configuration.GetValue(key, none));
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_GetValue)->Unit(benchmark::kMillisecond);

} // namespace
