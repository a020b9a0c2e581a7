#pragma once

#include <cstddef>
#include <cstdint>

// The header at the start of a database file's plain image, 2088 bytes, integers little-endian:
//
//   offset 0     32 bytes    database id, 16 UTF-16 units
//   offset 32     4 bytes    version
//   offset 36     4 bytes    item count
//   offset 40  1024 bytes    reserved: written as zeros, not examined when read
//   offset 1064 1024 bytes   extra area, 512 UTF-16 units that belong to the derived class
//
// The UTF-16 units are written and read one by one, low byte first. A new header is all zeros.
struct DBFileHeader
{
    static constexpr std::size_t Size = 2088;
    static constexpr std::size_t IdUnits = 16;
    static constexpr std::size_t ExtraUnits = 512;

    char16_t databaseId[IdUnits] = {};
    std::uint32_t version = 0;
    std::uint32_t itemCount = 0;
    char16_t extraArea[ExtraUnits] = {};

    // Writes the Size bytes of the header to `bytes`, the reserved area as zeros.
    void ToBytes(std::uint8_t* bytes) const;
    // Reads a header from the Size bytes at `bytes`.
    static DBFileHeader FromBytes(const std::uint8_t* bytes);
};
