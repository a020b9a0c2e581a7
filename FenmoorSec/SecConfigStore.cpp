#include "FenmoorSec/SecConfigStore.h"

#include "FenmoorSec/EncryptedContainer.h"
#include "FenmoorSec/EncryptedRecord.h"
#include "FenmoorSec/FileHelpers.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/WipingMemFile.h"
#include "Platform/PendingFile.h"

#include <chrono>
#include <climits>
#include <memory>
#include <thread>

using Platform::CFile;
using Platform::CFileException;

namespace
{

constexpr unsigned kMemoryFileGrowBytes = 1024;

// Decrypts the record of `length` bytes at `position` of `file` and appends its plain bytes to
// `memoryFile`.
int AppendPlain(CFile& file, CFile& memoryFile, const std::uint8_t* key, std::uint64_t position,
                std::uint32_t length)
{
    std::unique_ptr<std::uint8_t[]> record;
    if (readFromFile(&file, record, position, length) != SEC_OK)
    {
        return SEC_FILE_NA;
    }
    std::unique_ptr<std::uint8_t[]> plain;
    std::int64_t plainLength = 0;
    const int result = decryptData(key, record.get(), length, plain, plainLength);
    if (result != SEC_OK)
    {
        return result;
    }
    // Never more than the record's own length.
    return writeToFile(&memoryFile, plain.get(), static_cast<std::uint32_t>(plainLength));
}

// Encrypts the `length` bytes at `position` of `memoryFile` as one record and appends it to
// `file`.
int AppendRecord(CFile& memoryFile, CFile& file, const std::uint8_t* key, std::uint64_t position,
                 std::uint32_t length)
{
    std::unique_ptr<std::uint8_t[]> chunk;
    if (readFromFile(&memoryFile, chunk, position, length) != SEC_OK)
    {
        return SEC_FILE_NA;
    }
    std::unique_ptr<std::uint8_t[]> record;
    std::uint64_t recordLength = 0;
    const int result = encryptData(key, chunk.get(), length, record, recordLength);
    if (result != SEC_OK)
    {
        return result;
    }
    // A record of a chunk is at most a full record.
    return writeToFile(&file, record.get(), static_cast<std::uint32_t>(recordLength));
}

int AppendMarker(CFile& file, const char* marker, std::uint32_t size)
{
    return writeToFile(&file, reinterpret_cast<const std::uint8_t*>(marker), size);
}

} // namespace

SecConfigStore::SecConfigStore(const wchar_t* dir)
    : m_dir(dir != nullptr ? dir : L""), m_path(m_dir + L"sconf.dat")
{
}

SecConfigStore::~SecConfigStore() = default;

int SecConfigStore::initialize()
{
    m_ready = true;
    return SEC_OK;
}

int SecConfigStore::getConfiguration(const std::uint8_t* key, std::uint8_t** out, int* outLength)
{
    return getConfiguration(
        key, out, outLength,
        [](unsigned milliseconds)
        { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); });
}

int SecConfigStore::getConfiguration(const std::uint8_t* key, std::uint8_t** out, int* outLength,
                                     const std::function<void(unsigned)>& sleep)
{
    *out = nullptr;
    *outLength = 0;
    CFile file;
    std::uint64_t fileLength = 0;
    if (openFileForRead(&fileLength, &file, m_path, true, sleep) != SEC_OK)
    {
        return SEC_FILE_NA;
    }
    WipingMemFile plain(kMemoryFileGrowBytes);
    const int result = decryptFromFile(file, plain, key);
    closeFile(&file);
    if (result != SEC_OK)
    {
        return result;
    }
    const std::uint64_t length = plain.GetLength();
    if (length > INT_MAX)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length]);
    plain.SeekToBegin();
    plain.Read(buffer.get(), static_cast<std::uint32_t>(length));
    *out = buffer.release();
    *outLength = static_cast<int>(length);
    return SEC_OK;
}

int SecConfigStore::setConfiguration(const std::uint8_t* key, const std::uint8_t* data, int length)
{
    if (!m_ready)
    {
        return SEC_NOT_INITILIZED;
    }
    if (length < 0)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    // The present file is held open for writing, letting others read and write it, until its
    // successor has taken its name: so a reader that holds it alone makes the write fail, and
    // a reader that comes meanwhile waits for the new content.
    CFile present;
    CFileException error;
    if (!present.Open(m_path, CFile::modeWrite | CFile::shareDenyNone, &error) &&
        error.GetCause() != CFileException::fileNotFound)
    {
        return SEC_FILE_NA;
    }
    // The new file is removed again unless it takes the store's name.
    const std::wstring besidePath = m_path + L".new";
    Platform::PendingFile pending(besidePath);
    CFile beside;
    if (!beside.Open(besidePath, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive))
    {
        // Not this write's to remove: another writer may be filling it.
        pending.Keep();
        return SEC_FILE_NA;
    }
    WipingMemFile plain(kMemoryFileGrowBytes);
    plain.Write(data, static_cast<std::uint32_t>(length));
    plain.SeekToBegin();
    const int result = encryptToFile(plain, beside, key);
    if (result != SEC_OK)
    {
        return result;
    }
    beside.Flush();
    if (!CFile::Rename(besidePath, m_path))
    {
        return SEC_FILE_NA;
    }
    pending.Keep();
    return SEC_OK;
}

int SecConfigStore::decryptFromFile(CFile& file, CFile& memoryFile, const std::uint8_t* key)
{
    using namespace EncryptedContainer;
    const std::uint64_t size = file.GetLength();
    if (size < MarkersSize)
    {
        return SEC_ENC_ERROR;
    }
    const std::uint64_t records = size - MarkersSize;
    const std::uint64_t full = records / FullRecordSize;
    const auto rest = static_cast<std::uint32_t>(records % FullRecordSize);
    memoryFile.SeekToEnd();
    for (std::uint64_t i = 0; i < full; ++i)
    {
        const int result = AppendPlain(file, memoryFile, key,
                                       sizeof HeaderMarker + i * FullRecordSize, FullRecordSize);
        if (result != SEC_OK)
        {
            return result;
        }
    }
    if (rest > 0)
    {
        return AppendPlain(file, memoryFile, key, sizeof HeaderMarker + full * FullRecordSize,
                           rest);
    }
    return SEC_OK;
}

int SecConfigStore::encryptToFile(CFile& memoryFile, CFile& file, const std::uint8_t* key)
{
    using namespace EncryptedContainer;
    memoryFile.SeekToBegin();
    file.SeekToBegin();
    const std::uint64_t length = memoryFile.GetLength();
    const std::uint64_t full = length / ChunkSize;
    const auto rest = static_cast<std::uint32_t>(length % ChunkSize);
    file.SeekToEnd();
    if (AppendMarker(file, HeaderMarker, sizeof HeaderMarker) != SEC_OK)
    {
        return SEC_FILE_NA;
    }
    for (std::uint64_t i = 0; i < full; ++i)
    {
        const int result = AppendRecord(memoryFile, file, key, i * ChunkSize, ChunkSize);
        if (result != SEC_OK)
        {
            return result;
        }
    }
    if (rest > 0)
    {
        const int result = AppendRecord(memoryFile, file, key, full * ChunkSize, rest);
        if (result != SEC_OK)
        {
            return result;
        }
    }
    return AppendMarker(file, TrailerMarker, sizeof TrailerMarker);
}
