#pragma once

#include "FenmoorSec/DBFileHeader.h"
#include "Platform/CFile.h"

#include <cstdint>
#include <memory>
#include <string>

// A database file: one DBFileHeader followed by item records of a fixed size,
//
//   offset 0  4 bytes          record size, little-endian: the object's record size
//   offset 4  item size bytes  the item
//
// opened for reading or for writing. The header and item operations work at the current
// position of the open file and report file errors as result codes (DBResult.h); other file
// operations and exhausted memory raise CFileException and CMemoryException to the caller.
//
// The derived class supplies the items: it sets the directory, file name, record and item
// sizes, database id and version, and implements the pure operations. Not thread-safe.
class CDBFile
{
public:
    CDBFile();
    // Closes an open file without saving.
    virtual ~CDBFile();
    CDBFile(const CDBFile&) = delete;
    CDBFile& operator=(const CDBFile&) = delete;

    // Prepares the object: 1 when it is usable.
    virtual int Init() = 0;
    virtual int GetItemSize() = 0;
    virtual void GetItemCount(int* count) = 0;
    // Releases every item; 1.
    virtual int Clear() = 0;

    // Opens directory + file name: mode 1 for reading (no sharing), any other mode for writing
    // (others may read and write), creating the file when it does not exist; *created tells
    // whether this call created it. Writable becomes 1 in mode 0 and 0 otherwise. 1, or the
    // code of the file error; a failed open leaves the object closed.
    virtual int OpenDBFile(int mode, bool* created);
    // Closes the open file, flushing it first when `save` is 1 and the file is writable. 1.
    virtual int CloseDBFile(int save);
    // Reads a header. 1 with *count the item count and the extra area kept; 10 when fewer than
    // 2088 bytes remain or the id differs, 9 when the version differs, or a file error code.
    // Only success changes *count and the extra area.
    virtual int ReadFileHeader(std::uint32_t* count);
    // Reads a record into `item` (item size bytes). 1; 11 when the record size field differs
    // from the record size (also at the end of the data); or a file error code.
    virtual int ReadItemFromFile(void* item);
    // Writes a header with the object's id and version, `count` and the 512 units at `extra`
    // (zeros when null). 1 or a file error code.
    virtual int WriteFileHeader(std::uint32_t count, const char16_t* extra);
    // Writes a record of `item` (item size bytes). 1 or a file error code.
    virtual int WriteItemToFile(const void* item);

    // The result code of a file error cause: 8 not found, 4 bad path, 5 access denied,
    // 13 sharing violation, 0 for every other error, and 1 for no cause at all and for values
    // that are no cause.
    static int ExceptionToErrorCode(int cause);
    // Opens `file` (not null) at `path` for reading (shared with every other handle, or with
    // none when `exclusive`) or for writing (shared with every handle, created when it does
    // not exist; *created tells whether it was). *writable becomes true after an open for
    // writing. 1, or the code of the file error.
    static int OpenFile(const std::wstring& path, Platform::CFile* file, bool read, bool* created,
                        bool* writable, bool exclusive);

protected:
    // The code of a failed operation: as ExceptionToErrorCode, but never success, even for an
    // error that records no cause.
    static int FailureCode(const Platform::CFileException& error);
    // Opens `file` at `path` with `readFlags` when `read`; else with `writeFlags`, and when
    // that fails because the file does not exist creates it with the same flags, setting
    // *created; an existing file is never emptied. 1 or a failure code.
    static int OpenWithFlags(Platform::CFile& file, const std::wstring& path, bool read,
                             unsigned readFlags, unsigned writeFlags, bool* created);

    // The extra area of the last header read: 512 UTF-16 units.
    const char16_t* GetExtraArea() const { return m_extraArea; }

    int m_writable = 0;
    std::unique_ptr<Platform::CFile> m_file;
    std::wstring m_directory;
    std::wstring m_fileName;
    std::int32_t m_recordSize = 0;
    std::uint32_t m_itemSize = 0;
    char16_t m_databaseId[DBFileHeader::IdUnits] = {};
    char16_t m_extraArea[DBFileHeader::ExtraUnits] = {};
    std::uint32_t m_version = 0;
};
