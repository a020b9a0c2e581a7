/*
 * Turns a run of plain bytes into a record and back. A record holds an 8-byte little-endian
 * length, the plain bytes, and padding up to a multiple of 16, all encrypted in one AES-256-CBC
 * pass without cipher padding under the fixed container IV. sealRecord and openRecord work in
 * place in a buffer the caller provides. encryptData and decryptData wrap them with their own
 * allocations and hand the caller newly owned buffers. Every pass holds CryptoLock only around the
 * cipher calls.
 */
#include "FenmoorSec/EncryptedRecord.h"

#include "FenmoorSec/CryptoLock.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecSettings.h"
#include "FenmoorSec/SecureBuffer.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace
{

using Common::SystemControl::Framework::CScopedLock;

// Width of the plain length at the start of every record; together with the padding it brings the
// record to whole 16-byte blocks.
constexpr std::uint64_t kLengthFieldSize = 8;

struct ContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One AES-256-CBC pass over `length` bytes (a multiple of 16) from the fixed initialisation
// vector, without padding; `in` and `out` may be the same buffer. Freeing the context wipes
// the key schedule.
int cbcPass(const std::uint8_t* key, bool encrypt, const std::uint8_t* in, std::uint8_t* out,
            std::uint64_t length)
{
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    if (!context)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    // The context is allocated before the lock is taken, so the lock covers only key set-up and
    // the pass itself.
    CScopedLock lock(CryptoLock);
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, SecSettings::ContainerIv,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    {
        return SEC_ENC_ERROR;
    }
    // The cipher takes an int length; records may be larger, so they go in whole pieces.
    constexpr std::uint64_t kPiece = 1u << 30;
    while (length > 0)
    {
        // kPiece is a multiple of 16, so every piece except the last holds whole blocks and the
        // CBC chain carries on across the calls.
        const std::uint64_t piece = std::min(length, kPiece);
        int written = 0;
        if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(piece)) != 1)
        {
            return SEC_ENC_ERROR;
        }
        in += piece;
        out += piece;
        length -= piece;
    }
    int written = 0;
    // With padding off, the final call has nothing to emit for whole blocks, and it fails if part
    // of a block is left over.
    if (EVP_CipherFinal_ex(context.get(), out, &written) != 1)
    {
        return SEC_ENC_ERROR;
    }
    return SEC_OK;
}

std::uint64_t recordSizeFor(std::uint64_t plainLength)
{
    // Examples: a plain length of 5 gives padding (16 - 13 % 16) % 16 = 3 and a 16-byte record; a
    // length of 8 gives padding 0 and also 16 bytes; a length of 0 gives padding 8.
    const std::uint64_t padding = (16 - (plainLength + kLengthFieldSize) % 16) % 16;
    return kLengthFieldSize + plainLength + padding;
}

// A plain length whose record would be larger than MaxRecordSize; tested before any sum that
// could wrap around.
bool tooLarge(std::uint64_t plainLength)
{
    return plainLength > MaxRecordSize - kLengthFieldSize ||
           recordSizeFor(plainLength) > MaxRecordSize;
}

} // namespace

int sealRecord(const std::uint8_t* key, std::uint8_t* buffer, std::uint64_t plainLength,
               std::uint64_t& recordLength)
{
    // A record that would be too large is reported with the same code as a buffer that cannot be
    // allocated.
    if (tooLarge(plainLength))
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    const std::uint64_t size = recordSizeFor(plainLength);
    // The caller has already put the plain bytes at offset 8; only the length field and the
    // padding are written here.
    for (std::uint64_t i = 0; i < kLengthFieldSize; ++i)
    {
        buffer[i] = static_cast<std::uint8_t>(plainLength >> (8 * i));
    }
    // The padding bytes are the character '0', not zero bytes; openRecord ignores them and relies
    // on the length field.
    std::memset(buffer + kLengthFieldSize + plainLength, '0',
                static_cast<std::size_t>(size - kLengthFieldSize - plainLength));
    const int result = cbcPass(key, true, buffer, buffer, size);
    if (result == SEC_OK)
    {
        // recordLength changes only on success.
        recordLength = size;
    }
    return result;
}

int openRecord(const std::uint8_t* key, std::uint8_t* buffer, std::uint64_t recordLength,
               std::uint64_t& plainLength)
{
    // A sealed record is always one or more whole blocks, so any other length is rejected before
    // decrypting.
    if (recordLength % 16 != 0 || recordLength < 16)
    {
        return SEC_ENC_ERROR;
    }
    if (recordLength > MaxRecordSize)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    // Decrypts in place, so the caller's ciphertext is replaced by the plain record.
    const int result = cbcPass(key, false, buffer, buffer, recordLength);
    if (result != SEC_OK)
    {
        return result;
    }
    std::uint64_t length = 0;
    for (std::uint64_t i = 0; i < kLengthFieldSize; ++i)
    {
        length |= std::uint64_t{buffer[i]} << (8 * i);
    }
    // recordLength is at least 16 here, so the subtraction cannot wrap. A length field larger than
    // the record means a wrong key or a damaged record.
    if (length > recordLength - kLengthFieldSize)
    {
        return SEC_ENC_ERROR;
    }
    plainLength = length;
    return SEC_OK;
}

int encryptData(const std::uint8_t* key, const std::uint8_t* plain, std::uint64_t plainLength,
                std::unique_ptr<std::uint8_t[]>& record, std::uint64_t& recordLength)
{
    if (tooLarge(plainLength))
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    const std::uint64_t size = recordSizeFor(plainLength);
    // The buffer is sized to the whole record; the plain bytes go after the 8-byte field so that
    // sealRecord can encrypt in place.
    std::unique_ptr<std::uint8_t[]> output(new (std::nothrow) std::uint8_t[size]);
    if (!output)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    // Skipped for empty input, so `plain` is not read.
    if (plainLength > 0)
    {
        std::memcpy(output.get() + kLengthFieldSize, plain, static_cast<std::size_t>(plainLength));
    }
    std::uint64_t sealed = 0;
    const int result = sealRecord(key, output.get(), plainLength, sealed);
    if (result != SEC_OK)
    {
        // The record was not encrypted: it still holds the plain bytes.
        OPENSSL_cleanse(output.get(), static_cast<std::size_t>(size));
        return result;
    }
    // Ownership passes to the caller only on success; on failure `record` and `recordLength` are
    // left as they were.
    record = std::move(output);
    recordLength = sealed;
    return SEC_OK;
}

int decryptData(const std::uint8_t* key, const std::uint8_t* record, std::uint64_t recordLength,
                std::unique_ptr<std::uint8_t[]>& plain, std::int64_t& plainLength)
{
    if (recordLength % 16 != 0 || recordLength < 16)
    {
        return SEC_ENC_ERROR;
    }
    if (recordLength > MaxRecordSize)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    // Decrypts a copy in a separate work buffer, so the caller's record stays encrypted.
    SecureBuffer work(static_cast<std::size_t>(recordLength));
    if (!work.Allocated())
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    std::memcpy(work.Data(), record, static_cast<std::size_t>(recordLength));
    std::uint64_t length = 0;
    const int result = openRecord(key, work.Data(), recordLength, length);
    if (result != SEC_OK)
    {
        return result;
    }
    // The output holds only the plain bytes, without the length field or the padding.
    std::unique_ptr<std::uint8_t[]> output(new (std::nothrow) std::uint8_t[length]);
    if (!output)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
    std::memcpy(output.get(), work.Data() + kLengthFieldSize, static_cast<std::size_t>(length));
    plain = std::move(output);
    // Reported as a signed length, which is the type the caller passes in.
    plainLength = static_cast<std::int64_t>(length);
    return SEC_OK;
}
