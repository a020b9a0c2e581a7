#pragma once

#include "Platform/CFile.h"

#include <cstddef>
#include <cstdint>

// The file form of the library's encrypted files:
//
//   offset 0            9 bytes  "[V10:S,B]"
//   offset 9                     the records, one per chunk of the plain image in order
//   offset size - 5     5 bytes  "[E,B]"
//
// The plain image is cut into chunks of ChunkSize bytes, the last one shorter; each chunk
// becomes one EncryptedRecord (EncryptedRecord.h), which for a full chunk is FullRecordSize
// bytes. A reader splits the bytes between the markers into blocks of FullRecordSize bytes and
// a shorter last one. An empty image has no record, so its file is the two markers alone.
namespace EncryptedContainer
{

inline constexpr char HeaderMarker[] = {'[', 'V', '1', '0', ':', 'S', ',', 'B', ']'};
inline constexpr char TrailerMarker[] = {'[', 'E', ',', 'B', ']'};
inline constexpr std::size_t MarkersSize = sizeof HeaderMarker + sizeof TrailerMarker;
inline constexpr std::uint32_t ChunkSize = 0x100000;
inline constexpr std::uint32_t FullRecordSize = 0x100010;

// The records of a container, for both of its writers and readers. Each works through one
// buffer that it wipes once at the end, whatever happens, so that no plain byte is left in
// freed memory. File errors are raised as CFileException, as are CMemoryException from a
// memory file; a buffer that cannot be had gives 950.
//
// SealRecords: writes the records of the whole of `plain`, from its start, at the current
// position of `container`. 0, or the first failure of a record (800, 950).
int SealRecords(const std::uint8_t* key, Platform::CFile& plain, Platform::CFile& container);
// OpenRecords: reads the `length` bytes of records at the current position of `container` and
// writes their plain bytes at the current position of `plain`. 0, or the first failure of a
// record (800, 950), with the plain bytes of the records before it written.
int OpenRecords(const std::uint8_t* key, Platform::CFile& container, std::uint64_t length,
                Platform::CFile& plain);

} // namespace EncryptedContainer
