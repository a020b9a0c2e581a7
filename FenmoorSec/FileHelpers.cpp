#include "FenmoorSec/FileHelpers.h"

#include "FenmoorSec/CDBFile.h"
#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/SecResultCodes.h"

#include <chrono>
#include <thread>

using Platform::CFileException;

namespace
{

constexpr unsigned kOpenAttempts = 10;

} // namespace

int openFileForRead(std::uint64_t* length, Platform::CFile* file, const std::wstring& path,
                    bool exclusive)
{
    return openFileForRead(length, file, path, exclusive,
                           [](unsigned milliseconds) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                           });
}

int openFileForRead(std::uint64_t* length, Platform::CFile* file, const std::wstring& path,
                    bool exclusive, const std::function<void(unsigned)>& sleep)
{
    *length = 0;
    for (unsigned attempt = 0; attempt < kOpenAttempts; ++attempt)
    {
        bool created = false;
        bool writable = false;
        if (CDBFile::OpenFile(path, file, true, &created, &writable, exclusive) == DB_OK)
        {
            *length = file->GetLength();
            return SEC_OK;
        }
        sleep(20 + 50 * attempt);
    }
    return SEC_FILE_NA;
}

int openFileForWrite(Platform::CFile* file, const std::wstring& path)
{
    bool created = false;
    bool writable = false;
    if (CDBFile::OpenFile(path, file, false, &created, &writable, true) != DB_OK)
    {
        return SEC_FILE_NA;
    }
    file->SetLength(0);
    return SEC_OK;
}

int writeToFile(Platform::CFile* file, const std::uint8_t* data, std::uint32_t length)
{
    try
    {
        file->Write(data, length);
    }
    catch (const CFileException&)
    {
        return SEC_FILE_NA;
    }
    return SEC_OK;
}

int closeFile(Platform::CFile* file)
{
    file->Close();
    return SEC_OK;
}
