#include "Platform/FileReplacement.h"
#include "testing/AccessList.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/SaveFaultLoop.h"
#include "testing/ScopedUmask.h"
#include "testing/TemporaryDirectory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

// Who may read and write a file after a save, compared with before it: a save gives nobody
// access that they did not have, whichever way the file took (replaced whole, rewritten in
// place) and whatever decided its access (the permission bits, its group, an access control
// list of the file or of its folder).
namespace
{

namespace fs = std::filesystem;
using Platform::FileReplacement;
using Testing::AccessList;
using Testing::ReadBytes;
using Testing::WriteBytes;

// A group the writer (Testing::kAnotherUser) is not in.
constexpr gid_t kForeignGroup = 4322;
// A user and a group that access control lists name.
constexpr uid_t kNamedUser = 4506;
constexpr gid_t kNamedGroup = 4700;
// The group of a folder that gives its new files its group (set-group-id).
constexpr gid_t kFolderGroup = 4600;

// A user who looks at the file, and the groups they are in besides their own.
struct Observer
{
    const char* what;
    uid_t user;
    std::vector<gid_t> groups;
};

const std::vector<Observer>& Observers()
{
    static const std::vector<Observer> observers = {
        {"a member of the file's group", 4501, {kForeignGroup}},
        {"a member of the writer's group", 4502, {Testing::kAnotherGroup}},
        {"a member of the folder's group", 4503, {kFolderGroup}},
        {"a member of no group of these", 4504, {}},
        {"a member of the file's and the writer's group",
         4505,
         {kForeignGroup, Testing::kAnotherGroup}},
        {"a user that a list names", kNamedUser, {}},
        {"a member of a group that a list names", 4507, {kNamedGroup}},
        {"a member of a group that a list names and of the writer's group",
         4508,
         {kNamedGroup, Testing::kAnotherGroup}},
        {"a member of a group that a list names and of the file's group",
         4509,
         {kNamedGroup, kForeignGroup}},
    };
    return observers;
}

constexpr int kReads = 1;
constexpr int kWrites = 2;

// What `observer` may do with the file: kReads, kWrites, both or neither.
int AccessOf(const Observer& observer, const fs::path& file)
{
    return Testing::RunAsUser(observer.user, observer.user, observer.groups,
                              [&]
                              {
                                  int access = 0;
                                  for (const auto& [flag, bit] :
                                       {std::pair{O_RDONLY, kReads}, std::pair{O_WRONLY, kWrites}})
                                  {
                                      const int handle =
                                          ::open(file.c_str(), flag | O_NONBLOCK | O_CLOEXEC);
                                      if (handle >= 0)
                                      {
                                          access |= bit;
                                          ::close(handle);
                                      }
                                  }
                                  return access;
                              });
}

std::vector<int> AccessOfEveryObserver(const fs::path& file)
{
    std::vector<int> access;
    for (const Observer& observer : Observers())
    {
        access.push_back(AccessOf(observer, file));
    }
    return access;
}

// Expects that no observer may do more with the file now than `before` says they could.
void ExpectNobodyGained(const std::vector<int>& before, const fs::path& file)
{
    const std::vector<int> after = AccessOfEveryObserver(file);
    for (std::size_t at = 0; at < Observers().size(); ++at)
    {
        EXPECT_EQ(after[at] & ~before[at], 0) << Observers()[at].what << ": access " << before[at]
                                              << " before the save, " << after[at] << " after it";
    }
}

using Testing::kFileList;
using Testing::kFolderDefaultList;

class FileReplacementAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
        {
            GTEST_SKIP() << why;
        }
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    }

    // A folder of the writer's, open to everyone to look into, holding the writer's file
    // "file.cfg" with "old" in it, its group `group` and its mode `mode`; where `folderGroup`
    // is given, the folder gives its new files that group (2775).
    fs::path FolderWithFile(gid_t group, unsigned mode, gid_t folderGroup = 0) const
    {
        const fs::path folder = m_dir.Path() / "theirs";
        fs::create_directory(folder);
        WriteBytes(folder / "file.cfg", "old");
        EXPECT_EQ(::chown(folder.c_str(), Testing::kAnotherUser,
                          folderGroup != 0 ? folderGroup : Testing::kAnotherGroup),
                  0);
        EXPECT_EQ(::chmod(folder.c_str(), folderGroup != 0 ? 02775 : 0755), 0);
        EXPECT_EQ(::chown((folder / "file.cfg").c_str(), Testing::kAnotherUser, group), 0);
        EXPECT_EQ(::chmod((folder / "file.cfg").c_str(), mode), 0);
        return folder;
    }

    // Saves "new" into `file` as the writer, the file's owner: true when the save said it
    // worked.
    static bool SaveAsWriter(const fs::path& file)
    {
        return Testing::RunAsAnotherUser(
                   [&]
                   {
                       return Platform::ReplaceFileContents(file.wstring(), "new", 3,
                                                            FileReplacement::kUserFileMode)
                                  ? 0
                                  : 1;
                   }) == 0;
    }

    Testing::TemporaryDirectory m_dir;
};

// The writer's file has a group the writer is not in, so the new content takes the group of
// the writer's new files (the writer's own, or the folder's where it hands its group down). The
// members of the old group then fall to the bits of everyone else: where those gave more than
// the group's (0604 keeps the file's group out while everyone else may read), the members of the
// old group gain what everyone else had.
TEST_F(FileReplacementAccessTest, AFileWhoseGroupCannotBeKeptGivesNoMemberOfItsOldGroupMore)
{
    struct Case
    {
        unsigned mode;
        gid_t folderGroup;
    };
    for (const Case& c : {Case{0604, 0}, Case{0624, 0}, Case{0606, 0}, Case{0604, kFolderGroup},
                          Case{0640, 0}, Case{0664, 0}, Case{0640, kFolderGroup}})
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.mode);
        SCOPED_TRACE(std::string("mode ") + mode +
                     (c.folderGroup != 0 ? " in a folder that hands its group down" : ""));
        const fs::path folder = FolderWithFile(kForeignGroup, c.mode, c.folderGroup);
        const fs::path file = folder / "file.cfg";
        const std::vector<int> before = AccessOfEveryObserver(file);

        ASSERT_TRUE(SaveAsWriter(file));
        ASSERT_EQ(ReadBytes(file), "new");
        ExpectNobodyGained(before, file);
        fs::remove_all(folder);
    }
}

// An access control list on the file decides access beside the permission bits: it may keep a
// user out whom the bits for everyone else would let in, or let a user in whom they keep out. A
// save keeps the list: nobody gains access, and the users it names keep theirs.
TEST_F(FileReplacementAccessTest, ASaveKeepsTheFilesAccessControlList)
{
    // User 4504 is kept out, user 4502 may read and write; the file's group may read, and so
    // may everyone else.
    const AccessList list = AccessList()
                                .Add(AccessList::kOwner, 6)
                                .Add(AccessList::kUser, 6, 4502)
                                .Add(AccessList::kUser, 0, 4504)
                                .Add(AccessList::kOwningGroup, 4)
                                .Add(AccessList::kMask, 6)
                                .Add(AccessList::kOthers, 4);
    struct Case
    {
        const char* what;
        gid_t group;
    };
    for (const Case& c : {Case{"a group the writer is not in", kForeignGroup},
                          Case{"the writer's group", Testing::kAnotherGroup}})
    {
        SCOPED_TRACE(c.what);
        const fs::path folder = FolderWithFile(c.group, 0644);
        const fs::path file = folder / "file.cfg";
        ASSERT_TRUE(list.SetOn(file, kFileList)) << "no access control lists here";
        const std::vector<int> before = AccessOfEveryObserver(file);
        ASSERT_EQ(before[3], 0) << "the list does not keep user 4504 out";

        ASSERT_TRUE(SaveAsWriter(file));
        ASSERT_EQ(ReadBytes(file), "new");
        ExpectNobodyGained(before, file);
        EXPECT_EQ(AccessList::Of(file, kFileList), list.Bytes()) << "the list is gone or changed";
        fs::remove_all(folder);
    }
}

// A file of the writer's with an access control list and a group the writer is not in is
// replaced whole all the same, its list narrowed for the writer's group: nobody gains access,
// not even a member of the writer's group whom a group that the list names kept out, and the
// user and the group that the list names keep what they had.
TEST_F(FileReplacementAccessTest,
       AFileWithAListWhoseGroupCannotBeKeptIsReplacedWholeGivingNobodyMore)
{
    using L = AccessList;
    struct Case
    {
        const char* what;
        AccessList list;
    };
    const Case cases[] = {
        {"a named user and group who may read, everyone else too",
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, kNamedUser)
             .Add(L::kOwningGroup, 4)
             .Add(L::kGroup, 4, kNamedGroup)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 4)},
        {"a named group kept out that everyone else's entry lets in",
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 4, kNamedUser)
             .Add(L::kOwningGroup, 6)
             .Add(L::kGroup, 0, kNamedGroup)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 6)},
        {"the file's group kept out, everyone else may read", L().Add(L::kOwner, 6)
                                                                  .Add(L::kUser, 4, kNamedUser)
                                                                  .Add(L::kOwningGroup, 0)
                                                                  .Add(L::kGroup, 6, kNamedGroup)
                                                                  .Add(L::kMask, 6)
                                                                  .Add(L::kOthers, 4)},
        {"a mask narrower than the entries it bounds", L().Add(L::kOwner, 6)
                                                           .Add(L::kUser, 6, kNamedUser)
                                                           .Add(L::kOwningGroup, 6)
                                                           .Add(L::kGroup, 6, kNamedGroup)
                                                           .Add(L::kMask, 4)
                                                           .Add(L::kOthers, 6)},
    };
    std::size_t named = 0;
    while (Observers()[named].user != kNamedUser)
    {
        ++named;
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path folder = FolderWithFile(kForeignGroup, 0644);
        const fs::path file = folder / "file.cfg";
        ASSERT_TRUE(c.list.SetOn(file, kFileList)) << "no access control lists here";
        struct stat status = {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        const ino_t inode = status.st_ino;
        const std::vector<int> before = AccessOfEveryObserver(file);

        ASSERT_TRUE(SaveAsWriter(file));
        ASSERT_EQ(ReadBytes(file), "new");
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_NE(status.st_ino, inode) << "rewritten in place";
        EXPECT_EQ(status.st_gid, Testing::kAnotherGroup);
        ExpectNobodyGained(before, file);
        // The named user, and the member of the named group alone.
        for (const std::size_t at : {named, named + 1})
        {
            EXPECT_EQ(AccessOf(Observers()[at], file), before[at]) << Observers()[at].what;
        }
        fs::remove_all(folder);
    }
}

// A folder's default access control list is what its new files start with: a file written
// before the folder got it has none, and its users nothing of it. The new content of such a file
// takes the file's access, not the folder's default for files that had none before.
TEST_F(FileReplacementAccessTest, ASaveGivesNobodyAccessThroughTheFoldersDefaultList)
{
    // User 4504 may read and write the folder's new files; the file's permission bits keep
    // everyone out but its owner and group.
    const AccessList defaults = AccessList()
                                    .Add(AccessList::kOwner, 7)
                                    .Add(AccessList::kUser, 6, 4504)
                                    .Add(AccessList::kOwningGroup, 5)
                                    .Add(AccessList::kMask, 7)
                                    .Add(AccessList::kOthers, 5);
    struct Case
    {
        const char* what;
        gid_t group;
        unsigned mode;
    };
    for (const Case& c : {Case{"the writer's group, 0640", Testing::kAnotherGroup, 0640},
                          Case{"the writer's group, 0660", Testing::kAnotherGroup, 0660},
                          Case{"a group the writer is not in, 0640", kForeignGroup, 0640}})
    {
        SCOPED_TRACE(c.what);
        const fs::path folder = FolderWithFile(c.group, c.mode);
        const fs::path file = folder / "file.cfg";
        ASSERT_TRUE(defaults.SetOn(folder, kFolderDefaultList)) << "no access control lists here";
        const std::vector<int> before = AccessOfEveryObserver(file);
        ASSERT_EQ(before[3], 0);

        ASSERT_TRUE(SaveAsWriter(file));
        ASSERT_EQ(ReadBytes(file), "new");
        ExpectNobodyGained(before, file);
        fs::remove_all(folder);
    }
}

// In a container that a user starts without privileges, the user is root of a user namespace
// that maps, beside the user's own id, subordinate ids of the user's: among them the overflow
// id 65534, the container's own nobody, which stands outside it for an id of its own
// (kNobodyOutside here). An owner or group that the namespace does not map shows as 65534 there
// too, though it is another id. A save there of a file that the writer may write, with such an
// owner, group or named entry of its access control list, works, and gives none of them to the
// id that 65534 stands for outside: the file keeps its owner and its list, and neither that user
// nor a member of that group gains access.
TEST_F(FileReplacementAccessTest, ASaveInANamespaceThatMapsTheOverflowIdGivesNothingToItsNobody)
{
    constexpr uid_t kWriter = 4600;
    constexpr uid_t kNobodyOutside = 4700;
    constexpr uid_t kOtherOwner = 4502;
    const std::vector<Observer> observers = {
        {"the user that the namespace's nobody is outside it", kNobodyOutside, {}},
        {"a member of the group that the namespace's nobody is outside it", 4506, {kNobodyOutside}},
    };
    // A named user that the namespace does not map may read and write; everyone else may read.
    const AccessList list = AccessList()
                                .Add(AccessList::kOwner, 6)
                                .Add(AccessList::kUser, 6, kOtherOwner)
                                .Add(AccessList::kOwningGroup, 4)
                                .Add(AccessList::kMask, 6)
                                .Add(AccessList::kOthers, 4);
    struct Case
    {
        const char* what;
        uid_t owner;
        gid_t group;
        unsigned mode;
        bool withList;
    };
    for (const Case& c :
         {Case{"a file of another user's that the writer may write", kOtherOwner, kOtherOwner, 0666,
               false},
          Case{"a file of the writer's with a group the namespace does not map", kWriter,
               kForeignGroup, 0660, false},
          Case{"a file of the writer's whose list names a user the namespace does not map", kWriter,
               kWriter, 0664, true}})
    {
        SCOPED_TRACE(c.what);
        const fs::path folder = m_dir.Path() / "container";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), kWriter, kWriter), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const fs::path file = folder / "file.cfg";
        WriteBytes(file, "old");
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.withList)
        {
            ASSERT_TRUE(list.SetOn(file, kFileList)) << "no access control lists here";
        }
        std::vector<int> before;
        for (const Observer& observer : observers)
        {
            before.push_back(AccessOf(observer, file));
        }

        const int saved = Testing::RunAsRootOfANamespaceThatMapsTheOverflowId(
            kWriter, kNobodyOutside,
            [&]
            {
                return Platform::ReplaceFileContents(file.wstring(), "new", 3,
                                                     FileReplacement::kUserFileMode)
                           ? 0
                           : 1;
            });
        ASSERT_NE(saved, 125) << "no user namespace can be made here";
        ASSERT_NE(saved, 124) << "the namespace's maps could not be written";
        // Replaced whole or rewritten in place: the writer may write the file.
        EXPECT_EQ(saved, 0) << "the save failed";
        EXPECT_EQ(ReadBytes(file), saved == 0 ? "new" : "old");
        struct stat status = {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.owner) << "the file has another owner";
        EXPECT_NE(status.st_gid, kNobodyOutside)
            << "the file has the group of the namespace's nobody";
        for (std::size_t at = 0; at < observers.size(); ++at)
        {
            const int after = AccessOf(observers[at], file);
            EXPECT_EQ(after & ~before[at], 0) << observers[at].what << ": access " << before[at]
                                              << " before the save, " << after << " after it";
        }
        if (c.withList)
        {
            EXPECT_EQ(AccessList::Of(file, kFileList), list.Bytes())
                << "the list is gone or changed";
        }
        fs::remove_all(folder);
    }
}

// In a folder that others may write, whoever may write it may have moved the writer's file to
// the name from where they could read it: the new content gets no more access than a new file of
// the save would, its bits narrowed to the mode of the save's new files less the umask (022
// here) and its access control list with them, whether it is replaced whole or rewritten in place
// (in a folder of a group the writer is not in). In a folder that only its owner may write the
// file keeps what it had.
TEST_F(FileReplacementAccessTest, ASaveInASharedFolderGivesTheNewContentNoMoreThanANewFile)
{
    using L = AccessList;
    const L readers = L().Add(L::kOwner, 6)
                          .Add(L::kUser, 6, kNamedUser)
                          .Add(L::kOwningGroup, 4)
                          .Add(L::kMask, 6)
                          .Add(L::kOthers, 4);
    struct Case
    {
        const char* what;
        uid_t folderOwner;
        unsigned folderMode;
        // Whether the writer is in the folder's group.
        bool member;
        unsigned mode;
        AccessList list;
        unsigned newFileMode;
        unsigned modeAfter;
        AccessList listAfter;
        bool replaced;
    };
    const Case cases[] = {
        {"a group's folder, a private file", 0, 02775, true, 0664, L(),
         FileReplacement::kPrivateMode, 0600, L(), true},
        {"a folder everyone may write, sticky, a user file", 0, 01777, false, 0666, L(),
         FileReplacement::kUserFileMode, 0644, L(), true},
        {"a group's folder, a private file with a list", 0, 02775, true, 0664, readers,
         FileReplacement::kPrivateMode, 0600,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, kNamedUser)
             .Add(L::kOwningGroup, 4)
             .Add(L::kMask, 0)
             .Add(L::kOthers, 0),
         true},
        {"a folder of a group the writer is not in, a user file with a list", 0, 0775, false, 0664,
         readers, FileReplacement::kUserFileMode, 0644,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, kNamedUser)
             .Add(L::kOwningGroup, 4)
             .Add(L::kMask, 4)
             .Add(L::kOthers, 4),
         false},
        {"a folder only the writer may write", Testing::kAnotherUser, 0755, false, 0664, readers,
         FileReplacement::kPrivateMode, 0664, readers, true},
    };
    const Testing::ScopedUmask mask(022);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path folder = m_dir.Path() / "folder";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, kFolderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const fs::path file = folder / "file.cfg";
        WriteBytes(file, "old");
        ASSERT_EQ(::chown(file.c_str(), Testing::kAnotherUser, Testing::kAnotherGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.list.Bytes().size() > 4)
        {
            ASSERT_TRUE(c.list.SetOn(file, kFileList)) << "no access control lists here";
        }
        struct stat status = {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        const ino_t inode = status.st_ino;

        const std::vector<gid_t> groups =
            c.member ? std::vector<gid_t>{kFolderGroup} : std::vector<gid_t>{};
        EXPECT_EQ(Testing::RunAsUser(Testing::kAnotherUser, Testing::kAnotherGroup, groups,
                                     [&] {
                                         return Platform::ReplaceFileContents(file.wstring(), "new",
                                                                              3, c.newFileMode)
                                                    ? 0
                                                    : 1;
                                     }),
                  0);
        EXPECT_EQ(ReadBytes(file), "new");
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_ino != inode, c.replaced);
        EXPECT_EQ(status.st_mode & 07777, c.modeAfter) << std::oct << (status.st_mode & 07777);
        EXPECT_EQ(status.st_uid, Testing::kAnotherUser);
        EXPECT_EQ(AccessList::Of(file, kFileList),
                  c.listAfter.Bytes().size() > 4 ? c.listAfter.Bytes() : std::string());
        fs::remove_all(folder);
    }
}

// A rewrite in place in a shared folder narrows the file's bits before it writes the new
// content; where the narrowing or the write fails, the file keeps its old content and its bits.
TEST_F(FileReplacementAccessTest, ARewriteInPlaceThatFailsInASharedFolderKeepsTheBits)
{
    const Testing::ScopedUmask mask(022);
    // A folder of a group the writer is not in, which the writer may not write.
    const fs::path folder = m_dir.Path() / "folder";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, kFolderGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    const fs::path file = folder / "file.cfg";
    const auto restore = [&]
    {
        WriteBytes(file, "old");
        ASSERT_EQ(::chown(file.c_str(), Testing::kAnotherUser, Testing::kAnotherGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    };
    const auto modeOf = [&]
    {
        struct stat status = {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        return status.st_mode & 07777;
    };
    const Testing::SaveRunner asWriter =
        Testing::InChild(Testing::RunAsAnotherUser, [] { return true; });
    const Testing::Save save = [&]
    {
        return Platform::ReplaceFileContents(file.wstring(), "new", 3,
                                             FileReplacement::kUserFileMode);
    };
    restore();
    const Testing::SaveRun clean = asWriter(save, 0, 0);
    ASSERT_TRUE(clean.saved);
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(modeOf(), 0644u);
    for (const auto& [name, error] : {std::pair{"fchmod", EPERM}, std::pair{"pwrite", EIO}})
    {
        SCOPED_TRACE(name);
        const auto call = std::find_if(clean.calls.begin(), clean.calls.end(),
                                       [&](const Testing::SystemCall& made)
                                       { return made.name.rfind(name, 0) == 0; });
        ASSERT_NE(call, clean.calls.end()) << "no such call";
        restore();
        const Testing::SaveRun run =
            asWriter(save, static_cast<std::size_t>(call - clean.calls.begin()) + 1, error);
        EXPECT_TRUE(run.injected);
        EXPECT_FALSE(run.saved);
        EXPECT_EQ(ReadBytes(file), "old");
        EXPECT_EQ(modeOf(), 0664u);
    }
}

} // namespace

// In a user namespace that maps only the writer's own ids (a rootless container), every group
// it does not map shows as the one overflow id. A folder that hands its group down gives the new
// file its group, which the namespace may not map either: the new file's group and the file's
// then look alike there, though they are two groups, and the new content must still give the
// folder's group no more than the file gave everyone.
TEST_F(FileReplacementAccessTest, TwoGroupsThatAUserNamespaceDoesNotMapAreNotTakenForOne)
{
    const fs::path folder = m_dir.Path() / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), kFolderGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const fs::path file = folder / "file.cfg";
    WriteBytes(file, "old");
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), kForeignGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    const std::vector<int> before = AccessOfEveryObserver(file);

    const int exitCode = Testing::ExitCodeInChild(
        [&]
        {
            if (!Testing::EnterUserNamespaceOfItsOwn())
            {
                return 2;
            }
            return Platform::ReplaceFileContents(file.wstring(), "new", 3,
                                                 FileReplacement::kUserFileMode)
                       ? 0
                       : 1;
        });
    if (exitCode == 2)
    {
        GTEST_SKIP() << "no user namespace can be made here";
    }
    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(ReadBytes(file), "new");
    ExpectNobodyGained(before, file);
}
