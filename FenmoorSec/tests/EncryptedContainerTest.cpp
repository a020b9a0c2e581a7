/*
 * Checks the container that FmKeyDB writes and reads: a 9-byte "[V10:S,B]" header, one record per
 * chunk of up to 1 MiB of the image, and a 5-byte "[E,B]" trailer, with every record under the
 * configured key and IV. Each test puts its input in memory or disk files through the SecTest
 * helpers and runs EncryptFile or DecryptFile. It then compares the bytes with records built
 * directly from RawCbc and PlainRecord. The last test swaps OpenSSL's allocators for ones steered
 * by a global flag, which a special target sets once a whole record has been written to it.
 */
#include "FenmoorSec/EncryptedDBFile.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/TemporaryDirectory.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

namespace
{

using SecTest::Bytes;
using SecTest::ConfiguredIv;
using SecTest::ConfiguredKey;
using SecTest::ContainerOf;
using SecTest::MemFileWith;
using SecTest::PlainRecord;
using SecTest::RawCbc;

// Image bytes per record; 1048576 is 1 MiB.
constexpr std::size_t kChunk = 1048576;
// Size of a full chunk's record: the 8-byte length field plus 1048576 data bytes is 1048584,
// padded up to the next multiple of 16.
constexpr std::size_t kFullRecord = 1048592;

// Bytes that depend on their position, so a chunk taken from the wrong offset or cut in the wrong
// place does not compare equal.
Bytes Pattern(std::size_t size)
{
    Bytes bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 131) >> 3);
    }
    return bytes;
}

// Decrypts `container` into a memory file that already holds `targetBytes`.
int Decrypt(const Bytes& container, Bytes& plain, const Bytes& targetBytes = Bytes())
{
    FmKeyDB cipher(L"");
    auto source = MemFileWith(container);
    auto target = MemFileWith(targetBytes);
    // The result code is returned as is, and the target's content is copied out either way, so
    // callers can check what a failing decrypt left behind.
    const int result = cipher.DecryptFile(*source, *target);
    plain = SecTest::ContentOf(*target);
    return result;
}

// A container made by hand from already encrypted records.
Bytes Container(const Bytes& records)
{
    // 14 bytes of markers around the records: 9 for the header and 5 for the trailer.
    return "[V10:S,B]" + records + "[E,B]";
}

// The length field is given apart from the data, so a test can write one that does not match the
// bytes behind it.
Bytes RecordUnderContainerKey(const Bytes& data, std::uint64_t lengthField)
{
    return RawCbc(ConfiguredKey(), ConfiguredIv(), PlainRecord(data, lengthField), true);
}

TEST(EncryptedContainerTest, ImageSizesGiveTheirContainers)
{
    struct Case
    {
        std::size_t imageSize;
        std::vector<std::size_t> recordSizes;
    };
    // Worked sizes: 8 bytes plus the 8-byte length field fill one 16-byte block, and 9 need 32.
    // kChunk + 1 leaves one byte for a 16-byte second record. 2*kChunk - 7 leaves kChunk - 7
    // bytes, whose field and data make kChunk + 1, padded to kFullRecord.
    const Case cases[] = {
        {0, {}},
        {8, {16}},
        {9, {32}},
        {kChunk, {kFullRecord}},
        {kChunk + 1, {kFullRecord, 16}},
        {kChunk + kChunk - 7, {kFullRecord, kFullRecord}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.imageSize);
        const Bytes image = Pattern(c.imageSize);
        const Bytes container = ContainerOf(image);
        // Header plus trailer, 9 + 5 bytes, so an empty image gives a 14-byte container.
        std::size_t expectedSize = 14;
        for (const std::size_t size : c.recordSizes)
        {
            expectedSize += size;
        }
        ASSERT_EQ(container.size(), expectedSize);
        EXPECT_EQ(container.substr(0, 9), "[V10:S,B]");
        EXPECT_EQ(container.substr(container.size() - 5), "[E,B]");
        // Each record opens under the configured key and IV to its chunk of the image.
        std::size_t offset = 9;
        std::size_t imageOffset = 0;
        for (const std::size_t size : c.recordSizes)
        {
            // substr stops at the end of the image, so the last chunk is shorter than kChunk when
            // the image is not a whole number of chunks.
            const Bytes chunk = image.substr(imageOffset, kChunk);
            EXPECT_EQ(
                RawCbc(ConfiguredKey(), ConfiguredIv(), container.substr(offset, size), false),
                PlainRecord(chunk, chunk.size()));
            offset += size;
            imageOffset += chunk.size();
        }
        Bytes plain;
        ASSERT_EQ(Decrypt(container, plain), SEC_OK);
        EXPECT_TRUE(plain == image);
    }
}

TEST(EncryptedContainerTest, FilesOfFourteenBytesOrLessAreEmptyImages)
{
    // 14 bytes are the header and trailer alone; a file of that size or smaller decrypts
    // successfully to nothing, whatever its bytes are.
    for (std::size_t size = 1; size <= 14; ++size)
    {
        SCOPED_TRACE(size);
        Bytes plain;
        EXPECT_EQ(Decrypt(Bytes(size, '\x5A'), plain), SEC_OK);
        EXPECT_TRUE(plain.empty());
    }
}

TEST(EncryptedContainerTest, WrongMarkersGive700)
{
    const Bytes records = RecordUnderContainerKey("abc", 3);
    // Either marker changed, both changed, or one byte after the trailer: each is refused as a
    // signature error and nothing is written.
    const Bytes cases[] = {
        "[V10:S,B]" + records + "[E,X]",
        "[V10:S,X]" + records + "[E,X]",
        "[V10:S,X]" + records + "[E,B]",
        "[V10:S,B]" + records + "[E,B]x",
    };
    for (const Bytes& container : cases)
    {
        SCOPED_TRACE(container.substr(0, 9));
        Bytes plain;
        EXPECT_EQ(Decrypt(container, plain), SEC_SIGNATURE_ERROR);
        EXPECT_TRUE(plain.empty());
    }
}

TEST(EncryptedContainerTest, BadRecordsGive800AndKeepTheRecordsBefore)
{
    // A whole record that decrypts cleanly, so the test can see its plain text already in the
    // target when the record after it fails.
    const Bytes first = RecordUnderContainerKey(Pattern(kChunk), kChunk);
    struct Case
    {
        const char* name;
        Bytes lastRecord;
    };
    // 17 bytes are no whole number of 16-byte blocks. "0123456789" gets a 32-byte record with room
    // for 24 bytes behind the field, so 25 names one byte too many.
    const Case cases[] = {
        {"17-byte block", Bytes(17, 'x')},
        {"length field one too large", RecordUnderContainerKey("0123456789", 25)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes plain;
        ASSERT_EQ(Decrypt(Container(c.lastRecord), plain), SEC_ENC_ERROR);
        EXPECT_TRUE(plain.empty());
        ASSERT_EQ(Decrypt(Container(first + c.lastRecord), plain), SEC_ENC_ERROR);
        EXPECT_TRUE(plain == Pattern(kChunk));
    }
    // The length field may name every byte behind it.
    Bytes plain;
    // "01234567" fills a 16-byte record exactly: 8 bytes of length field and 8 of data.
    ASSERT_EQ(Decrypt(Container(RecordUnderContainerKey("01234567", 8)), plain), SEC_OK);
    EXPECT_EQ(plain, "01234567");
}

TEST(EncryptedContainerTest, DecryptWritesFromTheTargetStartWithoutCuttingIt)
{
    Bytes plain;
    // The target starts as "old content"; "new" overwrites its first three bytes and the rest
    // stays, giving "new content".
    ASSERT_EQ(Decrypt(ContainerOf("new"), plain, "old content"), SEC_OK);
    EXPECT_EQ(plain, "new content");
}

TEST(EncryptedContainerTest, EncryptReplacesTheWholeTarget)
{
    FmKeyDB cipher(L"");
    auto source = MemFileWith("image");
    auto target = MemFileWith(Bytes(100, 'x'));
    // ContainerOf("image") is 30 bytes (9 + 16 + 5). Moving the position to 50 lets the check show
    // that the container is written from the start and none of the old 100 bytes remain behind it.
    target->Seek(50, Platform::CFile::begin);
    ASSERT_EQ(cipher.EncryptFile(*source, *target), SEC_OK);
    EXPECT_EQ(SecTest::ContentOf(*target), ContainerOf("image"));
}

TEST(EncryptedContainerTest, ContainerFilesOnDiskRoundTrip)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("data.bin");
    // kChunk + 100 bytes give two records, so the file crosses a chunk boundary.
    const Bytes image = Pattern(kChunk + 100);
    FmKeyDB cipher(L"");
    {
        // Scoped so the file object is gone before the bytes are read back from the path.
        Platform::CFile file;
        ASSERT_TRUE(file.Open(path, Platform::CFile::modeCreate | Platform::CFile::modeWrite |
                                        Platform::CFile::shareExclusive));
        auto source = MemFileWith(image);
        ASSERT_EQ(cipher.EncryptFile(*source, file), SEC_OK);
    }
    EXPECT_TRUE(SecTest::ReadBytes(path) == ContainerOf(image));
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::CFile::modeRead | Platform::CFile::shareDenyWrite));
    Platform::CMemFile target;
    ASSERT_EQ(cipher.DecryptFile(file, target), SEC_OK);
    EXPECT_TRUE(SecTest::ContentOf(target) == image);
}

// OpenSSL's memory runs out while this is set.
bool g_cipherMemoryRunsOut = false;

// While the flag is set every allocation and reallocation fails, but frees still go through, so
// memory taken earlier can be returned.
void* CipherMalloc(std::size_t size, const char*, int)
{
    return g_cipherMemoryRunsOut ? nullptr : std::malloc(size);
}

void* CipherRealloc(void* memory, std::size_t size, const char*, int)
{
    return g_cipherMemoryRunsOut ? nullptr : std::realloc(memory, size);
}

void CipherFree(void* memory, const char*, int)
{
    std::free(memory);
}

// A target that takes the cipher's memory away once it has received a whole record.
class RunsOutAfterOneRecord : public Platform::CMemFile
{
public:
    void Write(const void* buffer, std::uint32_t count) override
    {
        CMemFile::Write(buffer, count);
        // Only a write of a whole record's size sets the flag, so the 9-byte header goes through;
        // once set, the flag stays set until the test clears it.
        g_cipherMemoryRunsOut = g_cipherMemoryRunsOut || count == kFullRecord;
    }
};

// A chunk that fails after others were encrypted ends the container there: the header and the
// records before it stay, and there is no trailer.
TEST(EncryptedContainerTest, AChunkThatFailsPartWayLeavesTheRecordsBeforeItAndNoTrailer)
{
    // OpenSSL takes other allocation functions only before its first allocation in the process,
    // which the test has to itself when it runs alone, as CTest runs it.
    if (CRYPTO_set_mem_functions(CipherMalloc, CipherRealloc, CipherFree) != 1)
    {
        GTEST_SKIP() << "OpenSSL has allocated memory in this process already; run the test alone";
    }
    // Three chunks: the first record is written, then encrypting the second finds no memory.
    const Bytes image = Pattern(2 * kChunk + 100);
    FmKeyDB cipher(L"");
    auto source = MemFileWith(image);
    RunsOutAfterOneRecord target;
    const int result = cipher.EncryptFile(*source, target);
    // Cleared before the checks, so OpenSSL can allocate again for the rest of the process,
    // including whatever the expected value below needs.
    g_cipherMemoryRunsOut = false;
    EXPECT_EQ(result, SEC_MEM_ALLOC_FAIL);
    EXPECT_EQ(SecTest::ContentOf(target),
              "[V10:S,B]" + RecordUnderContainerKey(image.substr(0, kChunk), kChunk));
}

} // namespace
