#pragma once

#include <cstdint>

// Reorders the 32 bytes of a digest in place by the permutation that the build's
// FENMOOR_DIGEST_PERMUTATION setting gives: byte i becomes the former byte P[i].
void PermuteDigest(std::uint8_t* digest);
