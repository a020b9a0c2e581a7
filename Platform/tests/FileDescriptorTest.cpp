/*
 * Tests FileDescriptor ownership on real pipe descriptors. Moving hands the descriptor over and
 * leaves the source at -1. Move-assigning closes the descriptor held before. Close on an empty
 * owner still succeeds. Going out of scope closes the descriptor unless Release gave it up.
 */
#include "Platform/posix/FileDescriptor.h"

#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

using Platform::FileDescriptor;

// F_GETFD fails with -1 on a descriptor the process does not have open, and changes nothing.
bool IsOpenInProcess(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) != -1;
}

// Two ends of a pipe, owned by the test until an owner takes them.
struct Pipe
{
    // If pipe2 fails, both ends stay -1.
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    int ends[2] = {-1, -1};
};

TEST(FileDescriptorTest, MovingHandsTheDescriptorOverWithoutClosingIt)
{
    Pipe pipe;
    FileDescriptor first(pipe.ends[0]);
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.Get(), -1);
    EXPECT_EQ(second.Get(), pipe.ends[0]);
    EXPECT_TRUE(IsOpenInProcess(pipe.ends[0]));

    FileDescriptor third(pipe.ends[1]);
    third = std::move(second);
    // third held ends[1]; taking ends[0] over closes it.
    EXPECT_FALSE(IsOpenInProcess(pipe.ends[1])) << "the descriptor it held before is closed";
    EXPECT_TRUE(IsOpenInProcess(pipe.ends[0]));
    EXPECT_TRUE(third.Close());
    EXPECT_FALSE(IsOpenInProcess(pipe.ends[0]));
    EXPECT_TRUE(third.Close()) << "closing none is no error";
}

TEST(FileDescriptorTest, ClosesWhenItGoesUnlessReleased)
{
    Pipe pipe;
    {
        FileDescriptor kept(pipe.ends[0]);
        FileDescriptor closed(pipe.ends[1]);
        EXPECT_EQ(kept.Release(), pipe.ends[0]);
    }
    EXPECT_TRUE(IsOpenInProcess(pipe.ends[0]));
    EXPECT_FALSE(IsOpenInProcess(pipe.ends[1]));
    // Takes the released end so it is closed when the test ends.
    FileDescriptor owner(pipe.ends[0]);
}

} // namespace
