#pragma once

#include <cstdint>

// One region of the image's region table that no data block touches, as handed out by
// ExtractImage: three signed 32-bit integers in the machine's byte order.
struct ImageRegion
{
    // The low 24 bits of the region's full start address.
    std::int32_t address;
    // The region's end address minus its start address, modulo 2^32.
    std::int32_t length;
    // The top byte of the full start address read as a signed 8-bit number, minus 1.
    std::int32_t areaIndex;
};

static_assert(sizeof(ImageRegion) == 12, "handed out as three 32-bit integers");
