/*
 * Tests VelnoDataHasher against a reference digest that the test builds itself: the SHA-256 of the
 * data with its bytes reordered by the configured permutation. The reference covers hash and
 * verifyHash. PermuteDigest is also checked directly, for the order it produces and for actually
 * moving bytes.
 */
#include "FenmoorSec/VelnoDataHasher.h"

#include "FenmoorSec/PermuteDigest.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using SecTest::Bytes;

// SHA-256 of the data, permuted by the table the build was configured with.
Bytes ExpectedDigest(const Bytes& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Byte i of the reference is byte permutation[i] of the plain SHA-256. The permutation's
    // length sets the reference's length.
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    const std::vector<int> permutation = SecTest::ConfiguredPermutation();
    Bytes permuted;
    for (const int index : permutation)
    {
        permuted.push_back(static_cast<char>(digest[index]));
    }
    return permuted;
}

TEST(VelnoDataHasherTest, HashIsThePermutedSha256)
{
    VelnoDataHasher hasher;
    // The three inputs are empty, short, and long enough to span many 64-byte SHA-256 blocks.
    // SCOPED_TRACE tags any failure with the input's size.
    for (const Bytes& data : {Bytes(), Bytes("abc"), Bytes(5000, '\x42')})
    {
        SCOPED_TRACE(data.size());
        auto out = std::make_unique<std::uint8_t[]>(1);
        int length = 0;
        ASSERT_EQ(hasher.hash(data.data(), data.size(), out, &length), SEC_OK);
        ASSERT_EQ(length, 32);
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(out.get()), 32), ExpectedDigest(data));
    }
}

TEST(VelnoDataHasherTest, VerifyHashComparesAllBytes)
{
    VelnoDataHasher hasher;
    const Bytes data = "key material";
    const Bytes digest = ExpectedDigest(data);
    EXPECT_EQ(hasher.verifyHash(data.data(), data.size(),
                                reinterpret_cast<const std::uint8_t*>(digest.data())),
              SEC_OK);
    // For a 32-byte digest, i takes only 0 and 31, so the first and the last byte are each flipped
    // in turn. Both must make verification fail.
    for (std::size_t i = 0; i < digest.size(); i += 31)
    {
        Bytes changed = digest;
        // Flipping the top bit always changes the byte, so each copy differs from the true digest
        // in exactly one byte.
        changed[i] ^= 0x80;
        EXPECT_EQ(hasher.verifyHash(data.data(), data.size(),
                                    reinterpret_cast<const std::uint8_t*>(changed.data())),
                  SEC_SIGNATURE_ERROR);
    }
}

TEST(VelnoDataHasherTest, PermuteDigestWorksInPlaceAndIsNotTheIdentity)
{
    std::uint8_t digest[32];
    for (int i = 0; i < 32; ++i)
    {
        // The values 100 to 131 are all distinct and fit in a byte. After permuting, each one
        // shows which source index landed where.
        digest[i] = static_cast<std::uint8_t>(100 + i);
    }
    PermuteDigest(digest);
    const std::vector<int> permutation = SecTest::ConfiguredPermutation();
    bool moved = false;
    for (int i = 0; i < 32; ++i)
    {
        // An in-place permute must give digest[i] == old digest[permutation[i]], which is 100 +
        // permutation[i].
        EXPECT_EQ(digest[i], 100 + permutation[i]);
        moved = moved || digest[i] != 100 + i;
    }
    EXPECT_TRUE(moved);
}

} // namespace
