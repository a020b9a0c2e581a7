#include "Platform/FileReplacement.h"
#include "Platform/Folders.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/SaveFaultLoop.h"
#include "testing/ScopedUmask.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Every save of the file layer, run again and again with one of its file system calls failing
// (testing/SaveFaultLoop.h): whole-file replacement, a new file, the rewrite in place, and the
// fallbacks for file systems and sandboxes without unnamed files or without the rename that
// does not replace.
namespace
{

namespace fs = std::filesystem;
using Platform::FileReplacement;
using Testing::SavedFile;

// `size` bytes that repeat only every 251 bytes, from `seed` on.
std::string Content(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((seed + i) % 251);
    }
    return bytes;
}

// Two contents of different lengths, each longer than the pieces a copy reads and writes
// (64 KiB).
const std::string kShorter = Content(100000, 1);
const std::string kLonger = Content(170000, 2);

// The longer content replacing the shorter and the shorter replacing the longer.
struct Direction
{
    const char* name;
    const std::string& before;
    const std::string& after;
};
const Direction kDirections[] = {{"longer", kShorter, kLonger}, {"shorter", kLonger, kShorter}};

class FileReplacementFaultTest : public ::testing::Test
{
protected:
    FileReplacementFaultTest()
    {
        fs::create_directory(Folder());
        Testing::WriteBytes(Folder() / "other.cfg", "another file of the folder");
    }

    fs::path Folder() const { return m_dir.Path() / "folder"; }

    // "file.cfg" holding `before`, with mode 0640 and, where the test may give it away, an
    // owner and group that are not the test's. Where its group cannot be given to the new
    // content, that gets the test's group, which gets no access, as the file gave everyone none.
    SavedFile Existing(const std::string& before, const std::string& after) const
    {
        const bool privileged = ::geteuid() == 0;
        return {Folder() / "file.cfg",
                before,
                after,
                0640,
                privileged ? 4321 : ::geteuid(),
                privileged ? 4322 : ::getegid(),
                Testing::OtherGroup{::getegid(), 0600},
                /*groupKept=*/true};
    }

    // "file.cfg" missing, to be made holding `after` with `mode`.
    SavedFile Missing(const std::string& after, unsigned mode) const
    {
        return {Folder() / "file.cfg", std::nullopt, after,        mode,
                ::geteuid(),           ::getegid(),  std::nullopt, /*groupKept=*/true};
    }

    static Testing::Save Replace(const SavedFile& file)
    {
        return [file]
        {
            return Platform::ReplaceFileContents(file.path.wstring(), file.after.data(),
                                                 file.after.size(), FileReplacement::kUserFileMode);
        };
    }

    // CopyFileIfMissing from a file outside the folder that holds the new content, with mode
    // 0640: the copy gets that mode.
    Testing::Save CopyIfMissing(const SavedFile& file) const
    {
        const fs::path source = m_dir.Path() / "source.cfg";
        Testing::WriteBytes(source, file.after);
        fs::permissions(source, static_cast<fs::perms>(0640));
        return [source, file]
        {
            return Platform::CopyFileIfMissing(source.wstring(), file.path.wstring());
        };
    }

    Testing::TemporaryDirectory m_dir;
    const Testing::ScopedUmask m_umask{022};
};

TEST_F(FileReplacementFaultTest, AReplacedFileIsOldOrNewWholeWhicheverCallFails)
{
    for (const Direction& direction : kDirections)
    {
        const SavedFile file = Existing(direction.before, direction.after);
        Testing::RunFaultLoop(std::string("replacing a file with a ") + direction.name + " one",
                              file, Testing::RunHere, Replace(file));
    }
}

TEST_F(FileReplacementFaultTest, ANewFileIsWholeOrMissingWhicheverCallFails)
{
    const SavedFile file = Missing(kLonger, 0644);
    Testing::RunFaultLoop("a new file", file, Testing::RunHere, Replace(file));
    const SavedFile copy = Missing(kLonger, 0640);
    Testing::RunFaultLoop("a copy where no file is", copy, Testing::RunHere, CopyIfMissing(copy));
}

// A file that another user may write, in their folder that they may not write.
TEST_F(FileReplacementFaultTest, AFileRewrittenInPlaceIsOldOrNewWholeWhicheverCallFails)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    ASSERT_TRUE(Testing::GiveToAnotherUser(Folder()));
    fs::permissions(Folder(), static_cast<fs::perms>(0500));
    const Testing::SaveRunner asAnotherUser =
        Testing::InChild(Testing::RunAsAnotherUser, [] { return true; });
    for (const Direction& direction : kDirections)
    {
        SavedFile file = Existing(direction.before, direction.after);
        file.mode = 0600;
        file.owner = Testing::kAnotherUser;
        file.group = Testing::kAnotherGroup;
        Testing::RunFaultLoop(std::string("rewriting in place with a ") + direction.name +
                                  " content",
                              file, asAnotherUser, Replace(file));
    }
}

// Where the file system makes no unnamed files, the new file has a name from the start.
TEST_F(FileReplacementFaultTest, WithoutUnnamedFilesEveryFailingCallLeavesOldOrNewWhole)
{
    const Testing::SaveRunner withoutUnnamedFiles =
        Testing::InChild(Testing::ExitCodeInChild, [] { return Testing::FilterOutUnnamedFiles(); });
    for (const Direction& direction : kDirections)
    {
        const SavedFile file = Existing(direction.before, direction.after);
        Testing::RunFaultLoop(std::string("replacing through a named new file with a ") +
                                  direction.name + " one",
                              file, withoutUnnamedFiles, Replace(file));
    }
    const SavedFile copy = Missing(kLonger, 0640);
    Testing::RunFaultLoop("a copy through a named new file", copy, withoutUnnamedFiles,
                          CopyIfMissing(copy));
}

// Without the rename that does not replace either, a named new file gets the name through a
// second link, which is then the last way: a sandbox that refuses it too leaves the file missing.
TEST_F(FileReplacementFaultTest, WithoutUnnamedFilesOrRenameWithoutReplacingACopyIsWholeOrMissing)
{
    const Testing::SaveRunner withLinks = Testing::InChild(
        Testing::ExitCodeInChild,
        [] { return Testing::FilterOutUnnamedFiles() && Testing::FilterOutRenameat2(ENOSYS); });
    const SavedFile copy = Missing(kLonger, 0640);
    Testing::RunFaultLoop("a copy through a link", copy, withLinks, CopyIfMissing(copy),
                          [](const Testing::SystemCall& call, int error) {
                              return call.name == "linkat" ? error == EINTR
                                                           : Testing::SavesAfter(call, error);
                          });
}

} // namespace

// Any call of a save that a signal interrupts (EINTR, as network and user-space file systems
// answer) is made again and fails no save: a status call (stat, lstat, fstat, fstatat, readlink,
// readlinkat), which the loops above let go straight on, as much as the reads of /proc that
// tell whether the file's group is one that a user namespace does not map, where it shows as
// the overflow id (which outside a namespace is a group like any other, kept like any other).
TEST_F(FileReplacementFaultTest, AnInterruptedCallIsMadeAgain)
{
    struct Case
    {
        const char* what;
        SavedFile file;
        // Whether the save names the file through a link beside it.
        bool throughALink;
    };
    SavedFile overflowGroup = Existing(kShorter, kLonger);
    overflowGroup.group = 65534;
    std::vector<Case> cases = {
        {"replacing a file", Existing(kShorter, kLonger), false},
        {"a new file", Missing(kLonger, 0644), false},
        {"replacing a file through a link", Existing(kShorter, kLonger), true}};
    if (::geteuid() == 0)
    {
        cases.push_back({"replacing a file of the overflow group", overflowGroup, false});
    }
    fs::create_symlink("file.cfg", Folder() / "link.cfg");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SavedFile named = c.file;
        if (c.throughALink)
        {
            named.path = Folder() / "link.cfg";
        }
        const Testing::Save save = Replace(named);
        const auto restore = [&]
        {
            fs::remove(c.file.path);
            if (c.file.before)
            {
                Testing::WriteBytes(c.file.path, *c.file.before);
                ASSERT_EQ(::chmod(c.file.path.c_str(), c.file.mode), 0);
                ASSERT_EQ(::chown(c.file.path.c_str(), c.file.owner, c.file.group), 0);
            }
        };
        restore();
        std::vector<Testing::SystemCall> calls;
        {
            Testing::SystemCallFaults clean;
            clean.AlsoStatusCalls();
            ASSERT_TRUE(save());
            calls = clean.Calls();
        }
        std::size_t statusCalls = 0;
        for (std::size_t number = 1; number <= calls.size(); ++number)
        {
            const std::string& name = calls[number - 1].name;
            // Linux releases a descriptor whatever close answers: it is never made again.
            if (name == "close")
            {
                continue;
            }
            statusCalls += name == "stat" || name == "lstat" || name == "fstat" ||
                                   name == "fstatat" || name == "readlink" || name == "readlinkat"
                               ? 1
                               : 0;
            const std::string what =
                "call " + std::to_string(number) + " (" + name + ") interrupted";
            restore();
            bool saved = false;
            {
                Testing::SystemCallFaults interrupted(number, EINTR);
                interrupted.AlsoStatusCalls();
                saved = save();
                EXPECT_TRUE(interrupted.Injected()) << what;
            }
            EXPECT_TRUE(saved) << what;
            EXPECT_EQ(Testing::ReadBytes(c.file.path), c.file.after) << what;
            struct stat status = {};
            ASSERT_EQ(::stat(c.file.path.c_str(), &status), 0) << what;
            EXPECT_EQ(status.st_mode & 07777, c.file.mode) << what;
            EXPECT_EQ(status.st_gid, c.file.group) << what;
        }
        EXPECT_GT(statusCalls, 0u);
    }
}
