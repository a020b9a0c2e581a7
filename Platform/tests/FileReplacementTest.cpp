#include "Platform/FileReplacement.h"

#include "Platform/Text.h"
#include "testing/AccessList.h"
#include "testing/AnotherUser.h"
#include "testing/FileAttributes.h"
#include "testing/FileBytes.h"
#include "testing/FileSizeLimit.h"
#include "testing/FileWatch.h"
#include "testing/Processes.h"
#include "testing/ReadLease.h"
#include "testing/ScopedUmask.h"
#include "testing/SmallFileSystem.h"
#include "testing/SystemCallFaults.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFile;
using Platform::CFileException;
using Platform::FileReplacement;
using Testing::ReadBytes;
using Testing::WriteBytes;

ino_t InodeOf(const fs::path& path)
{
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
}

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

    // Makes the test's folder reachable for another user and gives them a folder in it, with
    // the file "file.cfg" holding "old" (mode 0600), both owned by them; the folder gets `mode`.
    fs::path FolderOfAnotherUser(unsigned mode) const
    {
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
        const fs::path folder = m_dir.Path() / "theirs";
        fs::create_directory(folder);
        WriteBytes(folder / "file.cfg", "old");
        for (const fs::path& path : {folder, folder / "file.cfg"})
        {
            EXPECT_TRUE(Testing::GiveToAnotherUser(path));
        }
        fs::permissions(folder / "file.cfg", static_cast<fs::perms>(0600));
        fs::permissions(folder, static_cast<fs::perms>(mode));
        return folder;
    }

    // The group that the members of a shared folder are in.
    static constexpr gid_t kSharedGroup = 4400;

    // Makes the test's folder reachable for other users and gives them the folder "shared" in
    // it, root's, of kSharedGroup, with `mode` (02775 for a folder its members share, say).
    fs::path SharedFolder(unsigned mode) const
    {
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
        const fs::path folder = m_dir.Path() / "shared";
        fs::create_directory(folder);
        EXPECT_EQ(::chown(folder.c_str(), 0, kSharedGroup), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }

    // Replaces the content of `path` with `content` as another user: 0 when that worked, else
    // the cause of the failure.
    static int ReplaceAsAnotherUser(const fs::path& path, const std::string& content)
    {
        return Testing::RunAsAnotherUser(
            [&]
            {
                CFileException error;
                return Platform::ReplaceFileContents(path.wstring(), content.data(), content.size(),
                                                     FileReplacement::kUserFileMode, &error)
                           ? 0
                           : error.GetCause();
            });
    }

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
}

// In a folder that other users may write (one a group shares, 2775, or one everyone may write,
// with the sticky bit, 1777), another user may put a link where the writer's file was. A save of
// the writer's then follows no link of theirs into a folder of the writer's own that they may not
// reach: the writer's private file there keeps its content.
TEST_F(FileReplacementTest, ALinkThatAnotherUserPutInASharedFolderLeadsNoSaveToAFileElsewhere)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kIntruder = 4321;
    fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    const fs::path own = m_dir.Path() / "own";
    fs::create_directory(own);
    const fs::path secret = own / "private.cfg";
    ASSERT_TRUE(Testing::GiveToAnotherUser(own));
    fs::permissions(own, static_cast<fs::perms>(0700));
    struct Case
    {
        const char* what;
        unsigned folderMode;
    };
    for (const Case& c : {Case{"a folder a group shares", 02775},
                          Case{"a folder everyone may write, sticky", 01777}})
    {
        SCOPED_TRACE(c.what);
        WriteBytes(secret, "the writer's private settings");
        ASSERT_TRUE(Testing::GiveToAnotherUser(secret));
        fs::permissions(secret, static_cast<fs::perms>(0600));
        const fs::path folder = SharedFolder(c.folderMode);
        const fs::path file = folder / "file.cfg";
        ASSERT_EQ(Testing::RunAsUser(kIntruder, kIntruder, {kSharedGroup},
                                     [&] { return ::symlink(secret.c_str(), file.c_str()); }),
                  0);

        Testing::RunAsUser(Testing::kAnotherUser, Testing::kAnotherGroup, {kSharedGroup},
                           [&] { return Replace(file.wstring(), "shared settings") ? 0 : 1; });
        EXPECT_EQ(ReadBytes(secret), "the writer's private settings");
        EXPECT_EQ(Testing::NamesIn(own), std::vector<std::string>{"private.cfg"});
        fs::remove_all(folder);
    }
}

// The link at the file's name may change between any two calls of a save: another user swaps a
// link of theirs with the writer's (renameat2 with RENAME_EXCHANGE) where they may move the
// writer's entries. Each link is judged and read through one handle of it, so whichever call the
// swap comes before, the save writes the file that the writer's link leads to, or is refused;
// it never writes the writer's file that the other user's link leads to.
TEST_F(FileReplacementTest, ALinkSwappedAtTheFilesNameBeforeAnyCallLeadsNoSaveElsewhere)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kIntruder = 4321;
    const fs::path shared = m_dir.Path() / "shared";
    const fs::path own = m_dir.Path() / "own";
    const fs::path secret = m_dir.Path() / "private";
    const fs::path file = shared / "file.cfg";
    const fs::path decoy = shared / "decoy.cfg";
    const auto restore = [&]
    {
        for (const fs::path& folder : {shared, own, secret})
        {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        fs::permissions(secret, static_cast<fs::perms>(0700));
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        WriteBytes(own / "settings.cfg", "old");
        WriteBytes(secret / "precious.cfg", "the writer's private settings");
        fs::create_symlink(own / "settings.cfg", file);
        fs::create_symlink(secret / "precious.cfg", decoy);
        ASSERT_EQ(::lchown(decoy.c_str(), kIntruder, kIntruder), 0);
    };
    const auto swap = [&]
    {
        ASSERT_EQ(::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE), 0);
    };

    restore();
    std::size_t calls = 0;
    {
        Testing::SystemCallFaults clean;
        clean.AlsoStatusCalls();
        ASSERT_TRUE(Replace(file.wstring(), "new"));
        calls = clean.Calls().size();
    }
    std::size_t refused = 0;
    for (std::size_t at = 1; at <= calls; ++at)
    {
        SCOPED_TRACE("swapped before call " + std::to_string(at));
        restore();
        bool saved = false;
        {
            Testing::SystemCallFaults swapped;
            swapped.AlsoStatusCalls();
            swapped.ChangeBeforeCall(at, swap);
            saved = Replace(file.wstring(), "new");
        }
        refused += saved ? 0 : 1;
        EXPECT_EQ(ReadBytes(secret / "precious.cfg"), "the writer's private settings");
        EXPECT_EQ(Testing::NamesIn(secret), std::vector<std::string>{"precious.cfg"});
        EXPECT_EQ(ReadBytes(own / "settings.cfg"), saved ? "new" : "old");
    }
    // The swaps before the link was looked at made the save refuse the other user's link.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, calls);
}

TEST_F(FileReplacementTest, ALinkToNothingIsRefusedAndNothingIsMade)
{
    fs::create_directory(m_dir.Path() / "elsewhere");
    fs::create_symlink("elsewhere/missing.cfg", m_dir.Path() / "link.cfg");
    {
        CFileException error;
        EXPECT_FALSE(Platform::ReplaceFileContents(Path("link.cfg"), "x", 1,
                                                   FileReplacement::kPrivateMode, &error));
        EXPECT_EQ(error.GetCause(), CFileException::accessDenied);
    }
    {
        FileReplacement replacement(Path("link.cfg"));
        CFileException error;
        EXPECT_FALSE(replacement.Open(FileReplacement::kPrivateMode, &error));
        EXPECT_EQ(error.GetCause(), CFileException::accessDenied);
        EXPECT_FALSE(replacement.MustRewriteInPlace());
    }
    EXPECT_TRUE(fs::is_symlink(Path("link.cfg")));
    EXPECT_TRUE(fs::is_empty(m_dir.Path() / "elsewhere"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"elsewhere", "link.cfg"}));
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
        // Nothing can reach the new file while it is written.
        EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
    }
    EXPECT_EQ(ReadBytes(Path()), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, AWriteThatFailsLeavesTheOldFileWholeAndNoNewFile)
{
    WriteBytes(Path(), "old content");
    CFileException error;
    bool replaced = true;
    {
        // Files may not grow beyond 4 bytes: the write of the new content fails part-way.
        const Testing::FileSizeLimit limit(4);
        ASSERT_TRUE(limit.IsSet());
        replaced = Platform::ReplaceFileContents(Path(), "new content", 11,
                                                 FileReplacement::kUserFileMode, &error);
    }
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

TEST_F(FileReplacementTest, NewFilesLeftBehindAreRemovedButOnesBeingWrittenAreNot)
{
    WriteBytes(Path(), "old");
    // Left by writers that ended between naming their new file and renaming it, and the one
    // name earlier versions gave every new file.
    const std::vector<std::string> leftOvers = {"file.cfg.0123456789abcdef.fenmoor-new",
                                                "file.cfg.fenmoor-new"};
    for (const std::string& leftOver : leftOvers)
    {
        WriteBytes(m_dir.Path() / leftOver, "left behind by a writer that crashed");
    }
    // Files of the user's that merely look like new files, or are another file's.
    const std::vector<std::string> others = {"file.cfg.new",
                                             "file.cfg.0123456789abcdeg.fenmoor-new",
                                             "other.cfg.0123456789abcdef.fenmoor-new"};
    for (const std::string& other : others)
    {
        WriteBytes(m_dir.Path() / other, "not a new file of file.cfg");
    }
    // One that a live writer holds.
    const std::string held = "file.cfg.fedcba9876543210.fenmoor-new";
    WriteBytes(m_dir.Path() / held, "being written");
    CFile holder;
    ASSERT_TRUE(holder.Open(Path(held), CFile::modeReadWrite | CFile::shareExclusive));

    ASSERT_TRUE(Replace(Path(), "new"));
    EXPECT_EQ(ReadBytes(Path()), "new");
    std::vector<std::string> expected = others;
    expected.push_back("file.cfg");
    expected.push_back(held);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

// Each writer fills a new file of its own: none waits for or disturbs another, and the last
// commit wins.
TEST_F(FileReplacementTest, WritersOfOneFileAtOnceEachCommitWholeAndTheLastWins)
{
    WriteBytes(Path(), "old");
    fs::permissions(Path(), static_cast<fs::perms>(0640));
    FileReplacement first(Path());
    FileReplacement second(Path());
    ASSERT_TRUE(first.Open(FileReplacement::kUserFileMode));
    ASSERT_TRUE(second.Open(FileReplacement::kUserFileMode));
    first.File().Write("first", 5);
    second.File().Write("second", 6);
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(ReadBytes(Path()), "second");
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(ReadBytes(Path()), "first");
    EXPECT_EQ(ModeOf(Path()), 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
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

TEST_F(FileReplacementTest, ANameAtTheFoldersLimitGetsANewFileThatFitsAndIsFoundAgain)
{
    // 226 bytes leave room for the random part and the suffix; 227 and 255 do not.
    for (const std::size_t size : {226u, 227u, 255u})
    {
        SCOPED_TRACE(size);
        const std::string name = Testing::NameOfBytes(size);
        ASSERT_EQ(name.size(), size);
        const fs::path file = m_dir.Path() / name;
        const std::wstring path = Platform::WidePath(file.string());
        ASSERT_TRUE(Replace(path, "first"));
        ASSERT_TRUE(Replace(path, "second"));
        EXPECT_EQ(ReadBytes(file), "second");
        EXPECT_EQ(Names(), std::vector<std::string>{name});

        // A writer that ends before its commit leaves nothing behind.
        EXPECT_EQ(Testing::ExitCodeInChild(
                      [&]
                      {
                          FileReplacement replacement(path);
                          if (!replacement.Open(FileReplacement::kUserFileMode))
                          {
                              return 1;
                          }
                          replacement.File().Write("lost", 4);
                          std::_Exit(0);
                      }),
                  0);
        EXPECT_EQ(Names(), std::vector<std::string>{name});
        // Where the file system makes no unnamed files, a writer that ends early leaves its new
        // file behind under a name that fits, and the next writer removes it.
        EXPECT_EQ(Testing::ExitCodeInChild(
                      [&]
                      {
                          FileReplacement replacement(path);
                          if (!Testing::FilterOutUnnamedFiles() ||
                              !replacement.Open(FileReplacement::kUserFileMode))
                          {
                              return 1;
                          }
                          replacement.File().Write("lost", 4);
                          std::_Exit(0);
                      }),
                  0);
        const std::vector<std::string> leftOvers = Testing::NewFilesIn(m_dir.Path());
        ASSERT_EQ(leftOvers.size(), 1u);
        EXPECT_LE(leftOvers[0].size(), 255u);
        EXPECT_EQ(leftOvers[0].compare(0, name.size(), name) == 0, size == 226u) << leftOvers[0];
        ASSERT_TRUE(Replace(path, "third"));
        EXPECT_EQ(ReadBytes(file), "third");
        EXPECT_EQ(Names(), std::vector<std::string>{name});
        // Two long names that differ only where the new file's name is cut get new files of
        // their own, written at the same time.
        std::string other = name;
        other[size - 5] = 'b';
        const std::wstring otherPath = Platform::WidePath((m_dir.Path() / other).string());
        FileReplacement first(path);
        FileReplacement second(otherPath);
        ASSERT_TRUE(first.Open(FileReplacement::kPrivateMode));
        ASSERT_TRUE(second.Open(FileReplacement::kPrivateMode));
        first.File().Write("fourth", 6);
        second.File().Write("other", 5);
        EXPECT_TRUE(first.Commit());
        EXPECT_EQ(second.CommitAsNew(), FileReplacement::Placement::placed);
        EXPECT_EQ(ReadBytes(file), "fourth");
        EXPECT_EQ(ReadBytes(m_dir.Path() / other), "other");
        fs::remove(file);
        fs::remove(m_dir.Path() / other);
        EXPECT_TRUE(Names().empty());
    }
}

TEST_F(FileReplacementTest, CommitAsNewWorksWhereASandboxRefusesTheRenameWithoutReplacing)
{
    for (const int error : {EINVAL, ENOSYS, EPERM, EACCES, EOPNOTSUPP})
    {
        SCOPED_TRACE(error);
        const std::wstring path = Path();
        const int exitCode = Testing::ExitCodeInChild(
            [&]
            {
                if (!Testing::FilterOutRenameat2(error))
                {
                    return 2;
                }
                const auto commitAsNew = [&](const char* content)
                {
                    FileReplacement replacement(path);
                    if (!replacement.Open(FileReplacement::kPrivateMode))
                    {
                        return FileReplacement::Placement::failed;
                    }
                    replacement.File().Write(content, 1);
                    return replacement.CommitAsNew();
                };
                return commitAsNew("a") == FileReplacement::Placement::placed &&
                               commitAsNew("b") == FileReplacement::Placement::nameTaken
                           ? 0
                           : 1;
            });
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(ReadBytes(Path()), "a");
        EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
        fs::remove(Path());
    }
}

TEST_F(FileReplacementTest, ALeftOverThatIsASecondNameOfTheFileLosesOnlyThatName)
{
    WriteBytes(Path(), "old");
    const fs::path leftOver = Path() + FileReplacement::kNewFileSuffix;
    ASSERT_EQ(::link(fs::path(Path()).c_str(), leftOver.c_str()), 0);
    // Held open for writing as the security library holds its store while it saves it.
    CFile held;
    ASSERT_TRUE(held.Open(Path(), CFile::modeWrite | CFile::shareDenyNone));
    ASSERT_TRUE(Replace(Path(), "new"));
    EXPECT_EQ(ReadBytes(Path()), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, AFolderThatCannotBeListedStillGetsTheWholeFileReplaced)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    // Written and entered, not read: the folder cannot be opened to be synced.
    const fs::path folder = FolderOfAnotherUser(0300);
    const ino_t before = InodeOf(folder / "file.cfg");
    EXPECT_EQ(ReplaceAsAnotherUser(folder / "file.cfg", "new"), 0);
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "new");
    EXPECT_NE(InodeOf(folder / "file.cfg"), before);
    EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
}

TEST_F(FileReplacementTest, AFileThatMayNotBeWrittenStaysAsItIs)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    // A folder that would take the new file, and one that would not.
    for (const unsigned folderMode : {0700u, 0500u})
    {
        SCOPED_TRACE(folderMode);
        const fs::path folder = FolderOfAnotherUser(0700);
        fs::permissions(folder / "file.cfg", static_cast<fs::perms>(0444));
        fs::permissions(folder, static_cast<fs::perms>(folderMode));
        const ino_t before = InodeOf(folder / "file.cfg");
        EXPECT_EQ(ReplaceAsAnotherUser(folder / "file.cfg", "new"), CFileException::accessDenied);
        EXPECT_EQ(ReadBytes(folder / "file.cfg"), "old");
        EXPECT_EQ(InodeOf(folder / "file.cfg"), before);
        EXPECT_EQ(ModeOf(folder / "file.cfg"), 0444u);
        EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
        fs::permissions(folder, static_cast<fs::perms>(0700));
        fs::remove_all(folder);
    }
}

TEST_F(FileReplacementTest, AFileThatMayBeWrittenInAFolderThatMayNotIsRewrittenInPlace)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    const fs::path folder = FolderOfAnotherUser(0500);
    WriteBytes(folder / "file.cfg", "a longer old content");
    const ino_t before = InodeOf(folder / "file.cfg");
    EXPECT_EQ(ReplaceAsAnotherUser(folder / "file.cfg", "new"), 0);
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "new");
    EXPECT_EQ(InodeOf(folder / "file.cfg"), before);
    EXPECT_EQ(ModeOf(folder / "file.cfg"), 0600u);
    // Nothing to rewrite: a file is never made so.
    EXPECT_EQ(ReplaceAsAnotherUser(folder / "missing.cfg", "new"), CFileException::accessDenied);
    EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
}

// A rewrite in place under a sandbox that refuses to cut files (ftruncate answered with EPERM,
// or ENOSYS): whatever the rewrite can or cannot do, the file holds its old content or the new
// one whole afterwards, and the result says which.
TEST_F(FileReplacementTest, ARewriteInPlaceThatCannotCutTheFileLeavesItOldOrNewWhole)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    const std::string before = "old content";
    const std::string after = "a longer new content";
    for (const int error : {EPERM, ENOSYS})
    {
        SCOPED_TRACE(error);
        const fs::path folder = FolderOfAnotherUser(0700);
        WriteBytes(folder / "file.cfg", before);
        fs::permissions(folder, static_cast<fs::perms>(0500));
        const std::wstring path = (folder / "file.cfg").wstring();
        const int exitCode = Testing::RunAsAnotherUser(
            [&]
            {
                if (!Testing::FailSystemCall(SYS_ftruncate, error))
                {
                    return 2;
                }
                return Replace(path, after) ? 0 : 1;
            });
        ASSERT_TRUE(exitCode == 0 || exitCode == 1) << exitCode;
        EXPECT_EQ(ReadBytes(folder / "file.cfg"), exitCode == 0 ? after : before);
        fs::permissions(folder, static_cast<fs::perms>(0700));
        fs::remove_all(folder);
    }
}

// A file that the writer may write but not give away (it belongs to another user) keeps its
// owner, group and links: it is rewritten where it is.
TEST_F(FileReplacementTest, AFileThatCannotBeGivenItsOwnerIsRewrittenInPlace)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    const fs::path folder = FolderOfAnotherUser(0700);
    // Theirs to write, the administrator's to own.
    ASSERT_EQ(::chown((folder / "file.cfg").c_str(), 0, 0), 0);
    fs::permissions(folder / "file.cfg", static_cast<fs::perms>(0666));
    ASSERT_EQ(::link((folder / "file.cfg").c_str(), (m_dir.Path() / "second.cfg").c_str()), 0);
    const ino_t before = InodeOf(folder / "file.cfg");
    EXPECT_EQ(ReplaceAsAnotherUser(folder / "file.cfg", "new"), 0);
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "new");
    EXPECT_EQ(ReadBytes(m_dir.Path() / "second.cfg"), "new");
    EXPECT_EQ(InodeOf(folder / "file.cfg"), before);
    struct stat status = {};
    ASSERT_EQ(::stat((folder / "file.cfg").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 0u);
    EXPECT_EQ(ModeOf(folder / "file.cfg"), 0666u);
    EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
}

// A sandbox that refuses a call a save can do without changes nothing: the writability test
// faccessat2 (answered with EPERM by older container runtimes, or ENOSYS), which a save does
// not need as it opens the file for writing; hard links, without which the new file's content
// goes into a new file made under a name of its own, to be renamed as before.
TEST_F(FileReplacementTest, ASandboxThatRefusesACallASaveCanDoWithoutChangesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<long> calls;
        int error;
    };
    for (const Case& c :
         {Case{"faccessat2", {SYS_faccessat2}, EPERM}, Case{"faccessat2", {SYS_faccessat2}, ENOSYS},
          Case{"links", {SYS_linkat, SYS_link}, EPERM},
          Case{"links", {SYS_linkat, SYS_link}, ENOSYS},
          // A security module refuses links with EACCES.
          Case{"links", {SYS_linkat, SYS_link}, EACCES},
          Case{"links", {SYS_linkat, SYS_link}, EOPNOTSUPP},
          // Links refused, and the rename that does not replace too: a copy into a named file
          // goes in place with a plain rename.
          Case{"links and renameat2", {SYS_linkat, SYS_link, SYS_renameat2}, EACCES},
          Case{"fallocate", {SYS_fallocate}, EACCES}})
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.error));
        WriteBytes(Path(), "old");
        fs::permissions(Path(), static_cast<fs::perms>(0640));
        const std::wstring path = Path();
        EXPECT_EQ(Testing::ExitCodeInChild(
                      [&]
                      {
                          for (const long call : c.calls)
                          {
                              if (!Testing::FailSystemCall(call, c.error))
                              {
                                  return 2;
                              }
                          }
                          return Replace(path, "new") ? 0 : 1;
                      }),
                  0);
        EXPECT_EQ(ReadBytes(Path()), "new");
        EXPECT_EQ(ModeOf(Path()), 0640u);
        EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
    }
}

// A writer of a file that its owner may write but not read (0200), ended between giving its new
// file a name and the rename, leaves that new file with the file's bits; the owner's next save
// removes it, as it removes every new file that no live writer holds.
TEST_F(FileReplacementTest, ANewFileLeftBehindWithoutReadPermissionIsRemovedByTheNextSave)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    const fs::path folder = FolderOfAnotherUser(0700);
    fs::permissions(folder / "file.cfg", static_cast<fs::perms>(0200));
    const std::wstring path = (folder / "file.cfg").wstring();
    // Ended right before its rename: what a kill or a power cut at that moment leaves.
    Testing::RunAsAnotherUser(
        [&]
        {
            if (!Testing::EndAtSystemCalls({SYS_rename, SYS_renameat, SYS_renameat2}))
            {
                return 2;
            }
            Replace(path, "cut off");
            return 1;
        });
    ASSERT_EQ(Testing::NamesIn(folder).size(), 2u) << "no new file was left behind";

    EXPECT_EQ(ReplaceAsAnotherUser(folder / "file.cfg", "new"), 0);
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "new");
    EXPECT_EQ(ModeOf(folder / "file.cfg"), 0200u);
    EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
}

// Another process holds a read lease on the file (as a file server does for the clients it
// caches the file for): a rename never waits for it, so the save goes through as before.
TEST_F(FileReplacementTest, AFileHeldWithAReadLeaseIsStillReplaced)
{
    WriteBytes(Path(), "old");
    const Testing::ReadLease lease{fs::path(Path())};
    ASSERT_TRUE(lease.Held()) << "no lease could be taken";
    CFileException error;
    EXPECT_TRUE(
        Platform::ReplaceFileContents(Path(), "new", 3, FileReplacement::kUserFileMode, &error))
        << "cause " << error.GetCause();
    EXPECT_EQ(ReadBytes(Path()), "new");
}

// A set-group-id bit that the writer may not hold (the file's group is not one of theirs) is
// left out of a save, as any write of the file by them drops it (in place too); the save goes
// through, with the rest of the bits and the group. The group may write the folder: under the
// umask 002 the writer's new files give it what the file gives it, so nothing is narrowed.
TEST_F(FileReplacementTest, ASetGroupIdBitTheWriterMayNotHoldIsLeftOutAndTheRestKept)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr gid_t kForeignGroup = 4322;
    const fs::path folder = FolderOfAnotherUser(0700);
    for (const fs::path& path : {folder, folder / "file.cfg"})
    {
        ASSERT_EQ(::chown(path.c_str(), Testing::kAnotherUser, kForeignGroup), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    ASSERT_EQ(::chmod((folder / "file.cfg").c_str(), 02660), 0);
    const Testing::ScopedUmask mask(002);

    EXPECT_EQ(ReplaceAsAnotherUser(folder / "file.cfg", "new"), 0);
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "new");
    EXPECT_EQ(ModeOf(folder / "file.cfg"), 0660u);
    struct stat status = {};
    ASSERT_EQ(::stat((folder / "file.cfg").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, Testing::kAnotherUser);
    EXPECT_EQ(status.st_gid, kForeignGroup);
}

// A file of the writer's own whose group is not one of theirs (a "chown user file" leaves it
// with root's group) cannot give the new content its group. It is replaced whole all the same,
// with the group of the writer's new files, which gets only what the old file gave everyone:
// nobody gains access, and no reader sees it half written.
TEST_F(FileReplacementTest, AFileWhoseGroupCannotBeKeptIsReplacedWholeAndGivesThatGroupNoMore)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr gid_t kForeignGroup = 4322;
    struct Case
    {
        unsigned before;
        unsigned after;
    };
    for (const Case& c : {Case{0644, 0644}, Case{0640, 0600}, Case{0664, 0644}, Case{0660, 0600},
                          Case{0604, 0600}, Case{02640, 0600}})
    {
        SCOPED_TRACE(std::to_string(c.before));
        const fs::path folder = FolderOfAnotherUser(0700);
        const fs::path file = folder / "file.cfg";
        ASSERT_EQ(::chown(file.c_str(), Testing::kAnotherUser, kForeignGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        const ino_t before = InodeOf(file);

        EXPECT_EQ(ReplaceAsAnotherUser(file, "new"), 0);
        EXPECT_EQ(ReadBytes(file), "new");
        EXPECT_NE(InodeOf(file), before);
        struct stat status = {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, Testing::kAnotherUser);
        EXPECT_EQ(status.st_gid, Testing::kAnotherGroup);
        EXPECT_EQ(status.st_mode & 07777, c.after);
        EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
        fs::remove_all(folder);
    }
}

// In a rootless container (a user namespace that maps only the user's own ids) a file's group
// or owner that the namespace does not map shows as 65534, and a change of owner or group to it
// is refused with EINVAL. A save goes through all the same: a file of the user's own is replaced
// whole with the user's group, one of another owner is rewritten in place, keeping both ids.
TEST_F(FileReplacementTest, IdsThatAUserNamespaceDoesNotMapFailNoSave)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "only a privileged test can give files ids that a namespace does not map";
    }
    constexpr uid_t kUnmappedUser = 4321;
    constexpr gid_t kUnmappedGroup = 4322;
    struct Case
    {
        const char* what;
        uid_t owner;
        unsigned mode;
        bool replaced;
        gid_t groupAfter;
        unsigned modeAfter;
    };
    for (const Case& c :
         {Case{"the user's own file", 0, 0640, true, 0, 0600},
          Case{"another owner's file", kUnmappedUser, 0666, false, kUnmappedGroup, 0666}})
    {
        SCOPED_TRACE(c.what);
        WriteBytes(Path(), "old content");
        ASSERT_EQ(::chown(fs::path(Path()).c_str(), c.owner, kUnmappedGroup), 0);
        ASSERT_EQ(::chmod(fs::path(Path()).c_str(), c.mode), 0);
        const ino_t before = InodeOf(Path());
        const std::wstring path = Path();
        const int exitCode = Testing::ExitCodeInChild(
            [&]
            {
                if (!Testing::EnterUserNamespaceOfItsOwn())
                {
                    return 2;
                }
                return Replace(path, "new") ? 0 : 1;
            });
        if (exitCode == 2)
        {
            GTEST_SKIP() << "no user namespace can be made here";
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(ReadBytes(Path()), "new");
        EXPECT_EQ(InodeOf(Path()) != before, c.replaced);
        struct stat status = {};
        ASSERT_EQ(::stat(fs::path(Path()).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.owner);
        EXPECT_EQ(status.st_gid, c.groupAfter);
        EXPECT_EQ(status.st_mode & 07777, c.modeAfter);
        EXPECT_EQ(Names(), std::vector<std::string>{"file.cfg"});
    }
}

// In a folder that the members of a group share (2775), a writer's new file that another member
// may read is still its own: another member's save of the same file leaves it alone while its
// writer lives, and removes it once the writer has ended without its commit.
TEST_F(FileReplacementTest, AnotherUsersLiveNewFileInASharedFolderIsLeftToItsWriter)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kMember = 4321;
    const fs::path folder = SharedFolder(02775);
    const std::wstring path = (folder / "file.cfg").wstring();
    const Testing::ScopedUmask mask(022);

    // The writer makes its new file under a name from the start (no unnamed files here), with
    // the mode of a new user file, 0644: the other member may read it.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const auto writer = [&](bool commits)
    {
        return Testing::StartInChild(
            [&]
            {
                if (!Testing::BecomeUser(Testing::kAnotherUser, Testing::kAnotherGroup,
                                         {kSharedGroup}) ||
                    !Testing::FilterOutUnnamedFiles())
                {
                    return 2;
                }
                FileReplacement replacement(path);
                if (!replacement.Open(FileReplacement::kUserFileMode))
                {
                    return 3;
                }
                replacement.File().Write("the writer's", 12);
                char signal = 1;
                if (::write(ready[1], &signal, 1) != 1 || ::read(go[0], &signal, 1) != 1)
                {
                    return 4;
                }
                if (!commits)
                {
                    // Ended between naming its new file and the commit.
                    ::_exit(9);
                }
                return replacement.Commit() ? 0 : 1;
            });
    };
    const auto memberSaves = [&]
    {
        return Testing::RunAsUser(kMember, kMember, {kSharedGroup},
                                  [&] { return Replace(path, "the member's") ? 0 : 1; });
    };
    const auto waitReady = [&]
    {
        char signal = 0;
        return ::read(ready[0], &signal, 1) == 1;
    };
    const auto letGo = [&]
    {
        const char signal = 1;
        return ::write(go[1], &signal, 1) == 1;
    };

    const pid_t live = writer(true);
    ASSERT_TRUE(waitReady());
    ASSERT_EQ(Testing::NamesIn(folder).size(), 1u) << "the writer's new file has no name";
    EXPECT_EQ(memberSaves(), 0);
    ASSERT_TRUE(letGo());
    EXPECT_EQ(Testing::ExitCodeOf(live), 0) << "the writer's commit failed";
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "the writer's");
    EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});

    fs::remove(folder / "file.cfg");
    const pid_t ended = writer(false);
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(letGo());
    EXPECT_EQ(Testing::ExitCodeOf(ended), 9);
    ASSERT_EQ(Testing::NamesIn(folder).size(), 1u) << "the ended writer left no new file";
    EXPECT_EQ(memberSaves(), 0);
    EXPECT_EQ(ReadBytes(folder / "file.cfg"), "the member's");
    EXPECT_EQ(Testing::NamesIn(folder), std::vector<std::string>{"file.cfg"});
    for (const int end : {ready[0], ready[1], go[0], go[1]})
    {
        ::close(end);
    }
}

// A file of the administrator's in a group-shared folder (3775) of theirs, which the members may
// write and where only a file's owner may move it, is rewritten in place by a member who saves it
// (its bits give nobody more than the member's new files, under the umask 002, would get: it
// keeps them). Anyone who may read the file may also
// lock it for reading, as a backup or an indexer does with an ordinary whole-file read lock. Such a
// lock covers the lock that keeps two rewrites of one file apart, which no lock of a reader can be
// kept from: while it is held, a rewrite in place fails and leaves the file as it was; once it is
// gone, the save goes through.
TEST_F(FileReplacementTest, AReadersLockLeavesARewriteInPlaceUndoneAndTheFileWhole)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kMember = 4322;
    constexpr uid_t kReader = 4323;
    const fs::path folder = SharedFolder(03775);
    const fs::path file = folder / "file.cfg";
    const Testing::ScopedUmask mask(002);
    struct Case
    {
        const char* what;
        int command;
    };
    for (const Case& c :
         {Case{"a lock of the process", F_SETLK}, Case{"a lock of the open file", F_OFD_SETLK}})
    {
        SCOPED_TRACE(c.what);
        WriteBytes(file, "old");
        ASSERT_EQ(::chown(file.c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        int held[2];
        int release[2];
        ASSERT_EQ(::pipe(held), 0);
        ASSERT_EQ(::pipe(release), 0);
        // A user of no group of the folder's, who may read the file as everyone may.
        const pid_t reader = Testing::StartInChild(
            [&]
            {
                if (!Testing::BecomeUser(kReader, kReader, {}))
                {
                    return 2;
                }
                const int handle = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                struct flock lock = {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                char signal = 1;
                if (handle < 0 || ::fcntl(handle, c.command, &lock) != 0 ||
                    ::write(held[1], &signal, 1) != 1 || ::read(release[0], &signal, 1) != 1)
                {
                    return 3;
                }
                return 0;
            });
        // The child's ends: a reader that ends early is seen at once.
        ::close(held[1]);
        ::close(release[0]);
        char signal = 0;
        const bool locked = ::read(held[0], &signal, 1) == 1;
        if (!locked)
        {
            ::close(held[0]);
            ::close(release[1]);
        }
        ASSERT_TRUE(locked) << "the reader could not lock the file";

        const auto memberSaves = [&]
        {
            return Testing::RunAsUser(kMember, kMember, {kSharedGroup},
                                      [&] { return Replace(file.wstring(), "new") ? 0 : 1; });
        };
        EXPECT_EQ(memberSaves(), 1);
        EXPECT_EQ(ReadBytes(file), "old");
        ASSERT_EQ(::write(release[1], &signal, 1), 1);
        EXPECT_EQ(Testing::ExitCodeOf(reader), 0);
        EXPECT_EQ(memberSaves(), 0);
        EXPECT_EQ(ReadBytes(file), "new");
        ::close(held[0]);
        ::close(release[1]);
    }
}

// Where links are refused, a commit copies the new content into a new file made under a name
// of its own. A copy that fails part-way leaves that file holding part of the content: no later
// commit of the same replacement puts it in place.
TEST_F(FileReplacementTest, AReplacementWhoseCommitFailedNeverCommits)
{
    WriteBytes(Path(), "old");
    const std::wstring path = Path();
    const std::string content(200000, 'n');
    const int exitCode = Testing::ExitCodeInChild(
        [&]
        {
            if (!Testing::FailSystemCall(SYS_linkat, EPERM) ||
                !Testing::FailSystemCall(SYS_link, EPERM))
            {
                return 2;
            }
            FileReplacement replacement(path);
            if (!replacement.Open(FileReplacement::kUserFileMode))
            {
                return 3;
            }
            replacement.File().Write(content.data(), static_cast<std::uint32_t>(content.size()));
            {
                // The commit's copy writes in pieces: its second write fails, as on a full disk.
                std::size_t failing = 0;
                {
                    FileReplacement probe(Path("probe.cfg"));
                    Testing::SystemCallFaults calls;
                    if (!probe.Open(FileReplacement::kUserFileMode))
                    {
                        return 4;
                    }
                    probe.File().Write(content.data(), static_cast<std::uint32_t>(content.size()));
                    const std::size_t before = calls.Calls().size();
                    probe.Commit();
                    std::size_t writes = 0;
                    for (std::size_t call = before; call < calls.Calls().size(); ++call)
                    {
                        if (calls.Calls()[call].name == "write" && ++writes == 2)
                        {
                            failing = call + 1 - before;
                        }
                    }
                }
                if (failing == 0)
                {
                    return 5;
                }
                Testing::SystemCallFaults faults(failing, ENOSPC);
                if (replacement.Commit() || !faults.Injected())
                {
                    return 6;
                }
            }
            return replacement.Commit() ? 1 : 0;
        });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadBytes(Path()), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"file.cfg", "probe.cfg"}));
}

// A thread that has a table of descriptors of its own (unshare(CLONE_FILES)) saves like any
// other: what takes the file's place is the new file it wrote, whatever the process's other
// table holds under the same descriptor number.
TEST_F(FileReplacementTest, AThreadWithADescriptorTableOfItsOwnPutsInPlaceTheFileItWrote)
{
    WriteBytes(Path(), "old");
    WriteBytes(Path("other.dat"), "another file of the process");
    const std::wstring path = Path();
    const std::string other = fs::path(Path("other.dat")).string();
    EXPECT_EQ(Testing::ExitCodeInChild(
                  [&]
                  {
                      // The three lowest free descriptors, which the save takes in its own table
                      // for the folder, the file and the new file; in the process's table the
                      // last one holds another file.
                      const int taken[] = {::open("/dev/null", O_RDONLY | O_CLOEXEC),
                                           ::open("/dev/null", O_RDONLY | O_CLOEXEC),
                                           ::open(other.c_str(), O_RDONLY | O_CLOEXEC)};
                      int result = 2;
                      std::thread saver(
                          [&]
                          {
                              if (::unshare(CLONE_FILES) != 0)
                              {
                                  return;
                              }
                              for (const int descriptor : taken)
                              {
                                  ::close(descriptor);
                              }
                              result = Replace(path, "new") ? 0 : 1;
                          });
                      saver.join();
                      return result;
                  }),
              0);
    EXPECT_EQ(ReadBytes(Path()), "new");
    EXPECT_EQ(ReadBytes(Path("other.dat")), "another file of the process");
}

// Where a sandbox refuses hard links, a save needs no more room on the disk than where it
// allows them: room for the new content beside the old one is enough, as it is for a save that
// renames a new file made under a name of its own.
TEST_F(FileReplacementTest, ASaveWhereLinksAreRefusedNeedsNoMoreRoomThanOneNewContent)
{
    const fs::path disk = m_dir.Path() / "disk";
    Testing::SmallFileSystem fileSystem(disk, 256 * 1024);
    if (!fileSystem.SkipReason().empty())
    {
        GTEST_SKIP() << fileSystem.SkipReason();
    }
    const fs::path file = disk / "file.cfg";
    const std::string old(40 * 1024, 'o');
    const std::string grown(80 * 1024, 'n');
    WriteBytes(file, old);
    fileSystem.FillUp("filler", 120 * 1024);
    for (const bool linksRefused : {false, true})
    {
        SCOPED_TRACE(linksRefused ? "links refused" : "links allowed");
        WriteBytes(file, old);
        EXPECT_EQ(Testing::ExitCodeInChild(
                      [&]
                      {
                          if (linksRefused && !(Testing::FailSystemCall(SYS_linkat, EPERM) &&
                                                Testing::FailSystemCall(SYS_link, EPERM)))
                          {
                              return 2;
                          }
                          return Replace(file.wstring(), grown) ? 0 : 1;
                      }),
                  0);
        EXPECT_TRUE(ReadBytes(file) == grown) << ReadBytes(file).size() << " bytes";
        EXPECT_EQ(Testing::NamesIn(disk), (std::vector<std::string>{"file.cfg", "filler"}));
    }
}

// Run as another user, whom the permission bits bind: a file of theirs that they may write, in a
// folder that they may not, is writable; what they may not write, anything but a regular file,
// a file behind a link that a save does not follow, and a file of yet another user's in a folder
// that others may write, is not. The question changes nothing.
TEST(MayWriteFileTest, TellsWhetherASaveWouldWriteTheFile)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    namespace fs = std::filesystem;
    Testing::TemporaryDirectory dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path theirs = dir.Path() / "theirs";
    fs::create_directory(theirs);
    WriteBytes(theirs / "writable.cfg", "content");
    WriteBytes(theirs / "read-only.cfg", "content");
    WriteBytes(dir.Path() / "root's.cfg", "content");
    fs::create_symlink(theirs / "writable.cfg", theirs / "link.cfg");
    fs::create_directory(theirs / "folder.cfg");
    ASSERT_EQ(::mkfifo((theirs / "pipe.cfg").c_str(), 0666), 0);
    for (const char* name : {"", "writable.cfg", "read-only.cfg", "folder.cfg", "pipe.cfg"})
    {
        ASSERT_TRUE(Testing::GiveToAnotherUser(theirs / name)) << name;
    }
    fs::permissions(theirs / "writable.cfg", static_cast<fs::perms>(0600));
    fs::permissions(theirs / "read-only.cfg", static_cast<fs::perms>(0444));
    fs::permissions(dir.Path() / "root's.cfg", static_cast<fs::perms>(0644));
    fs::permissions(theirs, static_cast<fs::perms>(0500));

    // A link that yet another user put in a folder that others may write, which a save does
    // not follow.
    const fs::path shared = dir.Path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, static_cast<fs::perms>(01777));
    fs::create_symlink(theirs / "writable.cfg", shared / "planted.cfg");
    ASSERT_EQ(::lchown((shared / "planted.cfg").c_str(), 4321, 4321), 0);
    // A file there of yet another user's, which everyone may write but no save does.
    WriteBytes(shared / "another's.cfg", "content");
    ASSERT_EQ(::chown((shared / "another's.cfg").c_str(), 4321, 4321), 0);
    fs::permissions(shared / "another's.cfg", static_cast<fs::perms>(0666));

    const std::pair<fs::path, bool> cases[] = {
        {theirs / "writable.cfg", true},   {theirs / "link.cfg", true},
        {theirs / "read-only.cfg", false}, {dir.Path() / "root's.cfg", false},
        {theirs / "missing.cfg", false},   {theirs / "folder.cfg", false},
        {theirs / "pipe.cfg", false},      {shared / "planted.cfg", false},
        {shared / "another's.cfg", false},
    };
    // Asked of the system, or, where a sandbox refuses the question (faccessat2 answered with
    // EPERM by older container runtimes), of the permission bits; where the kernel lacks that
    // call, the C library asks with the older one.
    for (const int refusal : {0, EPERM, ENOSYS})
    {
        SCOPED_TRACE(refusal == 0 ? "asked" : strerrorname_np(refusal));
        for (const auto& [path, writable] : cases)
        {
            EXPECT_EQ(Testing::RunAsAnotherUser(
                          [&]
                          {
                              if (refusal != 0 && !Testing::FilterOutFaccessat2(refusal))
                              {
                                  return 2;
                              }
                              return Platform::MayWriteFile(path.wstring(),
                                                            FileReplacement::kUserFileMode)
                                         ? 1
                                         : 0;
                          }),
                      writable ? 1 : 0)
                << path;
        }
    }
    EXPECT_EQ(ReadBytes(theirs / "writable.cfg"), "content");
    fs::permissions(theirs, static_cast<fs::perms>(0700));
}

// The question agrees with a save where the system keeps a file from writes that its permission
// bits allow: a file that an administrator locked immutable or append-only, which no save may
// open from its start or rename over, the administrator's own included; and a file whose owner
// or group the user namespace of a rootless container does not map, which the container's root
// may write only as its permission bits let it. Asked of the system, and of the attributes and
// the permission bits where a sandbox refuses the question (faccessat2 answered with EPERM).
TEST(MayWriteFileTest, AgreesWithASaveWhereTheSystemKeepsAFileFromWrites)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    struct Case
    {
        const char* name;
        // The attribute set on the file; 0 for none: the file then has the group kAnotherGroup
        // (and the owner kAnotherUser where `ownerMapped` is false), and the save runs in a user
        // namespace that maps only the process's own user and group.
        int flag;
        bool ownerMapped;
        unsigned mode;
        bool writable;
    };
    const Case cases[] = {
        {"immutable", FS_IMMUTABLE_FL, true, 0666, false},
        {"append-only", FS_APPEND_FL, true, 0666, false},
        {"an owner the namespace does not map, 0644", 0, false, 0644, false},
        {"an owner the namespace does not map, 0666", 0, false, 0666, true},
        {"a group the namespace does not map, 0464", 0, true, 0464, false},
        {"a group the namespace does not map, 0664", 0, true, 0664, true},
    };
    Testing::TemporaryDirectory dir;
    const fs::path path = dir.Path() / "file.cfg";
    for (const int refusal : {0, EPERM})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (refusal == 0 ? "" : ", the question refused"));
            WriteBytes(path, "content");
            fs::permissions(path, static_cast<fs::perms>(c.mode));
            const bool prepared =
                c.flag != 0
                    ? Testing::SetFileFlag(path, c.flag, true)
                    : ::chown(path.c_str(), c.ownerMapped ? ::geteuid() : Testing::kAnotherUser,
                              Testing::kAnotherGroup) == 0;
            if (!prepared)
            {
                GTEST_SKIP() << "the file cannot be locked or given away here";
            }
            // Bit 0: the question's answer; bit 1: whether the save wrote; 4 when the child
            // could not be set up.
            const int result = Testing::ExitCodeInChild(
                [&]
                {
                    if ((c.flag == 0 && !Testing::EnterUserNamespaceOfItsOwn()) ||
                        (refusal != 0 && !Testing::FilterOutFaccessat2(refusal)))
                    {
                        return 4;
                    }
                    const bool writable =
                        Platform::MayWriteFile(path.wstring(), FileReplacement::kUserFileMode);
                    const bool saved = Platform::ReplaceFileContents(
                        path.wstring(), "saved", 5, FileReplacement::kUserFileMode);
                    return (writable ? 1 : 0) | (saved ? 2 : 0);
                });
            if (c.flag != 0)
            {
                EXPECT_TRUE(Testing::SetFileFlag(path, c.flag, false));
            }
            EXPECT_EQ(result, c.writable ? 3 : 0);
            EXPECT_EQ(ReadBytes(path), c.writable ? "saved" : "content");
            fs::remove(path);
        }
    }
}

// A call of the question that a signal interrupts (EINTR, as network and user-space file systems
// answer) is made again: whichever of its calls is interrupted, the answer is the same. A test
// of the system that a sandbox refuses or the kernel lacks gives way to the permission bits,
// which agree with the system but where an access control list gives the user more.
TEST(MayWriteFileTest, AnswersTheSameWhicheverCallIsInterruptedOrItsTestRefused)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    namespace fs = std::filesystem;
    Testing::TemporaryDirectory dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path theirs = dir.Path() / "theirs";
    fs::create_directory(theirs);
    for (const char* name : {"writable.cfg", "read-only.cfg", "listed.cfg"})
    {
        WriteBytes(theirs / name, "content");
    }
    fs::create_symlink("writable.cfg", theirs / "link.cfg");
    for (const char* name : {"", "writable.cfg", "read-only.cfg"})
    {
        ASSERT_TRUE(Testing::GiveToAnotherUser(theirs / name)) << name;
    }
    ASSERT_EQ(
        ::lchown((theirs / "link.cfg").c_str(), Testing::kAnotherUser, Testing::kAnotherGroup), 0);
    fs::permissions(theirs / "writable.cfg", static_cast<fs::perms>(0600));
    fs::permissions(theirs / "read-only.cfg", static_cast<fs::perms>(0400));
    // Yet another user's file, which its access control list lets the user write.
    ASSERT_EQ(::chown((theirs / "listed.cfg").c_str(), 4321, 4321), 0);
    ASSERT_TRUE(Testing::AccessList()
                    .Add(Testing::AccessList::kOwner, 6)
                    .Add(Testing::AccessList::kUser, 6, Testing::kAnotherUser)
                    .Add(Testing::AccessList::kOwningGroup, 0)
                    .Add(Testing::AccessList::kMask, 6)
                    .Add(Testing::AccessList::kOthers, 0)
                    .SetOn(theirs / "listed.cfg", Testing::kFileList))
        << "no access control lists here";
    struct Case
    {
        const char* name;
        bool writable;
        bool bitsAgree;
    };
    for (const Case& c : {Case{"writable.cfg", true, true}, Case{"read-only.cfg", false, true},
                          Case{"link.cfg", true, true}, Case{"listed.cfg", true, false}})
    {
        SCOPED_TRACE(c.name);
        const std::wstring path = (theirs / c.name).wstring();
        // 0 when every answer was as expected; 1 for a wrong answer without a failing call, 2
        // for a wrong one with, 3 when no test of the system was made.
        const int result = Testing::RunAsAnotherUser(
            [&]
            {
                std::vector<Testing::SystemCall> calls;
                {
                    Testing::SystemCallFaults clean;
                    clean.AlsoStatusCalls();
                    if (Platform::MayWriteFile(path, FileReplacement::kUserFileMode) != c.writable)
                    {
                        return 1;
                    }
                    calls = clean.Calls();
                }
                bool tested = false;
                for (std::size_t number = 1; number <= calls.size(); ++number)
                {
                    const bool test = calls[number - 1].name == "faccessat";
                    tested = tested || test;
                    for (const int error : {EINTR, EPERM, ENOSYS, EINVAL})
                    {
                        if (error != EINTR && !test)
                        {
                            continue;
                        }
                        Testing::SystemCallFaults faults(number, error);
                        faults.AlsoStatusCalls();
                        const bool expected = error == EINTR || c.bitsAgree ? c.writable : false;
                        if (Platform::MayWriteFile(path, FileReplacement::kUserFileMode) !=
                            expected)
                        {
                            return 2;
                        }
                    }
                }
                return tested ? 0 : 3;
            });
        EXPECT_EQ(result, 0);
    }
}

// Another process of the user holds a read lease on the file (a file server caching it), and a
// watcher is told of what happens to it (a program that reloads its settings on a change). The
// question whether a save would write the file breaks no lease and shows no write: the file
// counts as writable, as a save replaces it all the same. An open for writing, as an earlier
// answer to the question did, would do both.
TEST(MayWriteFileTest, AsksWithoutBreakingALeaseOrShowingAWrite)
{
    Testing::TemporaryDirectory dir;
    const std::string path = (dir.Path() / "leased.cfg").string();
    WriteBytes(path, "content");
    const Testing::ReadLease lease(path);
    ASSERT_TRUE(lease.Held()) << "no lease could be taken";
    const Testing::FileWatch watch(path);
    ASSERT_TRUE(watch.Watching());

    EXPECT_TRUE(Platform::MayWriteFile(Platform::Utf8ToWide(path), FileReplacement::kUserFileMode));
    EXPECT_TRUE(lease.Unbroken());
    EXPECT_EQ(watch.Events(), std::vector<std::uint32_t>{});

    const int opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(opened, -1) << "the lease did not refuse the open";
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(lease.Unbroken()) << "an open for writing breaks the lease";
    EXPECT_EQ(ReadBytes(path), "content");
}

} // namespace
