#include "FenmoorSec/FenmoorCommonSec.h"

#include "FenmoorSec/EncryptedRecord.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/KeyBuffer.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecState.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <climits>
#include <memory>

using Common::SystemControl::Framework::CLock;
using Common::SystemControl::Framework::CScopedLock;

namespace
{

// The size of the record of `plainLength` bytes: the length field, the data and the padding
// to whole 16-byte blocks.
std::uint64_t RecordSize(std::uint64_t plainLength)
{
    return (8 + plainLength + 15) / 16 * 16;
}

} // namespace

FenmoorCommonSec::FenmoorCommonSec(CLock* lock) : m_lock(lock)
{
}

FenmoorCommonSec::~FenmoorCommonSec() = default;

int FenmoorCommonSec::setKeyStore()
{
    m_keyStore = keyStore.get();
    return SEC_OK;
}

int FenmoorCommonSec::MaskedKey(KeyBuffer& key, const std::uint8_t* mask, int maskLength)
{
    const CScopedLock hold(*m_lock);
    return m_keyStore->getMaskedKeyValue(key.Out(), key.OutLength(), mask, maskLength);
}

int FenmoorCommonSec::EncryptTerminalData(const std::uint8_t* mask, const std::uint8_t* data,
                                          int dataLength, int maskLength, std::uint8_t** out,
                                          int* outLength)
{
    KeyBuffer key;
    const int result = MaskedKey(key, mask, maskLength);
    if (result != SEC_OK)
    {
        return result;
    }
    // The length goes out as an int, so a record that an int cannot tell is refused before
    // any data is read.
    if (dataLength < 0 || RecordSize(static_cast<std::uint64_t>(dataLength)) > INT_MAX)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    std::unique_ptr<std::uint8_t[]> record;
    std::uint64_t recordLength = 0;
    const int encrypted =
        encryptData(key.Data(), data, static_cast<std::uint64_t>(dataLength), record, recordLength);
    if (encrypted != SEC_OK)
    {
        return encrypted;
    }
    *out = record.release();
    *outLength = static_cast<int>(recordLength);
    return SEC_OK;
}

int FenmoorCommonSec::DecryptTerminalData(const std::uint8_t* mask, const std::uint8_t* data,
                                          int dataLength, int maskLength, std::uint8_t** out,
                                          int* outLength)
{
    KeyBuffer key;
    const int result = MaskedKey(key, mask, maskLength);
    if (result != SEC_OK)
    {
        return result;
    }
    if (dataLength < 0)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    std::unique_ptr<std::uint8_t[]> plain;
    std::int64_t plainLength = 0;
    const int decrypted =
        decryptData(key.Data(), data, static_cast<std::uint64_t>(dataLength), plain, plainLength);
    if (decrypted != SEC_OK)
    {
        return decrypted;
    }
    // A record's plain bytes are fewer than the record's, so they fit an int.
    *out = plain.release();
    *outLength = static_cast<int>(plainLength);
    return SEC_OK;
}
