/*
 * Checks that a WipingMemFile zeroes each buffer it gives back. This covers both the smaller
 * buffer dropped when the file grows and the final buffer dropped when the file is destroyed.
 */
#include "FenmoorSec/WipingMemFile.h"

#include "testing/AllocationHooks.h"

#include <string>

#include <gtest/gtest.h>

namespace
{

// Every buffer that the file gives back, the one it outgrows included, holds only zeros then.
TEST(WipingMemFileTest, BuffersAreWipedWhenGivenBack)
{
    const std::string secret(1000, 'k');
    const std::string zeros1024(1024, '\0');
    const std::string zeros2048(2048, '\0');
    {
        // outgrown watches 1024-byte arrays given back in this scope. The second write makes the
        // file hold 2000 bytes, so the 1024-byte buffer is given up and must arrive all zeros.
        Testing::ReleasedArrays outgrown(1024);
        WipingMemFile file(1024);
        file.Write(secret.data(), static_cast<std::uint32_t>(secret.size()));
        file.Write(secret.data(), static_cast<std::uint32_t>(secret.size())); // grows to 2048
        EXPECT_EQ(outgrown.Contents(), std::vector<std::string>{zeros1024});

        // Reading back after the growth shows the content survived the move into the larger
        // buffer.
        file.SeekToBegin();
        std::string back(2000, '\0');
        EXPECT_EQ(file.Read(back.data(), 2000), 2000u);
        EXPECT_EQ(back, secret + secret);
    }
    {
        // closed watches 2048-byte arrays. Leaving the inner scope destroys the file, whose grown
        // buffer must come back zeroed, with none of that size still live.
        Testing::ReleasedArrays closed(2048);
        {
            WipingMemFile file(1024);
            file.Write(secret.data(), static_cast<std::uint32_t>(secret.size()));
            file.Write(secret.data(), static_cast<std::uint32_t>(secret.size()));
        }
        EXPECT_EQ(closed.Contents(), std::vector<std::string>{zeros2048});
        EXPECT_EQ(closed.Live(), 0u);
    }
}

} // namespace
