#pragma once

#include <cstdint>

// One run of data blocks whose addresses adjoin, as handed out by ExtractImage: three signed
// 32-bit integers in the machine's byte order.
struct ImageSegment
{
    // The low 24 bits of the run's full start address.
    std::int32_t address;
    // The sum of the payload lengths of the run's blocks.
    std::int32_t length;
    // The top byte of the full start address read as a signed 8-bit number, minus 1.
    std::int32_t areaIndex;
};

static_assert(sizeof(ImageSegment) == 12, "handed out as three 32-bit integers");
