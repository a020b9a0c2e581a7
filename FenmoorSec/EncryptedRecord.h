#pragma once

#include <cstdint>
#include <memory>

// One EncryptedRecord: a piece of plain data of length L, laid out as
//
//   offset 0      8 bytes  L, unsigned, little-endian
//   offset 8      L bytes  the plain data
//   offset 8 + L  P bytes  ASCII '0', P = (16 - (L + 8) mod 16) mod 16
//
// and encrypted as a whole with AES-256 in CBC mode from the fixed initialisation vector, so
// the record is R = 8 + L + P bytes, a multiple of 16 and at least 16. A record carries no
// marker and no checksum.
//
// The key is the first 32 bytes at `key`; nothing else of it is read.

// The largest record there may be.
inline constexpr std::uint64_t MaxRecordSize = 0xFFFFFFFF;

// Makes the record of `plainLength` bytes at `plain` and places it in `record` (an array the
// holder owned before is released), its size in `recordLength`. 0; 950 when the record would
// be larger than MaxRecordSize or memory runs out; 800 when the key set-up fails. On failure
// neither output changes.
int encryptData(const std::uint8_t* key, const std::uint8_t* plain, std::uint64_t plainLength,
                std::unique_ptr<std::uint8_t[]>& record, std::uint64_t& recordLength);

// Opens the record of `recordLength` bytes at `record` and places its plain bytes in `plain`
// (an array the holder owned before is released), their number in `plainLength`. 0; 800 for a
// size that is not a multiple of 16 or below 16, a length field larger than the record holds,
// or a failed key set-up; 950 for a record of 4 GiB or more or when memory runs out. The
// padding is not examined. On failure neither output changes.
int decryptData(const std::uint8_t* key, const std::uint8_t* record, std::uint64_t recordLength,
                std::unique_ptr<std::uint8_t[]>& plain, std::int64_t& plainLength);

// The same two steps on a buffer of the caller's, for code that handles one record after the
// other in one buffer.
//
// sealRecord: `buffer` holds `plainLength` plain bytes at offset 8 and has room for the whole
// record; on 0 it holds the record, `recordLength` bytes.
int sealRecord(const std::uint8_t* key, std::uint8_t* buffer, std::uint64_t plainLength,
               std::uint64_t& recordLength);
// openRecord: `buffer` holds a record of `recordLength` bytes; on 0 its plain bytes are at
// offset 8, `plainLength` of them.
int openRecord(const std::uint8_t* key, std::uint8_t* buffer, std::uint64_t recordLength,
               std::uint64_t& plainLength);
