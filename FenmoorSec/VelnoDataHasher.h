#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The digest of the key database: SHA-256 followed by PermuteDigest, 32 bytes.
class VelnoDataHasher
{
public:
    static constexpr int DigestSize = 32;

    virtual ~VelnoDataHasher() = default;

    // Places the digest of the `length` bytes at `data` in `out` as a new array (an array it
    // held is released) and sets *outLength to 32. 0, or 700 when SHA-256 fails.
    int hash(const void* data, std::size_t length, std::unique_ptr<std::uint8_t[]>& out,
             int* outLength);
    // 0 when the digest of the data equals the 32 bytes at `expected`, else 700.
    int verifyHash(const void* data, std::size_t length, const std::uint8_t* expected);
};
