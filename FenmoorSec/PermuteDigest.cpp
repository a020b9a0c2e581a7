/*
 * Permutes the digest in place, reading each byte from an unchanged snapshot so that earlier
 * writes never feed later reads.
 */
#include "FenmoorSec/PermuteDigest.h"

#include "FenmoorSec/SecSettings.h"

#include <cstring>

void PermuteDigest(std::uint8_t* digest)
{
    std::uint8_t copy[sizeof SecSettings::DigestPermutation];
    std::memcpy(copy, digest, sizeof copy);
    for (std::size_t i = 0; i < sizeof copy; ++i)
    {
        digest[i] = copy[SecSettings::DigestPermutation[i]];
    }
}
