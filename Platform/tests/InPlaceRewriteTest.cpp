#include "Platform/FileReplacement.h"
#include "testing/AnotherUser.h"
#include "testing/AnotherUsersFolderOnASmallDisk.h"
#include "testing/FileBytes.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFileException;
using Platform::FileReplacement;
using Testing::ReadBytes;

// A file that another user may write, in a folder of theirs that they may not (0500), on a
// small file system of the test's own: the file can only be rewritten in place.
class InPlaceRewriteTest : public Testing::AnotherUsersFolderOnASmallDisk
{
protected:
    void SetUp() override
    {
        AnotherUsersFolderOnASmallDisk::SetUp();
        if (IsSkipped())
        {
            return;
        }
        Testing::WriteBytes(m_file, m_old);
        fs::permissions(m_file, static_cast<fs::perms>(0600));
        ASSERT_TRUE(GiveFolderToAnotherUser());
    }

    // Replaces the file's content as the other user: 0 when that worked, else the cause.
    int ReplaceAsAnotherUser(const std::string& content) const
    {
        return Testing::RunAsAnotherUser(
            [&]
            {
                CFileException error;
                return Platform::ReplaceFileContents(m_file.wstring(), content.data(),
                                                     content.size(), FileReplacement::kUserFileMode,
                                                     &error)
                           ? 0
                           : error.GetCause();
            });
    }

    static ino_t InodeOf(const fs::path& path)
    {
        struct stat status = {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_ino;
    }

    const fs::path m_file = m_folder / "settings.cfg";
    const std::string m_old = "\xEF\xBB\xBF" + std::string(3000, 'o') + "\r\n";
};

// A rewrite that needs more room than the full disk has fails before it overwrites a byte;
// once there is room the same rewrite goes through, in place.
TEST_F(InPlaceRewriteTest, ARewriteThatMustGrowOnAFullDiskFailsAndLeavesTheFileAsItWas)
{
    const ino_t inode = InodeOf(m_file);
    FillUp();
    const std::string grown = "\xEF\xBB\xBF" + std::string(20000, 'n') + "\r\n";

    EXPECT_EQ(ReplaceAsAnotherUser(grown), CFileException::diskFull);
    EXPECT_TRUE(ReadBytes(m_file) == m_old) << ReadBytes(m_file).size() << " bytes";
    EXPECT_EQ(Testing::NamesIn(m_folder), std::vector<std::string>{"settings.cfg"});

    MakeRoom();
    EXPECT_EQ(ReplaceAsAnotherUser(grown), 0);
    EXPECT_TRUE(ReadBytes(m_file) == grown);
    EXPECT_EQ(InodeOf(m_file), inode);
}

// A rewrite that needs no more room than the file has goes through on a full disk.
TEST_F(InPlaceRewriteTest, ARewriteThatShrinksGoesThroughOnAFullDisk)
{
    FillUp();
    const std::string shrunk = "\xEF\xBB\xBF" + std::string(100, 's') + "\r\n";

    EXPECT_EQ(ReplaceAsAnotherUser(shrunk), 0);
    EXPECT_TRUE(ReadBytes(m_file) == shrunk);
    EXPECT_EQ(Testing::NamesIn(m_folder), std::vector<std::string>{"settings.cfg"});
}

} // namespace
