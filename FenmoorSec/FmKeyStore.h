#pragma once

#include "FenmoorSec/FmKeyDB.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The ids of the library's two keys in the key database.
inline constexpr int TerminalDataKeyId = 22;  // terminal data (FenmoorCommonSec)
inline constexpr int ConfigurationKeyId = 33; // the configuration store (SecConfigStore)

// The keys of the library, handed out one at a time from the key database "fmk.db" in a
// directory. Nothing is cached: every lookup opens, decrypts and verifies the whole file again,
// so a file replaced between calls is seen by the next lookup, and between calls the database's
// item list is empty and none of its files is open. The library never adds or changes a key;
// it only creates an empty database where there is none.
//
// Results are the library's codes (SecResultCodes.h); every failure of the database layer
// becomes 600. File errors and exhausted memory that the database layer raises pass through,
// after the file has been closed and the list emptied. Not thread-safe: the library uses it
// under its KeyStoreLock.
class FmKeyStore
{
public:
    // `dir` ends in a separator: the database is dir + "fmk.db". Null is the empty directory.
    explicit FmKeyStore(const wchar_t* dir);
    ~FmKeyStore();
    FmKeyStore(const FmKeyStore&) = delete;
    FmKeyStore& operator=(const FmKeyStore&) = delete;

    // Loads the database, or creates an empty one when the file is missing. A database that
    // another process creates meanwhile stands and is loaded; while that process is still
    // writing it, it is waited for in the attempts of inReadAttempts (FileHelpers.h). 0; 1 when
    // the database object cannot be prepared; 600 when the file exists but cannot be loaded (it
    // is left exactly as it was), is missing and cannot be created (nothing is left behind), or
    // another process's creation does not bring it within the wait. Afterwards the store is
    // ready, whatever the result.
    int initialize();
    // The same, with the pauses of the wait handed to `sleep` (in milliseconds).
    int initialize(const std::function<void(unsigned)>& sleep);
    // Hands out key `id` as a new buffer of exactly its length in *out, its length in
    // *outLength; the caller overwrites it with zeros and frees it (KeyBuffer). 0; 2 before
    // initialize; 600 when the file cannot be loaded or fails its checks; 10 when no key has the
    // id; 480 when the first key with the id is shorter than 32 or longer than 4096 bytes. On
    // any result but 0 neither output is set.
    int getKeyValue(int id, std::uint8_t** out, int* outLength);
    // getKeyValue of TerminalDataKeyId, with the key's first bytes combined with the `mask`
    // bytes by exclusive or, as many as the shorter of the two has. A null mask or a length of
    // 0 or less leaves the key as stored.
    int getMaskedKeyValue(std::uint8_t** out, int* outLength, const std::uint8_t* mask,
                          int maskLength);
    // Opens the database for reading, loads and verifies it into the item list, and closes it
    // without saving. 0, or 600 on any failure.
    int loadKeys();
    // Empties the item list, wiping the keys. 0.
    int clearKeys();

private:
    // loadKeys with the database layer's result: that of the open, or else of the load.
    int load();

    std::unique_ptr<FmKeyDB> m_db;
    std::wstring m_dir;
    bool m_ready = false;
};
