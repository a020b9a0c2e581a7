/*
 * Checks that a PendingFile removes the file at its path when it goes out of scope unless Keep was
 * called, and that one whose path never got a file leaves the folder as it was.
 */
#include "Platform/PendingFile.h"

#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;

TEST(PendingFileTest, TheFileGoesUnlessItIsKept)
{
    Testing::TemporaryDirectory dir;
    const fs::path path = dir.Path() / "file.new";
    {
        Platform::PendingFile pending(path.wstring());
        std::ofstream(path) << "half written";
    }
    EXPECT_FALSE(fs::exists(path));
    {
        Platform::PendingFile pending(path.wstring());
        std::ofstream(path) << "done";
        pending.Keep();
    }
    EXPECT_TRUE(fs::exists(path));
    {
        // Written elsewhere and moved away: nothing of that name is left to remove.
        Platform::PendingFile pending((dir.Path() / "moved").wstring());
    }
    // The kept file is unaffected by the later pending file's end.
    EXPECT_TRUE(fs::exists(path));
}

} // namespace
