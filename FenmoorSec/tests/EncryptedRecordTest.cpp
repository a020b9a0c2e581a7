/*
 * Tests encryptData and decryptData, which turn bytes into one record and back under a 32-byte
 * key. Under the configured IV a record opens to an 8-byte length field, the data and '0' padding
 * up to a multiple of 16 bytes. The tests pin that layout by comparing with RawCbc of PlainRecord.
 * Encrypt and Decrypt wrap the pointer-and-length interface in Bytes. The other tests probe the
 * size checks and what the output holder and length hold after a failure.
 */
#include "FenmoorSec/EncryptedRecord.h"

#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace
{

using SecTest::Bytes;
using SecTest::ConfiguredIv;
using SecTest::PlainRecord;
using SecTest::RawCbc;

// Any 32 bytes do as a key for the record functions; this one is not the container key.
const Bytes kKey =
    SecTest::HexBytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

const std::uint8_t* KeyBytes(const Bytes& key)
{
    return reinterpret_cast<const std::uint8_t*>(key.data());
}

Bytes Pattern(std::size_t size)
{
    Bytes bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>(i * 31 + 5);
    }
    return bytes;
}

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; on
// failure the test goes on with whatever record came back.
Bytes Encrypt(const Bytes& plain)
{
    std::unique_ptr<std::uint8_t[]> record;
    std::uint64_t length = 0;
    EXPECT_EQ(encryptData(KeyBytes(kKey), reinterpret_cast<const std::uint8_t*>(plain.data()),
                          plain.size(), record, length),
              SEC_OK);
    return Bytes(reinterpret_cast<const char*>(record.get()), length);
}

int Decrypt(const Bytes& record, Bytes& plain)
{
    std::unique_ptr<std::uint8_t[]> out;
    // -1 marks the length as unset; plain is assigned only on SEC_OK, so a failing call leaves the
    // caller's string as it was.
    std::int64_t length = -1;
    const int result =
        decryptData(KeyBytes(kKey), reinterpret_cast<const std::uint8_t*>(record.data()),
                    record.size(), out, length);
    if (result == SEC_OK)
    {
        plain.assign(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(length));
    }
    return result;
}

TEST(EncryptedRecordTest, RecordLayoutAndSizes)
{
    struct Case
    {
        std::size_t plainLength;
        std::size_t recordLength;
    };
    // 0 and 8 bytes fit one block with the 8-byte length field; 9 need 17 bytes and so 32; 24 fill
    // 32 exactly; 25 spill into a third block.
    const Case cases[] = {{0, 16},  {8, 16},  {9, 32},           {15, 32},
                          {24, 32}, {25, 48}, {1048576, 1048592}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.plainLength);
        const Bytes plain = Pattern(c.plainLength);
        const Bytes record = Encrypt(plain);
        ASSERT_EQ(record.size(), c.recordLength);
        // Under the configured IV the record opens to the length field, the data and '0's.
        EXPECT_EQ(RawCbc(kKey, ConfiguredIv(), record, false), PlainRecord(plain, plain.size()));
        // A non-empty start, so an empty result shows the record really decoded to zero bytes.
        Bytes decrypted = "not touched";
        ASSERT_EQ(Decrypt(record, decrypted), SEC_OK);
        EXPECT_EQ(decrypted, plain);
    }
}

TEST(EncryptedRecordTest, SameDataAndKeyGiveTheSameRecord)
{
    const Bytes plain = Pattern(100);
    // Same key and the configured IV each time, so the two records match byte for byte.
    EXPECT_EQ(Encrypt(plain), Encrypt(plain));
}

TEST(EncryptedRecordTest, OnlyTheFirst32KeyBytesCount)
{
    const Bytes plain = Pattern(40);
    // Bytes after the first 32 are passed in but must not change the record.
    const Bytes longKey = kKey + "anything behind the key";
    std::unique_ptr<std::uint8_t[]> record;
    std::uint64_t length = 0;
    ASSERT_EQ(encryptData(KeyBytes(longKey), reinterpret_cast<const std::uint8_t*>(plain.data()),
                          plain.size(), record, length),
              SEC_OK);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(record.get()), length), Encrypt(plain));
}

TEST(EncryptedRecordTest, DecryptRejectsBadSizesAndLengthFields)
{
    const Bytes data = Pattern(20); // a record of 32 bytes, room for 24
    struct Case
    {
        const char* name;
        Bytes record;
        int expected;
    };
    // 24 is the most a 32-byte record can name behind its 8-byte field; 25 is one past it, and the
    // largest 64-bit value is far past it.
    const Case cases[] = {
        {"empty", Bytes(), SEC_ENC_ERROR},
        {"15 bytes", Bytes(15, 'x'), SEC_ENC_ERROR},
        {"17 bytes", Bytes(17, 'x'), SEC_ENC_ERROR},
        {"length one too large", RawCbc(kKey, ConfiguredIv(), PlainRecord(data, 25), true),
         SEC_ENC_ERROR},
        {"length as large as allowed", RawCbc(kKey, ConfiguredIv(), PlainRecord(data, 24), true),
         SEC_OK},
        {"length far too large",
         RawCbc(kKey, ConfiguredIv(), PlainRecord(data, std::numeric_limits<std::uint64_t>::max()),
                true),
         SEC_ENC_ERROR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes plain;
        EXPECT_EQ(Decrypt(c.record, plain), c.expected);
    }
}

TEST(EncryptedRecordTest, PaddingIsNotExamined)
{
    // PlainRecord("abc", 3) is 16 bytes: 8 of length field, 3 of data and 5 of padding. From
    // offset 11 the padding is overwritten with 'x', and the record still decodes.
    Bytes plain = PlainRecord("abc", 3);
    std::memset(plain.data() + 11, 'x', plain.size() - 11);
    Bytes decrypted;
    ASSERT_EQ(Decrypt(RawCbc(kKey, ConfiguredIv(), plain, true), decrypted), SEC_OK);
    EXPECT_EQ(decrypted, "abc");
}

TEST(EncryptedRecordTest, OversizedRecordsAreRefusedBeforeAnythingIsRead)
{
    // The lengths claim far more than the one byte there is; nothing may be read or allocated.
    const std::uint8_t byte = 0;
    std::unique_ptr<std::uint8_t[]> record;
    std::uint64_t recordLength = 7;
    // Each length's record would reach 2^32 bytes or more: 0xFFFFFFF7 plus the 8-byte field is
    // 0xFFFFFFFF, which pads up to 0x100000000.
    for (const std::uint64_t plainLength :
         {std::uint64_t{0xFFFFFFF7}, std::uint64_t{0xFFFFFFF8}, std::uint64_t{0x100000000},
          std::numeric_limits<std::uint64_t>::max()})
    {
        SCOPED_TRACE(plainLength);
        EXPECT_EQ(encryptData(KeyBytes(kKey), &byte, plainLength, record, recordLength),
                  SEC_MEM_ALLOC_FAIL);
    }
    // The holder and the marker length 7 are as they were, so nothing was handed out.
    EXPECT_FALSE(record);
    EXPECT_EQ(recordLength, 7u);
    std::unique_ptr<std::uint8_t[]> plain;
    std::int64_t plainLength = 7;
    // A record length of 2^32 with only one real byte behind the pointer.
    EXPECT_EQ(decryptData(KeyBytes(kKey), &byte, 0x100000000, plain, plainLength),
              SEC_MEM_ALLOC_FAIL);
    EXPECT_FALSE(plain);
    EXPECT_EQ(plainLength, 7);
}

TEST(EncryptedRecordTest, FailureLeavesTheHolderAndSuccessReplacesIt)
{
    // A buffer the holder already owns, to see whether a failing call frees or swaps it.
    auto previous = std::make_unique<std::uint8_t[]>(4);
    const std::uint8_t* previousArray = previous.get();
    std::int64_t length = 99;
    const Bytes bad(17, 'x');
    EXPECT_EQ(decryptData(KeyBytes(kKey), reinterpret_cast<const std::uint8_t*>(bad.data()),
                          bad.size(), previous, length),
              SEC_ENC_ERROR);
    EXPECT_EQ(previous.get(), previousArray);
    EXPECT_EQ(length, 99);
    const Bytes record = Encrypt("");
    ASSERT_EQ(decryptData(KeyBytes(kKey), reinterpret_cast<const std::uint8_t*>(record.data()),
                          record.size(), previous, length),
              SEC_OK);
    // An empty record decodes to length 0, yet the holder still receives a new non-null array.
    EXPECT_EQ(length, 0);
    EXPECT_NE(previous.get(), nullptr);
}

} // namespace
