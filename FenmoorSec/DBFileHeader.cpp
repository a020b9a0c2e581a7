/*
 * Converts a DBFileHeader to and from its 2088-byte disk form, whatever the byte order of the
 * host. Helper routines write or read the UTF-16 units and the 32-bit integers one byte at a time,
 * low byte first, at fixed offsets. FromBytes skips the reserved block, so nothing stored there
 * reaches the struct.
 */
#include "FenmoorSec/DBFileHeader.h"

#include <cstring>

namespace
{

constexpr std::size_t kVersionOffset = 32;
constexpr std::size_t kCountOffset = 36;
constexpr std::size_t kReservedOffset = 40;
constexpr std::size_t kReservedSize = 1024;
constexpr std::size_t kExtraOffset = 1064;
// The extra area ends exactly at Size: 1064 + 2 × 512 = 2088.
static_assert(kExtraOffset + 2 * DBFileHeader::ExtraUnits == DBFileHeader::Size);

void putUnits(std::uint8_t* bytes, const char16_t* units, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        bytes[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
}

void getUnits(const std::uint8_t* bytes, char16_t* units, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // For example, the bytes 41 00 give the unit 0x0041.
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

void putUint32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t getUint32(const std::uint8_t* bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

} // namespace

void DBFileHeader::ToBytes(std::uint8_t* bytes) const
{
    putUnits(bytes, databaseId, IdUnits);
    putUint32(bytes + kVersionOffset, version);
    putUint32(bytes + kCountOffset, itemCount);
    // The struct has no field for the reserved block, so it is zeroed here.
    std::memset(bytes + kReservedOffset, 0, kReservedSize);
    putUnits(bytes + kExtraOffset, extraArea, ExtraUnits);
}

DBFileHeader DBFileHeader::FromBytes(const std::uint8_t* bytes)
{
    DBFileHeader header;
    getUnits(bytes, header.databaseId, IdUnits);
    header.version = getUint32(bytes + kVersionOffset);
    header.itemCount = getUint32(bytes + kCountOffset);
    getUnits(bytes + kExtraOffset, header.extraArea, ExtraUnits);
    return header;
}
