#include "FenmoorSec/EncryptedDBFile.h"

#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/EncryptedContainer.h"
#include "FenmoorSec/EncryptedRecord.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecSettings.h"
#include "FenmoorSec/SecureBuffer.h"
#include "FenmoorSec/WipingMemFile.h"
#include "Platform/PendingFile.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

using Platform::CFile;
using Platform::CFileException;

namespace
{

constexpr unsigned kImageGrowBytes = 1024;
constexpr std::size_t kLengthFieldSize = 8;

} // namespace

EncryptedDBFile::EncryptedDBFile()
{
    static_assert(sizeof m_containerKey == sizeof SecSettings::ContainerKey);
    std::memcpy(m_containerKey, SecSettings::ContainerKey, sizeof m_containerKey);
}

EncryptedDBFile::~EncryptedDBFile()
{
    m_file.reset();
    m_realFile.reset();
    OPENSSL_cleanse(m_containerKey, sizeof m_containerKey);
}

int EncryptedDBFile::OpenDBFile(int mode, bool* created)
{
    m_file.reset();
    m_realFile.reset();
    auto real = std::make_unique<CFile>();
    const int result = OpenWithFlags(*real, m_directory + m_fileName, mode == 1,
                                     CFile::modeRead | CFile::shareDenyWrite,
                                     CFile::modeReadWrite | CFile::shareDenyNone, created);
    if (result != DB_OK)
    {
        return result;
    }
    auto image = std::make_unique<WipingMemFile>(kImageGrowBytes);
    if (!*created)
    {
        // The result is not examined: the load that follows tests what the image holds.
        DecryptFile(*real, *image);
    }
    image->SeekToBegin();
    m_realFile = std::move(real);
    m_file = std::move(image);
    m_writable = mode == 0 ? 1 : 0;
    return DB_OK;
}

int EncryptedDBFile::CloseDBFile(int save)
{
    // Whatever is raised below, the object ends closed.
    const std::unique_ptr<CFile> image = std::move(m_file);
    const std::unique_ptr<CFile> real = std::move(m_realFile);
    int result = DB_OK;
    if (image)
    {
        image->Flush();
        if (save != 0)
        {
            result = SaveImage(*image);
        }
        image->Close();
    }
    if (real)
    {
        if (save == 1 && m_writable == 1)
        {
            real->Flush();
        }
        real->Close();
    }
    return result;
}

int EncryptedDBFile::SaveImage(CFile& image)
{
    if (m_writable != 1)
    {
        return DB_ACCESS_DENIED;
    }
    const std::wstring path = m_directory + m_fileName;
    const std::wstring beside = path + L".new";
    // Removed again unless it takes the database's name, also when memory has run out.
    Platform::PendingFile pending(beside);
    CFile target;
    CFileException error;
    if (!target.Open(beside, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive, &error))
    {
        // Not this save's to remove: another writer may be filling it.
        pending.Keep();
        return FailureCode(error);
    }
    const int result = EncryptFile(image, target);
    // Renamed while still held, so that no other writer can open and empty it in between.
    if (result == SEC_OK && CFile::Rename(beside, path, &error))
    {
        pending.Keep();
        return DB_OK;
    }
    return result != SEC_OK ? DB_FILE_ERROR : FailureCode(error);
}

int EncryptedDBFile::DecryptFile(CFile& source, CFile& target)
{
    using namespace EncryptedContainer;
    const std::uint64_t size = source.GetLength();
    if (size <= MarkersSize)
    {
        return SEC_OK;
    }
    target.SeekToBegin();
    char trailer[sizeof TrailerMarker] = {};
    source.Seek(static_cast<std::int64_t>(size - sizeof trailer), CFile::begin);
    if (source.Read(trailer, sizeof trailer) != sizeof trailer ||
        std::memcmp(trailer, TrailerMarker, sizeof trailer) != 0)
    {
        return SEC_SIGNATURE_ERROR;
    }
    char header[sizeof HeaderMarker] = {};
    source.SeekToBegin();
    if (source.Read(header, sizeof header) != sizeof header ||
        std::memcmp(header, HeaderMarker, sizeof header) != 0)
    {
        return SEC_SIGNATURE_ERROR;
    }
    const std::uint64_t records = size - MarkersSize;
    SecureBuffer buffer(static_cast<std::size_t>(std::min<std::uint64_t>(records, FullRecordSize)));
    if (!buffer.Allocated())
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    for (std::uint64_t done = 0; done < records;)
    {
        const auto block =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(records - done, FullRecordSize));
        const std::uint32_t got = source.Read(buffer.Data(), block);
        std::uint64_t plainLength = 0;
        const int result = openRecord(m_containerKey, buffer.Data(), got, plainLength);
        if (result != SEC_OK)
        {
            return result;
        }
        target.Write(buffer.Data() + kLengthFieldSize, static_cast<std::uint32_t>(plainLength));
        done += block;
    }
    return SEC_OK;
}

int EncryptedDBFile::EncryptFile(CFile& source, CFile& target)
{
    using namespace EncryptedContainer;
    const std::uint64_t size = source.GetLength();
    source.SeekToBegin();
    target.SetLength(0);
    target.SeekToBegin();
    target.Write(HeaderMarker, sizeof HeaderMarker);
    if (size > 0)
    {
        SecureBuffer buffer(kLengthFieldSize + std::min<std::uint64_t>(size, ChunkSize) + 15);
        if (!buffer.Allocated())
        {
            return SEC_MEM_ALLOC_FAIL;
        }
        for (std::uint64_t done = 0; done < size;)
        {
            const auto chunk =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, ChunkSize));
            const std::uint32_t got = source.Read(buffer.Data() + kLengthFieldSize, chunk);
            std::uint64_t recordLength = 0;
            const int result = sealRecord(m_containerKey, buffer.Data(), got, recordLength);
            if (result != SEC_OK)
            {
                return result;
            }
            target.Write(buffer.Data(), static_cast<std::uint32_t>(recordLength));
            done += chunk;
        }
    }
    target.SeekToEnd();
    target.Write(TrailerMarker, sizeof TrailerMarker);
    target.Flush();
    return SEC_OK;
}
