#pragma once

#include "Tarnwick/ImageRegion.h"
#include "Tarnwick/ImageSegment.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The working object of one extraction. It reads the header, walks the sub-block area (taking
// the regions from the region tables), collects the data blocks of the data area into the
// payload and its address segments, drops the regions that a segment touches and builds the
// triples that ExtractImage hands out.
//
// Nothing outside image[0, length) is ever read: each step returns TARNWICK_OK or the result of
// Tarnwick.h that tells where the image breaks off. Allocation failures throw std::bad_alloc.
//
// The data area is walked twice: once over the block headers, which checks every block against
// the image's end and finds the segments and the payload's size, and once to copy the payloads
// into one array of exactly that size. The payload so never moves and is copied once, straight
// into the array that is handed out.
class TerminalImageParser
{
public:
    // Keeps `image` for the life of the object without owning it.
    TerminalImageParser(const unsigned char* image, std::size_t length);

    // Checks the lead byte and takes the sub-block count.
    int ReadImageHeader();

    // Makes one pass per counted sub-block from offset 9; where the walk ends, the data area
    // begins.
    int WalkSubBlocks();

    // Gathers the data blocks of the data area into the payload and its segments, then drops
    // the covered regions and builds the segment and region triples.
    int CollectDataBlocks();

    std::size_t PayloadSize() const { return m_payloadSize; }
    const std::vector<ImageSegment>& Segments() const { return m_segments; }
    const std::vector<ImageRegion>& Regions() const { return m_regions; }

    // Hands the payload array of PayloadSize() bytes over.
    std::unique_ptr<unsigned char[]> TakePayload() { return std::move(m_payload); }

private:
    // The number of bytes that the sub-block at `offset` occupies, through `occupied`.
    int ReadSubBlock(std::size_t offset, std::size_t& occupied);
    // Calls visit(loadAddress, payloadStart, payloadLength) for each data block in image order;
    // a block that reaches past the image's end ends the walk with its result.
    template <typename Visit> int WalkDataBlocks(Visit visit) const;
    void DropCoveredRegions();
    void BuildTriples();

    std::unique_ptr<unsigned char[]> m_payload;
    std::size_t m_payloadSize = 0;
    std::vector<std::uint32_t> m_segmentLengths;
    std::vector<std::uint32_t> m_segmentStarts;
    std::vector<std::uint32_t> m_regionLengths;
    std::vector<std::uint32_t> m_regionStarts;
    std::vector<ImageSegment> m_segments;
    std::vector<ImageRegion> m_regions;
    std::int32_t m_subBlockCount = 0;
    std::size_t m_dataAreaStart = 0;
    const unsigned char* m_image;
    std::size_t m_length;
};
