/*
 * Opens, writes and closes a caller's Platform::CFile with 0 or 600 as the result. Opening for
 * reading is retried through inReadAttempts, whose pause is a parameter, so a caller can hand in
 * its own pause instead of sleepMilliseconds.
 */
#include "FenmoorSec/FileHelpers.h"

#include "FenmoorSec/CDBFile.h"
#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/SecResultCodes.h"

#include <chrono>
#include <thread>

using Platform::CFileException;

namespace
{

constexpr unsigned kReadAttempts = 10;

} // namespace

void sleepMilliseconds(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool inReadAttempts(const std::function<bool()>& attempt,
                    const std::function<void(unsigned)>& sleep)
{
    for (unsigned number = 0; number < kReadAttempts; ++number)
    {
        if (attempt())
        {
            return true;
        }
        // A pause follows each failed attempt, the last one too: 20, 70, … 470 ms, 2450 ms over 10
        // failures.
        sleep(20 + 50 * number);
    }
    return false;
}

int openFileForRead(std::uint64_t* length, Platform::CFile* file, const std::wstring& path,
                    bool exclusive)
{
    return openFileForRead(length, file, path, exclusive, sleepMilliseconds);
}

int openFileForRead(std::uint64_t* length, Platform::CFile* file, const std::wstring& path,
                    bool exclusive, const std::function<void(unsigned)>& sleep)
{
    *length = 0;
    const bool opened = inReadAttempts(
        [&]
        {
            bool created = false;
            bool writable = false;
            // Whether the file was created or is writable is not used; only DB_OK counts as
            // success.
            return CDBFile::OpenFile(path, file, true, &created, &writable, exclusive) == DB_OK;
        },
        sleep);
    if (!opened)
    {
        return SEC_FILE_NA;
    }
    *length = file->GetLength();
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
