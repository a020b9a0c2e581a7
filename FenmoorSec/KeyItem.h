#pragma once

#include <cstddef>
#include <cstdint>

// One key of the key database, 4108 bytes, stored in the file exactly as laid out here
// (integers little-endian).
struct KeyItem
{
    // Not interpreted: copied and written back unchanged.
    std::int32_t type;
    std::int32_t id;
    // How many of the data bytes make up the key.
    std::int32_t length;
    // The key in its first `length` bytes; the bytes behind it travel with the item unchanged.
    std::uint8_t data[4096];
};

static_assert(sizeof(KeyItem) == 4108 && offsetof(KeyItem, data) == 12,
              "a KeyItem is read and written as its bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the integers of a KeyItem are stored little-endian");
