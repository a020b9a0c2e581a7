#pragma once

#include "SystemControl/Framework/CLock.h"

#include <cstdint>

class FmKeyStore;
class KeyBuffer;

// Encryption and decryption of terminal data for the library's callers: the terminal data key
// of the key store, combined with the caller's mask (FmKeyStore::getMaskedKeyValue), turns the
// data into one EncryptedRecord (EncryptedRecord.h) and back. The key is overwritten with zeros
// and freed before either operation returns.
class FenmoorCommonSec
{
public:
    // `lock` is the library's KeyStoreLock, borrowed; it is held around every key retrieval.
    explicit FenmoorCommonSec(Common::SystemControl::Framework::CLock* lock);
    virtual ~FenmoorCommonSec();
    FenmoorCommonSec(const FenmoorCommonSec&) = delete;
    FenmoorCommonSec& operator=(const FenmoorCommonSec&) = delete;

    // Uses the library's current key store (the library variable keyStore) from now on. 0.
    int setKeyStore();

    // Encrypts the `dataLength` bytes at `data` into one record with the masked key. 0 with
    // the new record in *out and its length in *outLength; the key store's result; 950 for a
    // negative length or a record longer than an int can tell; or the result of encryptData.
    // On failure *out and *outLength are left as they were. `mask` may be null.
    int EncryptTerminalData(const std::uint8_t* mask, const std::uint8_t* data, int dataLength,
                            int maskLength, std::uint8_t** out, int* outLength);
    // Decrypts the record of `dataLength` bytes at `data` with the masked key: the plain bytes
    // in *out, their number in *outLength. Results as EncryptTerminalData, with those of
    // decryptData.
    int DecryptTerminalData(const std::uint8_t* mask, const std::uint8_t* data, int dataLength,
                            int maskLength, std::uint8_t** out, int* outLength);

private:
    // Fetches the masked key under the lock into `key`; the key store's result.
    int MaskedKey(KeyBuffer& key, const std::uint8_t* mask, int maskLength);

    FmKeyStore* m_keyStore = nullptr;
    Common::SystemControl::Framework::CLock* m_lock;
};
