/*
 * Moves a plain image into and out of the record area of a container, one chunk at a time.
 * SealRecords reads up to ChunkSize plain bytes into the buffer after an 8-byte gap, lets
 * sealRecord fill in the length field and padding and encrypt in place, and then appends the
 * record. OpenRecords reads up to FullRecordSize bytes, decrypts them in place with openRecord,
 * and writes out the plain bytes that follow the length field. Both stop at the first record that
 * fails.
 */
#include "FenmoorSec/EncryptedContainer.h"

#include "FenmoorSec/EncryptedRecord.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecureBuffer.h"

#include <algorithm>

using Platform::CFile;

namespace
{

// The length prefix that sealRecord writes in front of each chunk.
constexpr std::uint32_t kLengthFieldSize = 8;

} // namespace

namespace EncryptedContainer
{

int SealRecords(const std::uint8_t* key, CFile& plain, CFile& container)
{
    const std::uint64_t size = plain.GetLength();
    plain.SeekToBegin();
    if (size == 0)
    {
        return SEC_OK;
    }
    // Room for the length field, a whole chunk and its padding.
    SecureBuffer buffer(kLengthFieldSize + std::min<std::uint64_t>(size, ChunkSize) + 15);
    if (!buffer.Allocated())
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    for (std::uint64_t done = 0; done < size;)
    {
        const auto chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, ChunkSize));
        const std::uint32_t got = plain.Read(buffer.Data() + kLengthFieldSize, chunk);
        std::uint64_t recordLength = 0;
        const int result = sealRecord(key, buffer.Data(), got, recordLength);
        if (result != SEC_OK)
        {
            return result;
        }
        container.Write(buffer.Data(), static_cast<std::uint32_t>(recordLength));
        done += chunk;
    }
    return SEC_OK;
}

int OpenRecords(const std::uint8_t* key, CFile& container, std::uint64_t length, CFile& plain)
{
    if (length == 0)
    {
        return SEC_OK;
    }
    // One record at a time: a buffer never needs to be larger than a full record.
    SecureBuffer buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, FullRecordSize)));
    if (!buffer.Allocated())
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    for (std::uint64_t done = 0; done < length;)
    {
        const auto block =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, FullRecordSize));
        const std::uint32_t got = container.Read(buffer.Data(), block);
        std::uint64_t plainLength = 0;
        const int result = openRecord(key, buffer.Data(), got, plainLength);
        if (result != SEC_OK)
        {
            return result;
        }
        // Each block must line up with one record, so every record except the last must be exactly
        // FullRecordSize bytes.
        plain.Write(buffer.Data() + kLengthFieldSize, static_cast<std::uint32_t>(plainLength));
        done += block;
    }
    return SEC_OK;
}

} // namespace EncryptedContainer
