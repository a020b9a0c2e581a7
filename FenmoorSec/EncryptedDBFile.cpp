#include "FenmoorSec/EncryptedDBFile.h"

#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/EncryptedContainer.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecSettings.h"
#include "FenmoorSec/WipingMemFile.h"
#include "Platform/CMemFile.h"
#include "Platform/FileReplacement.h"

#include <cstring>
#include <vector>

#include <openssl/crypto.h>

using Platform::CFile;
using Platform::CFileException;

namespace
{

constexpr unsigned kImageGrowBytes = 1024;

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
    *created = false;
    const bool read = mode == 1;
    auto real = std::make_unique<CFile>();
    CFileException error;
    if (!real->Open(m_directory + m_fileName,
                    read ? CFile::modeRead | CFile::shareDenyWrite
                         : CFile::modeReadWrite | CFile::shareDenyNone,
                    &error))
    {
        // Only a database that does not exist is created, and only by its saving close: until
        // then nothing of it is on disk, so that its name never shows a database half written.
        if (read || error.GetCause() != CFileException::fileNotFound)
        {
            return FailureCode(error);
        }
        real.reset();
        *created = true;
    }
    auto image = std::make_unique<WipingMemFile>(kImageGrowBytes);
    if (real)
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
            result = SaveImage(*image, real.get());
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

int EncryptedDBFile::SaveImage(CFile& image, CFile* real)
{
    if (m_writable != 1)
    {
        return DB_ACCESS_DENIED;
    }
    // The new container is written beside the database and takes its place, keeping its
    // permission bits, owner and links; a new database is private to the user.
    Platform::FileReplacement replacement(m_directory + m_fileName);
    CFileException error;
    if (!replacement.Open(Platform::FileReplacement::kPrivateMode, &error))
    {
        // A database that may be written but not replaced (its folder may not be written, or its
        // owner not given to a new file) is rewritten where it is, in one go from a whole container
        // made first, which the rewrite reserves room for on the disk before it overwrites
        // anything.
        if (real == nullptr || !replacement.MustRewriteInPlace())
        {
            return FailureCode(error);
        }
        Platform::CMemFile sealed(kImageGrowBytes);
        if (EncryptFile(image, sealed) != SEC_OK)
        {
            return DB_FILE_ERROR;
        }
        std::vector<std::uint8_t> container(static_cast<std::size_t>(sealed.GetLength()));
        sealed.SeekToBegin();
        sealed.Read(container.data(), static_cast<std::uint32_t>(container.size()));
        return replacement.RewriteInPlace(container.data(), container.size(), &error)
                   ? DB_OK
                   : FailureCode(error);
    }
    if (EncryptFile(image, replacement.File()) != SEC_OK)
    {
        return DB_FILE_ERROR;
    }
    if (real != nullptr)
    {
        return replacement.Commit(&error) ? DB_OK : FailureCode(error);
    }
    // A database created now takes the name only while no other process has created one
    // meanwhile, which then stands.
    switch (replacement.CommitAsNew(&error))
    {
    case Platform::FileReplacement::Placement::placed:
        return DB_OK;
    case Platform::FileReplacement::Placement::nameTaken:
        return DB_SHARING_VIOLATION;
    default:
        return FailureCode(error);
    }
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
    return OpenRecords(m_containerKey, source, size - MarkersSize, target);
}

int EncryptedDBFile::EncryptFile(CFile& source, CFile& target)
{
    using namespace EncryptedContainer;
    target.SetLength(0);
    target.SeekToBegin();
    target.Write(HeaderMarker, sizeof HeaderMarker);
    const int result = SealRecords(m_containerKey, source, target);
    if (result != SEC_OK)
    {
        return result;
    }
    target.Write(TrailerMarker, sizeof TrailerMarker);
    target.Flush();
    return SEC_OK;
}
