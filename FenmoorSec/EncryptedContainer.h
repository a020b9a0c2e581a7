#pragma once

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

} // namespace EncryptedContainer
