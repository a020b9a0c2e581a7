#pragma once

#include "Tarnwick/ImageRegion.h"
#include "Tarnwick/ImageSegment.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Terminal images for the tests, and what an extraction handed out, copied into plain values.
namespace Testing
{

using Bytes = std::vector<unsigned char>;

// Builds a terminal image field by field, numbers big-endian.
class ImageBuilder
{
public:
    // The 9-byte header with the lead byte, a zero header word and the sub-block count.
    explicit ImageBuilder(std::int32_t subBlockCount) : m_bytes{0xA2, 0, 0, 0, 0}
    {
        Number(static_cast<std::uint32_t>(subBlockCount), 4);
    }

    ImageBuilder& Raw(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // A region table of whole entries (start, end), n = 8 per entry.
    ImageBuilder& RegionTable(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries)
    {
        m_bytes.push_back(0xC8);
        m_bytes.push_back(static_cast<unsigned char>(entries.size() * 8));
        for (const auto& [start, end] : entries)
        {
            Number(start, 4);
            Number(end, 4);
        }
        return *this;
    }

    ImageBuilder& DataBlock(std::uint32_t loadAddress, const Bytes& payload)
    {
        m_bytes.push_back(0x14);
        Number(loadAddress, 4);
        m_bytes.push_back(0);
        Number(static_cast<std::uint32_t>(payload.size()), 3);
        m_bytes.push_back(0);
        return Raw(payload);
    }

    const Bytes& Image() const { return m_bytes; }

private:
    void Number(std::uint32_t value, int size)
    {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        {
            m_bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
    }

    Bytes m_bytes;
};

// The worked example: three sub-blocks (a region table with three regions, a skipped sub-block,
// a 0x14 tag) and three data blocks, 76 bytes.
inline const Bytes& WorkedExample()
{
    static const Bytes image{0xA2,                                           // lead byte
                             0x00, 0x00, 0x00, 0x00,                         // header word
                             0x00, 0x00, 0x00, 0x03,                         // sub-block count 3
                             0xC8, 0x18,                                     // region table, n = 24
                             0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, // R1
                             0x01, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00, 0x10, // R2
                             0x01, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, // R3
                             0xC0, 0x02, 0xAA, 0xBB,                         // skipped sub-block
                             0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                             0xD0, 0xD1, 0xD2, 0xD3, 0x14, 0x01, 0x00, 0x00, 0x04, 0x00,
                             0x00, 0x00, 0x02, 0x00, 0xD4, 0xD5, 0x14, 0x02, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xD6};
    return image;
}

// What one call of ExtractImage returned, wrote to standard output and handed out.
struct Extraction
{
    int result = -1;
    std::string output;
    bool payloadHandedOut = false;
    Bytes payload;
    std::vector<ImageSegment> segments;
    std::vector<ImageRegion> regions;
};

using ExtractFunction = int (*)(const unsigned char*, int, unsigned char**, int**, int*, int**,
                                int*);
using FreeFunction = int (*)(unsigned char**, int**, int**);

// Calls `extract` on `length` bytes of `image`, copies what it handed out, releases it with
// `release` and checks that the variables are null afterwards. The payload's size is the sum
// of the segment lengths.
inline Extraction Extract(ExtractFunction extract, FreeFunction release, const Bytes& image,
                          int length)
{
    Extraction extraction;
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    int* segments = reinterpret_cast<int*>(1);
    int* regions = reinterpret_cast<int*>(1);
    int segmentCount = -1;
    int regionCount = -1;
    ::testing::internal::CaptureStdout();
    extraction.result =
        extract(image.data(), length, &data, &segments, &segmentCount, &regions, &regionCount);
    extraction.output = ::testing::internal::GetCapturedStdout();

    EXPECT_GE(segmentCount, 0);
    EXPECT_GE(regionCount, 0);
    EXPECT_EQ(segments == nullptr, segmentCount == 0);
    EXPECT_EQ(data == nullptr, segmentCount == 0);
    EXPECT_EQ(regions == nullptr, regionCount == 0);
    for (int i = 0; segments != nullptr && i < segmentCount; ++i)
    {
        extraction.segments.push_back({segments[3 * i], segments[3 * i + 1], segments[3 * i + 2]});
    }
    for (int i = 0; regions != nullptr && i < regionCount; ++i)
    {
        extraction.regions.push_back({regions[3 * i], regions[3 * i + 1], regions[3 * i + 2]});
    }
    extraction.payloadHandedOut = data != nullptr;
    std::size_t payloadSize = 0;
    for (const ImageSegment& segment : extraction.segments)
    {
        payloadSize += static_cast<std::uint32_t>(segment.length);
    }
    if (data != nullptr)
    {
        extraction.payload.assign(data, data + payloadSize);
    }

    EXPECT_EQ(release(&data, &segments, &regions), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(segments, nullptr);
    EXPECT_EQ(regions, nullptr);
    return extraction;
}

} // namespace Testing

inline bool operator==(const ImageSegment& left, const ImageSegment& right)
{
    return left.address == right.address && left.length == right.length &&
           left.areaIndex == right.areaIndex;
}

inline bool operator==(const ImageRegion& left, const ImageRegion& right)
{
    return left.address == right.address && left.length == right.length &&
           left.areaIndex == right.areaIndex;
}

inline void PrintTo(const ImageSegment& segment, std::ostream* out)
{
    *out << "segment(0x" << std::hex << segment.address << std::dec << ", " << segment.length
         << ", " << segment.areaIndex << ")";
}

inline void PrintTo(const ImageRegion& region, std::ostream* out)
{
    *out << "region(0x" << std::hex << region.address << std::dec << ", " << region.length << ", "
         << region.areaIndex << ")";
}
