/*
 * Reads and writes a database file made of one header followed by fixed-size item records, each
 * record starting with a 4-byte little-endian record size. OpenDBFile creates m_file, and every
 * header and item call then works through it at the current position; CloseDBFile releases it.
 * Opening goes through OpenWithFlags, which creates a missing file only when opening for writing.
 * The header and item calls catch file exceptions and turn them into result codes with
 * FailureCode, which maps causes through ExceptionToErrorCode and never reports success.
 */
#include "FenmoorSec/CDBFile.h"

#include "FenmoorSec/DBResult.h"

#include <cstring>

using Platform::CFile;
using Platform::CFileException;

namespace
{

// Width of the record size prefix written before every item.
constexpr std::size_t kRecordSizeField = 4;

} // namespace

CDBFile::CDBFile() = default;

CDBFile::~CDBFile() = default;

int CDBFile::OpenDBFile(int mode, bool* created)
{
    m_file = std::make_unique<CFile>();
    // Mode 1 opens for reading; every other mode opens for writing.
    const int result = OpenWithFlags(*m_file, m_directory + m_fileName, mode == 1,
                                     CFile::modeRead | CFile::shareCompat,
                                     CFile::modeWrite | CFile::shareDenyNone, created);
    if (result != DB_OK)
    {
        // Dropping the handle on failure is what leaves the object closed.
        m_file.reset();
        return result;
    }
    // Only mode 0 counts as writable, so a mode such as 2 opens for writing but is not flushed by
    // a saving close.
    m_writable = mode == 0 ? 1 : 0;
    return DB_OK;
}

int CDBFile::CloseDBFile(int save)
{
    if (!m_file)
    {
        // Closing an object that is already closed does nothing, so closing twice is harmless.
        return DB_OK;
    }
    // Whatever the flush or close raises, the object ends closed.
    const std::unique_ptr<CFile> file = std::move(m_file);
    // A save value other than 1 closes without flushing.
    if (save == 1 && m_writable == 1)
    {
        file->Flush();
    }
    file->Close();
    return DB_OK;
}

int CDBFile::ReadFileHeader(std::uint32_t* count)
{
    std::uint8_t bytes[DBFileHeader::Size];
    std::uint32_t got = 0;
    try
    {
        // A read that runs into the end of the file returns fewer bytes than asked for, and the
        // length check below catches this.
        got = m_file->Read(bytes, sizeof bytes);
    }
    catch (const CFileException& error)
    {
        return FailureCode(error);
    }
    if (got < sizeof bytes)
    {
        return DB_BAD_HEADER;
    }
    const DBFileHeader header = DBFileHeader::FromBytes(bytes);
    // Compares all 16 id units byte for byte with the object's own id.
    if (std::memcmp(header.databaseId, m_databaseId, sizeof m_databaseId) != 0)
    {
        return DB_BAD_HEADER;
    }
    if (header.version != m_version)
    {
        return DB_BAD_VERSION;
    }
    *count = header.itemCount;
    // The extra area is kept only after every check has passed, so a rejected header leaves the
    // previous one in place.
    std::memcpy(m_extraArea, header.extraArea, sizeof m_extraArea);
    return DB_OK;
}

int CDBFile::ReadItemFromFile(void* item)
{
    // A read at the end of the data delivers nothing and leaves the field at 0.
    std::uint8_t field[kRecordSizeField] = {};
    try
    {
        m_file->Read(field, sizeof field);
        // The bytes are assembled low byte first. For example, 10 00 00 00 gives 16. The result is
        // signed so that it can be compared with m_recordSize.
        const auto recordSize = static_cast<std::int32_t>(
            std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 | std::uint32_t{field[2]} << 16 |
            std::uint32_t{field[3]} << 24);
        if (recordSize != m_recordSize)
        {
            return DB_BAD_RECORD;
        }
        // Reads m_itemSize bytes straight into the caller's buffer, which must hold that many.
        m_file->Read(item, m_itemSize);
    }
    catch (const CFileException& error)
    {
        return FailureCode(error);
    }
    return DB_OK;
}

int CDBFile::WriteFileHeader(std::uint32_t count, const char16_t* extra)
{
    // The header starts as all zeros, so a null `extra` writes a zero extra area.
    DBFileHeader header;
    std::memcpy(header.databaseId, m_databaseId, sizeof m_databaseId);
    header.version = m_version;
    header.itemCount = count;
    if (extra != nullptr)
    {
        // Copies 1024 bytes, which is the 512 units of the extra area.
        std::memcpy(header.extraArea, extra, sizeof header.extraArea);
    }
    std::uint8_t bytes[DBFileHeader::Size];
    header.ToBytes(bytes);
    try
    {
        m_file->Write(bytes, sizeof bytes);
    }
    catch (const CFileException& error)
    {
        return FailureCode(error);
    }
    return DB_OK;
}

int CDBFile::WriteItemToFile(const void* item)
{
    // Made unsigned before the shifts. For example, 16 is written as 10 00 00 00, matching what
    // ReadItemFromFile assembles.
    const auto recordSize = static_cast<std::uint32_t>(m_recordSize);
    const std::uint8_t field[kRecordSizeField] = {
        static_cast<std::uint8_t>(recordSize), static_cast<std::uint8_t>(recordSize >> 8),
        static_cast<std::uint8_t>(recordSize >> 16), static_cast<std::uint8_t>(recordSize >> 24)};
    try
    {
        // The size field comes before the item, in the same order the reader expects.
        m_file->Write(field, sizeof field);
        m_file->Write(item, m_itemSize);
    }
    catch (const CFileException& error)
    {
        return FailureCode(error);
    }
    return DB_OK;
}

int CDBFile::ExceptionToErrorCode(int cause)
{
    switch (cause)
    {
    case CFileException::genericException:
    case CFileException::tooManyOpenFiles:
    case CFileException::invalidFile:
    case CFileException::removeCurrentDir:
    case CFileException::directoryFull:
    case CFileException::badSeek:
    case CFileException::hardIO:
    case CFileException::lockViolation:
    case CFileException::diskFull:
    case CFileException::endOfFile:
        // These causes have no code of their own and all become DB_FILE_ERROR, which is 0.
        return DB_FILE_ERROR;
    case CFileException::fileNotFound:
        return DB_FILE_NOT_FOUND;
    case CFileException::badPath:
        return DB_BAD_PATH;
    case CFileException::accessDenied:
        return DB_ACCESS_DENIED;
    case CFileException::sharingViolation:
        return DB_SHARING_VIOLATION;
    default:
        // No cause, and any value that is not a cause, reads as success here; FailureCode turns
        // this into an error.
        return DB_OK;
    }
}

int CDBFile::OpenFile(const std::wstring& path, CFile* file, bool read, bool* created,
                      bool* writable, bool exclusive)
{
    // Only the read flags depend on `exclusive`; opening for writing always shares with every
    // handle.
    const unsigned readFlags =
        CFile::modeRead | (exclusive ? CFile::shareExclusive : CFile::shareDenyNone);
    const int result = OpenWithFlags(*file, path, read, readFlags,
                                     CFile::modeWrite | CFile::shareDenyNone, created);
    // *writable is set only after a successful open for writing and is never cleared.
    if (result == DB_OK && !read)
    {
        *writable = true;
    }
    return result;
}

int CDBFile::FailureCode(const CFileException& error)
{
    const int code = ExceptionToErrorCode(error.GetCause());
    // An exception that records no cause still counts as a failure.
    return code == DB_OK ? DB_FILE_ERROR : code;
}

int CDBFile::OpenWithFlags(CFile& file, const std::wstring& path, bool read, unsigned readFlags,
                           unsigned writeFlags, bool* created)
{
    *created = false;
    CFileException error;
    if (read)
    {
        return file.Open(path, readFlags, &error) ? DB_OK : FailureCode(error);
    }
    if (file.Open(path, writeFlags, &error))
    {
        return DB_OK;
    }
    // Only a missing file is created, and one that another process creates in the meantime is
    // opened as it is, never emptied.
    if (error.GetCause() != CFileException::fileNotFound ||
        !file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | writeFlags, &error))
    {
        return FailureCode(error);
    }
    *created = true;
    return DB_OK;
}
