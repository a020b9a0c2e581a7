#pragma once

#include "Platform/CFile.h"

#include <cstdint>
#include <functional>
#include <string>

// The library's configuration store: one byte string, opaque to the library, kept encrypted in
// the file "sconf.dat" of a directory as an EncryptedContainer (EncryptedContainer.h) whose
// records are encrypted with the configuration key. The key is the caller's (at least 32 bytes,
// of which the first 32 are used). No file is held open between calls.
//
// Results are the library's codes (SecResultCodes.h). File errors other than those of reading
// and writing, and exhausted memory, are raised as CFileException, CMemoryException or
// std::bad_alloc. Not thread-safe: the library uses it under its KeyStoreLock.
class SecConfigStore
{
public:
    // `dir` ends in a separator: the file is dir + "sconf.dat". Null is the empty directory.
    explicit SecConfigStore(const wchar_t* dir);
    ~SecConfigStore();
    SecConfigStore(const SecConfigStore&) = delete;
    SecConfigStore& operator=(const SecConfigStore&) = delete;

    // Makes the store ready for writing. 0.
    int initialize();

    // Reads the whole content: 0 with a new buffer of its bytes in *out (never null, also for
    // empty content) and their number in *outLength; the caller releases it with delete[].
    // *out is null and *outLength 0 first and on failure: 600 when the file cannot be opened
    // for reading with no other handle open within 10 attempts (after failed attempt k it
    // sleeps 20 + 50 * k ms, 2450 ms in all) or cannot be read; 800 when a record is malformed
    // or the file is shorter than its two markers; 950 when memory runs out or the content is
    // longer than an int can tell.
    int getConfiguration(const std::uint8_t* key, std::uint8_t** out, int* outLength);
    // The same, with the pauses between open attempts handed to `sleep` (in milliseconds).
    int getConfiguration(const std::uint8_t* key, std::uint8_t** out, int* outLength,
                         const std::function<void(unsigned)>& sleep);
    // Replaces the content by the `length` bytes at `data`. The new file is written beside the
    // old one and then takes its name, so a write that fails at any point leaves the previous
    // content in place. 0; 2 when the store is not ready; 950 for a negative length; 600 when
    // the file is held by another handle that denies writing, or the new file cannot be
    // written or renamed; or the result of encryptToFile.
    int setConfiguration(const std::uint8_t* key, const std::uint8_t* data, int length);

    // Decrypts the container in `file` and appends its plain bytes to `memoryFile`. The two
    // markers are skipped without being compared. 0; 800 for a file shorter than the markers or
    // a malformed record; 600 when a read or write fails; or the result of decryptData.
    static int decryptFromFile(Platform::CFile& file, Platform::CFile& memoryFile,
                               const std::uint8_t* key);
    // Appends the container of the whole of `memoryFile` to `file` (emptied by the caller).
    // 0; 600 when a read or write fails; or the result of encryptData.
    static int encryptToFile(Platform::CFile& memoryFile, Platform::CFile& file,
                             const std::uint8_t* key);

private:
    std::wstring m_dir;
    bool m_ready = false;
    std::wstring m_path;
};
