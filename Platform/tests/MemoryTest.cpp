#include "Platform/Memory.h"

#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

namespace
{

// The advice may or may not be taken; either way the memory keeps its contents and stays
// usable, whatever the alignment and size of the range.
TEST(MemoryTest, LargePageAdviceKeepsContents)
{
    for (const std::size_t size : {std::size_t{100}, std::size_t{5} * 1024 * 1024 + 123})
    {
        SCOPED_TRACE(size);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
        for (std::size_t i = 0; i < size; ++i)
        {
            buffer[i] = static_cast<unsigned char>(i * 7);
        }
        Platform::AdviseLargePages(buffer.get() + 1, size - 1);
        bool same = true;
        for (std::size_t i = 0; i < size; ++i)
        {
            same = same && buffer[i] == static_cast<unsigned char>(i * 7);
        }
        EXPECT_TRUE(same);
    }
}

} // namespace
