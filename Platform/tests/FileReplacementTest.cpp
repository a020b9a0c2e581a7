#include "Platform/FileReplacement.h"

#include "testing/FileBytes.h"
#include "testing/ScopedUmask.h"
#include "testing/TemporaryDirectory.h"

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFile;
using Platform::CFileException;
using Platform::FileReplacement;
using Testing::ReadBytes;
using Testing::WriteBytes;

class FileReplacementTest : public ::testing::Test
{
protected:
    std::wstring Path(const std::string& name = "file.cfg") const { return m_dir.File(name); }

    // Writes `content` through a replacement of `path` and commits it.
    static bool Replace(const std::wstring& path, const std::string& content,
                        unsigned newFileMode = FileReplacement::kUserFileMode)
    {
        return Platform::ReplaceFileContents(path, content.data(), content.size(), newFileMode);
    }

    static unsigned ModeOf(const fs::path& path)
    {
        struct stat status = {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }

    // The names in the folder, to see that nothing was left behind.
    std::vector<std::string> Names() const { return Testing::NamesIn(m_dir.Path()); }

    Testing::TemporaryDirectory m_dir;
};

TEST_F(FileReplacementTest, ANewFileGetsTheModeGivenLessTheUmask)
{
    const Testing::ScopedUmask mask(022);
    struct Case
    {
        const char* name;
        unsigned newFileMode;
        unsigned expected;
    };
    for (const Case& c : {Case{"user.cfg", FileReplacement::kUserFileMode, 0644},
                          Case{"secret.dat", FileReplacement::kPrivateMode, 0600}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Replace(Path(c.name), "content", c.newFileMode));
        EXPECT_EQ(ReadBytes(Path(c.name)), "content");
        EXPECT_EQ(ModeOf(Path(c.name)), c.expected);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"secret.dat", "user.cfg"}));
}

TEST_F(FileReplacementTest, AReplacedFileKeepsItsMode)
{
    for (const unsigned mode : {0600u, 0640u, 0755u, 0444u})
    {
        SCOPED_TRACE(mode);
        WriteBytes(Path(), "old content that is longer");
        fs::permissions(Path(), static_cast<fs::perms>(mode));
        ASSERT_TRUE(Replace(Path(), "new"));
        EXPECT_EQ(ReadBytes(Path()), "new");
        EXPECT_EQ(ModeOf(Path()), mode);
    }
}

TEST_F(FileReplacementTest, AReplacedFileKeepsItsOwnerAndGroupWherePermitted)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "only a privileged process may give a file to another user";
    }
    WriteBytes(Path(), "old");
    ASSERT_EQ(::chown(fs::path(Path()).c_str(), 4321, 4322), 0);
    ASSERT_TRUE(Replace(Path(), "new"));
    struct stat status = {};
    ASSERT_EQ(::stat(fs::path(Path()).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    EXPECT_EQ(ReadBytes(Path()), "new");
}

// The link stays a link, and the file it leads to gets the new content in its own folder,
// whether the link is relative, absolute, one of a chain, or leads to a file not made yet.
TEST_F(FileReplacementTest, ALinkStaysALinkAndItsTargetIsReplaced)
{
    fs::create_directory(m_dir.Path() / "real");
    const fs::path target = m_dir.Path() / "real" / "target.cfg";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, fs::path>> links;
    };
    for (const Case& c : {
             Case{"relative", {{"link.cfg", "real/target.cfg"}}},
             Case{"absolute", {{"link.cfg", target}}},
             Case{"chain", {{"link.cfg", "second.cfg"}, {"second.cfg", "real/target.cfg"}}},
         })
    {
        SCOPED_TRACE(c.name);
        WriteBytes(target, "old");
        fs::permissions(target, static_cast<fs::perms>(0640));
        for (const auto& [name, to] : c.links)
        {
            fs::remove(m_dir.Path() / name);
            fs::create_symlink(to, m_dir.Path() / name);
        }
        ASSERT_TRUE(Replace(Path("link.cfg"), "new"));
        for (const auto& [name, to] : c.links)
        {
            EXPECT_TRUE(fs::is_symlink(m_dir.Path() / name));
            EXPECT_EQ(fs::read_symlink(m_dir.Path() / name), to);
        }
        EXPECT_EQ(ReadBytes(target), "new");
        EXPECT_EQ(ModeOf(target), 0640u);
        EXPECT_EQ(
            std::distance(fs::directory_iterator(m_dir.Path() / "real"), fs::directory_iterator()),
            1);
    }

    fs::remove(target);
    ASSERT_TRUE(Replace(Path("link.cfg"), "made", FileReplacement::kPrivateMode));
    EXPECT_TRUE(fs::is_symlink(Path("link.cfg")));
    EXPECT_EQ(ReadBytes(target), "made");
    EXPECT_EQ(ModeOf(target), 0600u);
}

TEST_F(FileReplacementTest, LinksThatLoopAreRefused)
{
    fs::create_symlink("b", m_dir.Path() / "a");
    fs::create_symlink("a", m_dir.Path() / "b");
    CFileException error;
    EXPECT_FALSE(
        Platform::ReplaceFileContents(Path("a"), "x", 1, FileReplacement::kUserFileMode, &error));
    EXPECT_EQ(error.GetCause(), CFileException::badPath);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(FileReplacementTest, AnUncommittedReplacementLeavesTheFileAndNothingElse)
{
    WriteBytes(Path(), "old");
    {
        FileReplacement replacement(Path());
        ASSERT_TRUE(replacement.Open(FileReplacement::kUserFileMode));
        replacement.File().Write("half of the n", 13);
        EXPECT_TRUE(fs::exists(Path() + FileReplacement::kNewFileSuffix));
    }
    EXPECT_EQ(ReadBytes(Path()), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, AWriteThatFailsLeavesTheOldFileWholeAndNoNewFile)
{
    WriteBytes(Path(), "old content");
    // Files may not grow beyond 4 bytes: the write of the new content fails part-way.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CFileException error;
    const bool replaced = Platform::ReplaceFileContents(Path(), "new content", 11,
                                                        FileReplacement::kUserFileMode, &error);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error.GetCause(), CFileException::diskFull);
    EXPECT_EQ(ReadBytes(Path()), "old content");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, ACommitOverANameThatNoLongerHoldsAFileFails)
{
    WriteBytes(Path(), "old");
    {
        FileReplacement replacement(Path());
        ASSERT_TRUE(replacement.Open(FileReplacement::kUserFileMode));
        replacement.File().Write("new", 3);
        fs::remove(Path());
        fs::create_directories(m_dir.Path() / "file.cfg" / "inside");
        CFileException error;
        EXPECT_FALSE(replacement.Commit(&error));
        EXPECT_EQ(error.GetCause(), CFileException::accessDenied);
    }
    EXPECT_TRUE(fs::exists(m_dir.Path() / "file.cfg" / "inside"));
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, ANewFileLeftBehindIsReplacedButOneBeingWrittenIsNot)
{
    WriteBytes(Path(), "old");
    WriteBytes(Path() + FileReplacement::kNewFileSuffix, "left behind by a writer that crashed");
    ASSERT_TRUE(Replace(Path(), "new"));
    EXPECT_EQ(ReadBytes(Path()), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
    // A file of the user's that merely looks like a new file is none of the replacement's.
    WriteBytes(Path() + L".new", "the user's own");
    ASSERT_TRUE(Replace(Path(), "newer"));
    EXPECT_EQ(ReadBytes(Path() + L".new"), "the user's own");

    FileReplacement first(Path());
    ASSERT_TRUE(first.Open(FileReplacement::kUserFileMode));
    first.File().Write("first", 5);
    FileReplacement second(Path());
    CFileException error;
    EXPECT_FALSE(second.Open(FileReplacement::kUserFileMode, &error));
    EXPECT_EQ(error.GetCause(), CFileException::sharingViolation);
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(ReadBytes(Path()), "first");
}

TEST_F(FileReplacementTest, TheNewFileCannotBeOpenedByOthersWhileItIsWritten)
{
    FileReplacement replacement(Path());
    ASSERT_TRUE(replacement.Open(FileReplacement::kUserFileMode));
    CFile other;
    CFileException error;
    EXPECT_FALSE(other.Open(Path() + FileReplacement::kNewFileSuffix,
                            CFile::modeRead | CFile::shareDenyNone, &error));
    EXPECT_EQ(error.GetCause(), CFileException::sharingViolation);
}

TEST_F(FileReplacementTest, OnlyARegularFileIsReplaced)
{
    ASSERT_EQ(::mkfifo(fs::path(Path("fifo")).c_str(), 0600), 0);
    fs::create_directory(m_dir.Path() / "folder");
    for (const char* name : {"fifo", "folder"})
    {
        SCOPED_TRACE(name);
        CFileException error;
        EXPECT_FALSE(Platform::ReplaceFileContents(Path(name), "x", 1,
                                                   FileReplacement::kUserFileMode, &error));
        EXPECT_EQ(error.GetCause(), CFileException::accessDenied);
    }
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"fifo", "folder"}));
}

TEST_F(FileReplacementTest, AMissingFolderOrANameOfNoFileIsABadPath)
{
    fs::create_directory(m_dir.Path() / "folder");
    for (const std::wstring& path : {Path("missing/file.cfg"), Path("folder/")})
    {
        CFileException error;
        EXPECT_FALSE(
            Platform::ReplaceFileContents(path, "x", 1, FileReplacement::kUserFileMode, &error));
        EXPECT_EQ(error.GetCause(), CFileException::badPath);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(m_dir.Path() / "folder"));
}

TEST_F(FileReplacementTest, CommitAsNewPlacesTheFileOnlyWhereNoneHasTheName)
{
    {
        FileReplacement replacement(Path());
        ASSERT_TRUE(replacement.Open(FileReplacement::kPrivateMode));
        replacement.File().Write("first", 5);
        EXPECT_EQ(replacement.CommitAsNew(), FileReplacement::Placement::placed);
    }
    EXPECT_EQ(ReadBytes(Path()), "first");
    EXPECT_EQ(ModeOf(Path()), 0600u);
    {
        // Another writer created the file after this one had begun.
        FileReplacement replacement(Path());
        ASSERT_TRUE(replacement.Open(FileReplacement::kPrivateMode));
        replacement.File().Write("second", 6);
        EXPECT_EQ(replacement.CommitAsNew(), FileReplacement::Placement::nameTaken);
    }
    EXPECT_EQ(ReadBytes(Path()), "first");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, TheNewFileCanBeReadBackBeforeTheCommit)
{
    FileReplacement replacement(Path());
    ASSERT_TRUE(replacement.Open(FileReplacement::kUserFileMode));
    CFile& file = replacement.File();
    file.Write("abcdef", 6);
    file.SeekToBegin();
    char bytes[3] = {};
    EXPECT_EQ(file.Read(bytes, 3), 3u);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    file.SetLength(2);
    ASSERT_TRUE(replacement.Commit());
    EXPECT_EQ(ReadBytes(Path()), "ab");
    // Committed once: nothing is left to commit.
    EXPECT_FALSE(replacement.Commit());
    EXPECT_EQ(ReadBytes(Path()), "ab");
}

} // namespace
