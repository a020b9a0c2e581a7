#include "FenmoorSec/SecConfigStore.h"

#include "FenmoorSec/EncryptedContainer.h"
#include "FenmoorSec/FileHelpers.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/WipingMemFile.h"
#include "Platform/CMemFile.h"
#include "Platform/FileReplacement.h"

#include <climits>
#include <memory>
#include <vector>

using Platform::CFile;
using Platform::CFileException;

namespace
{

constexpr unsigned kMemoryFileGrowBytes = 1024;

int AppendMarker(CFile& file, const char* marker, std::uint32_t size)
{
    return writeToFile(&file, reinterpret_cast<const std::uint8_t*>(marker), size);
}

// The whole content of a memory file.
std::vector<std::uint8_t> contentOf(CFile& file)
{
    std::vector<std::uint8_t> content(static_cast<std::size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(content.data(), static_cast<std::uint32_t>(content.size()));
    return content;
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
    return getConfiguration(key, out, outLength, sleepMilliseconds);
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
    // The new content is written beside the store and takes its place, keeping its permission
    // bits, owner and links; a new store is private to the user. A store that no save writes (one
    // of another user's in a shared folder, one behind a link that a save refuses) is not even
    // opened for writing.
    Platform::FileReplacement replacement(m_path);
    const bool replacing = replacement.Open(Platform::FileReplacement::kPrivateMode);
    if (!replacing && !replacement.MustRewriteInPlace())
    {
        return SEC_FILE_NA;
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
    // The caller's bytes are encrypted where they are: no copy of the plain text is made.
    Platform::CMemFile plain(data, static_cast<std::size_t>(length));
    if (replacing)
    {
        const int result = encryptToFile(plain, replacement.File(), key);
        if (result != SEC_OK)
        {
            return result;
        }
        return replacement.Commit() ? SEC_OK : SEC_FILE_NA;
    }
    // A store that may be written but not replaced (its folder may not be written, or its owner not
    // given to a new file) is rewritten where it is, in one go from a whole container made first,
    // which the rewrite reserves room for on the disk before it overwrites anything.
    Platform::CMemFile sealed(kMemoryFileGrowBytes);
    const int result = encryptToFile(plain, sealed, key);
    if (result != SEC_OK)
    {
        return result;
    }
    const std::vector<std::uint8_t> container = contentOf(sealed);
    return replacement.RewriteInPlace(container.data(), container.size()) ? SEC_OK : SEC_FILE_NA;
}

int SecConfigStore::decryptFromFile(CFile& file, CFile& memoryFile, const std::uint8_t* key)
{
    using namespace EncryptedContainer;
    const std::uint64_t size = file.GetLength();
    if (size < MarkersSize)
    {
        return SEC_ENC_ERROR;
    }
    // The markers are skipped without being compared.
    try
    {
        file.Seek(sizeof HeaderMarker, CFile::begin);
        memoryFile.SeekToEnd();
        return OpenRecords(key, file, size - MarkersSize, memoryFile);
    }
    catch (const CFileException&)
    {
        return SEC_FILE_NA;
    }
}

int SecConfigStore::encryptToFile(CFile& memoryFile, CFile& file, const std::uint8_t* key)
{
    using namespace EncryptedContainer;
    file.SeekToEnd();
    if (AppendMarker(file, HeaderMarker, sizeof HeaderMarker) != SEC_OK)
    {
        return SEC_FILE_NA;
    }
    try
    {
        const int result = SealRecords(key, memoryFile, file);
        if (result != SEC_OK)
        {
            return result;
        }
    }
    catch (const CFileException&)
    {
        return SEC_FILE_NA;
    }
    return AppendMarker(file, TrailerMarker, sizeof TrailerMarker);
}
