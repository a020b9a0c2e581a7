#include "Tarnwick/Tarnwick.h"

#include "Tarnwick/TerminalImageParser.h"

#include <cstring>
#include <memory>

// The root build hides every symbol; these two are the library's interface.
#define TARNWICK_EXPORT __attribute__((visibility("default")))

namespace
{

template <typename Pointer> void Reset(Pointer* variable)
{
    if (variable != nullptr)
    {
        *variable = Pointer{};
    }
}

// Copies `triples` into a new array of three integers per triple.
template <typename Triple> std::unique_ptr<int[]> CopyTriples(const std::vector<Triple>& triples)
{
    std::unique_ptr<int[]> array(new int[triples.size() * 3]);
    std::memcpy(array.get(), triples.data(), triples.size() * sizeof(Triple));
    return array;
}

} // namespace

extern "C" TARNWICK_EXPORT int ExtractImage(const unsigned char* image, int length,
                                            unsigned char** data, int** segments, int* segmentCount,
                                            int** regions, int* regionCount)
{
    Reset(data);
    Reset(segments);
    Reset(segmentCount);
    Reset(regions);
    Reset(regionCount);
    if (image == nullptr || data == nullptr || segments == nullptr || segmentCount == nullptr ||
        regions == nullptr || regionCount == nullptr || length < 0)
    {
        return TARNWICK_INVALID_ARGUMENT;
    }

    // The only exceptions on this path are allocation failures. Every array is owned here until
    // the last one exists, so a failure anywhere releases them all and leaves the outputs empty.
    try
    {
        TerminalImageParser parser(image, static_cast<std::size_t>(length));
        int result = parser.ReadImageHeader();
        if (result == TARNWICK_OK)
        {
            result = parser.WalkSubBlocks();
        }
        if (result == TARNWICK_OK)
        {
            result = parser.CollectDataBlocks();
        }
        if (result != TARNWICK_OK)
        {
            return result;
        }

        std::unique_ptr<unsigned char[]> payload;
        std::unique_ptr<int[]> segmentTriples;
        std::unique_ptr<int[]> regionTriples;
        if (!parser.Segments().empty())
        {
            // Handed out even when every block was empty.
            segmentTriples = CopyTriples(parser.Segments());
            payload = parser.TakePayload();
        }
        if (!parser.Regions().empty())
        {
            regionTriples = CopyTriples(parser.Regions());
        }

        *segmentCount = static_cast<int>(parser.Segments().size());
        *regionCount = static_cast<int>(parser.Regions().size());
        *data = payload.release();
        *segments = segmentTriples.release();
        *regions = regionTriples.release();
        return TARNWICK_OK;
    }
    catch (...)
    {
        return TARNWICK_OUT_OF_MEMORY;
    }
}

extern "C" TARNWICK_EXPORT int FreeImageData(unsigned char** data, int** segments, int** regions)
{
    if (data != nullptr)
    {
        delete[] * data;
        *data = nullptr;
    }
    if (segments != nullptr)
    {
        delete[] * segments;
        *segments = nullptr;
    }
    if (regions != nullptr)
    {
        delete[] * regions;
        *regions = nullptr;
    }
    return 0;
}
