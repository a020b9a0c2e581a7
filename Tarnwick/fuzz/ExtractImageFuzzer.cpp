// Feeds arbitrary bytes to ExtractImage and releases the results with FreeImageData. Beside
// the sanitizers' checks, it stops on any result that breaks the interface's promises.

#include "Tarnwick/Tarnwick.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

void Require(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The walk's texts on standard output would only bury libFuzzer's own report.
    Require(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size > INT_MAX)
    {
        return 0;
    }
    unsigned char* data = nullptr;
    int* segments = nullptr;
    int* regions = nullptr;
    int segmentCount = -1;
    int regionCount = -1;
    const int result = ExtractImage(bytes, static_cast<int>(size), &data, &segments, &segmentCount,
                                    &regions, &regionCount);
    Require(result >= TARNWICK_OK && result <= TARNWICK_OUT_OF_MEMORY);
    Require(segmentCount >= 0 && regionCount >= 0);
    Require((data == nullptr) == (segmentCount == 0));
    Require((segments == nullptr) == (segmentCount == 0));
    Require((regions == nullptr) == (regionCount == 0));
    if (result != TARNWICK_OK)
    {
        Require(data == nullptr && regions == nullptr);
    }

    // Every handed-out element is read, so an array shorter than its count promises shows up
    // as an overflow.
    std::size_t payloadSize = 0;
    for (int i = 0; i < segmentCount; ++i)
    {
        Require(segments[3 * i + 1] >= 0);
        payloadSize += static_cast<std::size_t>(segments[3 * i + 1]);
    }
    Require(payloadSize <= size);
    const std::vector<unsigned char> payload(data, data + payloadSize);
    const std::vector<int> regionTriples(regions, regions + 3 * regionCount);

    Require(FreeImageData(&data, &segments, &regions) == 0);
    Require(data == nullptr && segments == nullptr && regions == nullptr);
    Require(FreeImageData(&data, &segments, &regions) == 0);
    return 0;
}
