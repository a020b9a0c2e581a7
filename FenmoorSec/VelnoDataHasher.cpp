/*
 * Computes the key database's digest, SHA-256 followed by the build's byte permutation, and either
 * hands it out as a new array or compares it with an expected one.
 */
#include "FenmoorSec/VelnoDataHasher.h"

#include "FenmoorSec/PermuteDigest.h"
#include "FenmoorSec/SecResultCodes.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace
{

bool digestOf(const void* data, std::size_t length, std::uint8_t* digest)
{
    static_assert(VelnoDataHasher::DigestSize == SHA256_DIGEST_LENGTH);
    // A null return from SHA256 counts as failure, which both callers turn into 700.
    if (SHA256(static_cast<const unsigned char*>(data), length, digest) == nullptr)
    {
        return false;
    }
    PermuteDigest(digest);
    return true;
}

} // namespace

int VelnoDataHasher::hash(const void* data, std::size_t length,
                          std::unique_ptr<std::uint8_t[]>& out, int* outLength)
{
    auto digest = std::make_unique<std::uint8_t[]>(DigestSize);
    if (!digestOf(data, length, digest.get()))
    {
        return SEC_SIGNATURE_ERROR;
    }
    // The caller's array and length are replaced only on success; on failure both stay as they
    // were.
    out = std::move(digest);
    *outLength = DigestSize;
    return SEC_OK;
}

int VelnoDataHasher::verifyHash(const void* data, std::size_t length, const std::uint8_t* expected)
{
    std::uint8_t digest[DigestSize];
    if (!digestOf(data, length, digest) || CRYPTO_memcmp(digest, expected, DigestSize) != 0)
    {
        return SEC_SIGNATURE_ERROR;
    }
    return SEC_OK;
}
