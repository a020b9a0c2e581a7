#include "Platform/FileReplacement.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <memory>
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
class InPlaceRewriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
        {
            GTEST_SKIP() << why;
        }
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
        m_fileSystem = std::make_unique<Testing::SmallFileSystem>(m_disk, 256 * 1024);
        if (!m_fileSystem->SkipReason().empty())
        {
            GTEST_SKIP() << m_fileSystem->SkipReason();
        }
        fs::permissions(m_disk, static_cast<fs::perms>(0755));
        fs::create_directory(m_folder);
        Testing::WriteBytes(m_file, m_old);
        ASSERT_TRUE(Testing::GiveToAnotherUser(m_folder));
        ASSERT_TRUE(Testing::GiveToAnotherUser(m_file));
        fs::permissions(m_file, static_cast<fs::perms>(0600));
        fs::permissions(m_folder, static_cast<fs::perms>(0500));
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

    Testing::TemporaryDirectory m_dir;
    const fs::path m_disk = m_dir.Path() / "disk";
    const fs::path m_folder = m_disk / "user";
    const fs::path m_file = m_folder / "settings.cfg";
    const std::string m_old = "\xEF\xBB\xBF" + std::string(3000, 'o') + "\r\n";
    std::unique_ptr<Testing::SmallFileSystem> m_fileSystem;
};

// A rewrite that needs more room than the full disk has fails before it overwrites a byte;
// once there is room the same rewrite goes through, in place.
TEST_F(InPlaceRewriteTest, ARewriteThatMustGrowOnAFullDiskFailsAndLeavesTheFileAsItWas)
{
    const ino_t inode = InodeOf(m_file);
    m_fileSystem->FillUp("filler", 0);
    const std::string grown = "\xEF\xBB\xBF" + std::string(20000, 'n') + "\r\n";

    EXPECT_EQ(ReplaceAsAnotherUser(grown), CFileException::diskFull);
    EXPECT_TRUE(ReadBytes(m_file) == m_old) << ReadBytes(m_file).size() << " bytes";
    EXPECT_EQ(Testing::NamesIn(m_folder), std::vector<std::string>{"settings.cfg"});

    fs::remove(m_disk / "filler");
    EXPECT_EQ(ReplaceAsAnotherUser(grown), 0);
    EXPECT_TRUE(ReadBytes(m_file) == grown);
    EXPECT_EQ(InodeOf(m_file), inode);
}

// A rewrite that needs no more room than the file has goes through on a full disk.
TEST_F(InPlaceRewriteTest, ARewriteThatShrinksGoesThroughOnAFullDisk)
{
    m_fileSystem->FillUp("filler", 0);
    const std::string shrunk = "\xEF\xBB\xBF" + std::string(100, 's') + "\r\n";

    EXPECT_EQ(ReplaceAsAnotherUser(shrunk), 0);
    EXPECT_TRUE(ReadBytes(m_file) == shrunk);
    EXPECT_EQ(Testing::NamesIn(m_folder), std::vector<std::string>{"settings.cfg"});
}

} // namespace
