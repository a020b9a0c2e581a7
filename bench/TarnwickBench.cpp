// Extraction of a 256 MiB terminal image made of 64 KiB data blocks, beside memcpy of the same
// image bytes: once into a buffer that stays allocated, and once into a new array per copy
// (with the same large-page advice as the extraction's array), as extraction hands out a new
// array per call and the system must clear every fresh page before it is first written.

#include "Platform/Memory.h"
#include "Tarnwick/Tarnwick.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{

constexpr std::size_t kBlockPayload = 64 * 1024;
constexpr std::size_t kBlocks = 4096;
constexpr std::size_t kBlockHeader = 10;

// No sub-blocks and 4096 data blocks with adjoining addresses: one segment of 256 MiB.
const std::vector<unsigned char>& Image()
{
    static const std::vector<unsigned char> image = []
    {
        std::vector<unsigned char> bytes{0xA2, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes.reserve(bytes.size() + kBlocks * (kBlockHeader + kBlockPayload));
        for (std::size_t block = 0; block < kBlocks; ++block)
        {
            const std::uint32_t address =
                0x01000000 + static_cast<std::uint32_t>(block * kBlockPayload);
            const unsigned char header[kBlockHeader] = {
                0x14,
                static_cast<unsigned char>(address >> 24),
                static_cast<unsigned char>(address >> 16),
                static_cast<unsigned char>(address >> 8),
                static_cast<unsigned char>(address),
                0,
                static_cast<unsigned char>(kBlockPayload >> 16),
                static_cast<unsigned char>(kBlockPayload >> 8),
                static_cast<unsigned char>(kBlockPayload),
                0};
            bytes.insert(bytes.end(), header, header + kBlockHeader);
            for (std::size_t i = 0; i < kBlockPayload; ++i)
            {
                bytes.push_back(static_cast<unsigned char>(block + i));
            }
        }
        return bytes;
    }();
    return image;
}

void BM_ExtractImage(benchmark::State& state)
{
    const std::vector<unsigned char>& image = Image();
    for (auto _ : state)
    {
        unsigned char* data = nullptr;
        int* segments = nullptr;
        int* regions = nullptr;
        int segmentCount = 0;
        int regionCount = 0;
        if (ExtractImage(image.data(), static_cast<int>(image.size()), &data, &segments,
                         &segmentCount, &regions, &regionCount) != TARNWICK_OK ||
            segmentCount != 1)
        {
            state.SkipWithError("extraction failed");
        }
        benchmark::DoNotOptimize(data);
        FreeImageData(&data, &segments, &regions);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ExtractImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyIntoKeptBuffer(benchmark::State& state)
{
    const std::vector<unsigned char>& image = Image();
    std::vector<unsigned char> target(image.size());
    for (auto _ : state)
    {
        std::memcpy(target.data(), image.data(), image.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_MemcpyIntoKeptBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyIntoNewArray(benchmark::State& state)
{
    const std::vector<unsigned char>& image = Image();
    for (auto _ : state)
    {
        std::unique_ptr<unsigned char[]> target(new unsigned char[image.size()]);
        Platform::AdviseLargePages(target.get(), image.size());
        std::memcpy(target.get(), image.data(), image.size());
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_MemcpyIntoNewArray)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
