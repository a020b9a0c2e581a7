#include "Platform/posix/OwnershipRule.h"

#include "Platform/CFileException.h"
#include "Platform/posix/FileDescriptor.h"
#include "testing/AccessList.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/ScopedUmask.h"
#include "testing/SystemCallFaults.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// What the new content of a file keeps of the old file's owner, group, bits and access control
// list.
namespace
{

namespace fs = std::filesystem;
using Testing::AccessList;

// In a folder that others may write, a save writes only a file that no other user can have put
// at the name. Without the sticky bit anyone there may rename any entry: only a file of the
// writer's own. With it, also the folder owner's and the administrator's, where their bits give
// nobody more than the save's new files get (they keep them); never another user's. Elsewhere
// any file may be. The writer is another user than the folder's owner; its umask is 022.
TEST(OwnershipRuleTest, OnlyAFileThatNoOtherUserCanHavePutAtTheNameReceivesASave)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kWriter = Testing::kAnotherUser;
    constexpr uid_t kFolderOwner = 4400;
    constexpr uid_t kOther = 4321;
    struct File
    {
        uid_t owner;
        mode_t mode;
        // The mode that the save makes new files with.
        mode_t newFileMode;
    };
    // Each a bit of the answer, in this order.
    const File files[] = {
        {kWriter, 0666, 0600},
        {kFolderOwner, 0600, 0600},
        {kFolderOwner, 0640, 0600},
        {kFolderOwner, 0644, 0666},
        {0, 0600, 0600},
        {0, 0666, 0666},
        {kOther, 0600, 0600},
    };
    const std::pair<mode_t, int> cases[] = {
        // Which of the files a save may write, bit by bit.
        {0755, 0x7F}, {0700, 0x7F},  {02775, 0x01}, {0757, 0x01},
        {0777, 0x01}, {01777, 0x1B}, {03775, 0x1B}, {01757, 0x1B},
    };
    for (const auto& [mode, expected] : cases)
    {
        const int answer = Testing::RunAsUser(
            kWriter, kWriter, {},
            [&]
            {
                const Testing::ScopedUmask mask(022);
                struct stat folder = {};
                folder.st_mode = S_IFDIR | mode;
                folder.st_uid = kFolderOwner;
                int written = 0;
                for (std::size_t at = 0; at < std::size(files); ++at)
                {
                    struct stat file = {};
                    file.st_mode = S_IFREG | files[at].mode;
                    file.st_uid = files[at].owner;
                    written |=
                        Platform::MayReceiveSave(folder, file, files[at].newFileMode) ? 1 << at : 0;
                }
                return written;
            });
        EXPECT_EQ(answer, expected) << std::oct << mode;
    }
}

// In a folder that others may write, the new content of a file gets no more than a new file of
// the save: its bits narrowed to the mode of the save's new files less the umask, set-user-id,
// set-group-id and sticky kept. In a folder that only its owner may write they stay as they are.
// Where the umask cannot be read, it counts as 077.
TEST(OwnershipRuleTest, BitsInASharedFolderGiveNobodyMoreThanANewFile)
{
    struct Case
    {
        mode_t folderMode;
        mode_t umask;
        mode_t newFileMode;
        mode_t mode;
        mode_t expected;
    };
    const Case cases[] = {
        {0700, 022, 0600, 0664, 0664},    {0755, 022, 0600, 0666, 0666},
        {02775, 022, 0600, 0644, 0600},   {02775, 022, 0600, 0664, 0600},
        {01777, 022, 0666, 0666, 0644},   {01777, 002, 0666, 0666, 0664},
        {0777, 077, 0666, 0644, 0600},    {0777, 022, 0600, 0600, 0600},
        {0757, 022, 0600, 04754, 04600},  {03775, 022, 0666, 02664, 02644},
        {02770, 007, 0640, 01664, 01640},
    };
    for (const Case& c : cases)
    {
        const Testing::ScopedUmask mask(c.umask);
        struct stat folder = {};
        folder.st_mode = S_IFDIR | c.folderMode;
        EXPECT_EQ(Platform::BitsForSharedFolder(folder, c.mode, c.newFileMode), c.expected)
            << std::oct << "folder " << c.folderMode << ", umask " << c.umask << ", new files "
            << c.newFileMode << ", file " << c.mode;
    }
    // The umask is read from the process's status; where that cannot be opened, nobody but the
    // owner keeps anything.
    const Testing::ScopedUmask mask(0);
    struct stat shared = {};
    shared.st_mode = S_IFDIR | 01777;
    mode_t unread = 0;
    {
        Testing::SystemCallFaults faults(1, EACCES);
        unread = Platform::BitsForSharedFolder(shared, 0666, 0666);
        EXPECT_TRUE(faults.Injected());
    }
    EXPECT_EQ(unread, 0600u) << std::oct << unread;
    EXPECT_EQ(Platform::BitsForSharedFolder(shared, 0666, 0666), 0666u);
}

// The access control list of a file in a folder that others may write is narrowed as its bits
// are: the entries of the owner, the mask (which bounds the named users and groups and the
// group) and everyone else, as a change of the bits narrows them; the named entries stay, so
// that nobody gets more than before, nor more than the class of bits they fall in. The kernel
// narrows a list so when a rewrite in place changes the file's bits, and agrees.
TEST(OwnershipRuleTest, AnAccessListInASharedFolderIsNarrowedAsItsBitsAre)
{
    using L = AccessList;
    const Testing::ScopedUmask mask(022);
    const L readers = L().Add(L::kOwner, 6)
                          .Add(L::kUser, 6, 4506)
                          .Add(L::kOwningGroup, 4)
                          .Add(L::kGroup, 4, 4700)
                          .Add(L::kMask, 6)
                          .Add(L::kOthers, 4);
    struct Case
    {
        const char* what;
        mode_t folderMode;
        mode_t newFileMode;
        mode_t mode;
        AccessList list;
        mode_t expectedMode;
        AccessList expected;
    };
    const Case cases[] = {
        {"a private store in a shared folder", 02775, 0600, 0664, readers, 0600,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, 4506)
             .Add(L::kOwningGroup, 4)
             .Add(L::kGroup, 4, 4700)
             .Add(L::kMask, 0)
             .Add(L::kOthers, 0)},
        {"a user file in a shared folder", 01777, 0666, 0664, readers, 0644,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, 4506)
             .Add(L::kOwningGroup, 4)
             .Add(L::kGroup, 4, 4700)
             .Add(L::kMask, 4)
             .Add(L::kOthers, 4)},
        {"nothing to narrow", 0777, 0666, 0640,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 4, 4506)
             .Add(L::kOwningGroup, 0)
             .Add(L::kMask, 4)
             .Add(L::kOthers, 0),
         0640,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 4, 4506)
             .Add(L::kOwningGroup, 0)
             .Add(L::kMask, 4)
             .Add(L::kOthers, 0)},
        {"a folder that only its owner may write", 0755, 0600, 0664, readers, 0664, readers},
        {"a list without a mask", 0777, 0600, 0664,
         L().Add(L::kOwner, 6).Add(L::kOwningGroup, 6).Add(L::kOthers, 4), 0600,
         L().Add(L::kOwner, 6).Add(L::kOwningGroup, 0).Add(L::kOthers, 0)},
    };
    Testing::TemporaryDirectory dir;
    const fs::path file = dir.Path() / "file.cfg";
    Testing::WriteBytes(file, "content");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        struct stat folder = {};
        folder.st_mode = S_IFDIR | c.folderMode;
        const Platform::NarrowedAccess narrowed =
            Platform::NarrowForSharedFolder(folder, {c.mode, c.list.Bytes()}, c.newFileMode);
        EXPECT_EQ(narrowed.mode, c.expectedMode) << std::oct << narrowed.mode;
        EXPECT_EQ(narrowed.list, c.expected.Bytes());
        // A list that names a user or group is one the kernel keeps: a change of the file's bits
        // narrows it the same way.
        if (c.list.Bytes().size() > 4 + 3 * 8)
        {
            ASSERT_TRUE(c.list.SetOn(file, Testing::kFileList)) << "no access control lists here";
            ASSERT_EQ(::chmod(file.c_str(), c.expectedMode), 0);
            EXPECT_EQ(AccessList::Of(file, Testing::kFileList), c.expected.Bytes());
        }
    }
}

// Where the group cannot be kept, the new group and everyone else get what the old group and
// everyone else both had; the owner's bits, set-user-id and sticky stay, set-group-id goes.
TEST(OwnershipRuleTest, BitsForAnotherGroupGiveNobodyMore)
{
    const std::pair<mode_t, mode_t> cases[] = {
        {0644, 0644},  {0664, 0644},  {0640, 0600},   {0604, 0600},   {0660, 0600},
        {0666, 0666},  {0606, 0600},  {0624, 0600},   {0777, 0777},   {0750, 0700},
        {02640, 0600}, {02775, 0755}, {04755, 04755}, {01777, 01777},
    };
    for (const auto& [mode, expected] : cases)
    {
        EXPECT_EQ(Platform::BitsForAnotherGroup(mode), expected) << std::oct << mode;
    }
}

// Where the group cannot be kept, an access control list keeps the entries of the owner, of the
// named users and groups and the mask; the new group gets what the old group, everyone else and
// every named group all gave, everyone else what the old group (bounded by the mask) and
// everyone else both gave; the bits say what the list says, less set-group-id.
TEST(OwnershipRuleTest, AnAccessListForAnotherGroupGivesNobodyMore)
{
    using L = AccessList;
    struct Case
    {
        const char* what;
        mode_t mode;
        AccessList list;
        mode_t expectedMode;
        AccessList expected;
    };
    const Case cases[] = {
        {"a named user and group who may read, everyone else too", 0664,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, 4506)
             .Add(L::kOwningGroup, 4)
             .Add(L::kGroup, 4, 4700)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 4),
         0664,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 6, 4506)
             .Add(L::kOwningGroup, 4)
             .Add(L::kGroup, 4, 4700)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 4)},
        {"a named group kept out that everyone else's entry lets in", 02664,
         L().Add(L::kOwner, 6)
             .Add(L::kOwningGroup, 6)
             .Add(L::kGroup, 0, 4700)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 4),
         0664,
         L().Add(L::kOwner, 6)
             .Add(L::kOwningGroup, 0)
             .Add(L::kGroup, 0, 4700)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 4)},
        {"the group kept out, everyone else may read", 0664,
         L().Add(L::kOwner, 6)
             .Add(L::kOwningGroup, 0)
             .Add(L::kGroup, 6, 4700)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 4),
         0660,
         L().Add(L::kOwner, 6)
             .Add(L::kOwningGroup, 0)
             .Add(L::kGroup, 6, 4700)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 0)},
        {"a mask narrower than the group's entry", 04741,
         L().Add(L::kOwner, 7)
             .Add(L::kUser, 7, 4506)
             .Add(L::kOwningGroup, 7)
             .Add(L::kMask, 4)
             .Add(L::kOthers, 5),
         04744,
         L().Add(L::kOwner, 7)
             .Add(L::kUser, 7, 4506)
             .Add(L::kOwningGroup, 5)
             .Add(L::kMask, 4)
             .Add(L::kOthers, 4)},
        {"named users only, the group may write, everyone else not", 01660,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 4, 4506)
             .Add(L::kUser, 0, 4504)
             .Add(L::kOwningGroup, 6)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 0),
         01660,
         L().Add(L::kOwner, 6)
             .Add(L::kUser, 4, 4506)
             .Add(L::kUser, 0, 4504)
             .Add(L::kOwningGroup, 0)
             .Add(L::kMask, 6)
             .Add(L::kOthers, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Platform::NarrowedAccess narrowed =
            Platform::NarrowForAnotherGroup(c.mode, c.list.Bytes());
        EXPECT_EQ(narrowed.mode, c.expectedMode) << std::oct << narrowed.mode;
        EXPECT_EQ(narrowed.list, c.expected.Bytes());
    }
    // Without a list, the bits alone narrow.
    const Platform::NarrowedAccess bits = Platform::NarrowForAnotherGroup(02664, "");
    EXPECT_EQ(bits.mode, Platform::BitsForAnotherGroup(02664));
    EXPECT_EQ(bits.list, "");
}

// Outside a user namespace every id is mapped, the overflow id too; inside one that maps only
// the process's own ids, every other id shows as the overflow id, which is then taken for one
// the namespace does not map, as are the entries of a list that name it or no id at all.
TEST(OwnershipRuleTest, IdsThatAUserNamespaceDoesNotMapAreKnown)
{
    const std::string namesOverflow =
        AccessList().Add(AccessList::kOwner, 6).Add(AccessList::kUser, 6, 65534).Bytes();
    const std::string namesGroupOverflow =
        AccessList().Add(AccessList::kOwner, 6).Add(AccessList::kGroup, 6, 65534).Bytes();
    const std::string namesNoId =
        AccessList().Add(AccessList::kOwner, 6).Add(AccessList::kUser, 6).Bytes();
    const std::string namesOther =
        AccessList().Add(AccessList::kOwner, 6).Add(AccessList::kUser, 6, 4321).Bytes();
    const std::string namesNobody = AccessList()
                                        .Add(AccessList::kOwner, 6)
                                        .Add(AccessList::kOwningGroup, 4)
                                        .Add(AccessList::kOthers, 4)
                                        .Bytes();
    // Bit by bit: the overflow user, the overflow group, 4321, root, and the four lists.
    const auto answers = [](const std::string& a, const std::string& b, const std::string& c,
                            const std::string& d, const std::string& e)
    {
        return (Platform::ShowsUnmapped(65534, false) ? 1 : 0) |
               (Platform::ShowsUnmapped(65534, true) ? 2 : 0) |
               (Platform::ShowsUnmapped(4321, false) ? 4 : 0) |
               (Platform::ShowsUnmapped(0, true) ? 8 : 0) | (Platform::NamesUnmapped(a) ? 16 : 0) |
               (Platform::NamesUnmapped(b) ? 32 : 0) | (Platform::NamesUnmapped(c) ? 64 : 0) |
               (Platform::NamesUnmapped(d) ? 128 : 0) | (Platform::NamesUnmapped(e) ? 256 : 0);
    };
    // No id 65534 outside is taken for one unmapped; a list without an id names none.
    EXPECT_EQ(answers(namesOverflow, namesGroupOverflow, namesNoId, namesOther, namesNobody), 64);
    Testing::TemporaryDirectory dir;
    const fs::path result = dir.Path() / "answers";
    const int exitCode = Testing::ExitCodeInChild(
        [&]
        {
            if (!Testing::EnterUserNamespaceOfItsOwn())
            {
                return 2;
            }
            Testing::WriteBytes(result,
                                std::to_string(answers(namesOverflow, namesGroupOverflow, namesNoId,
                                                       namesOther, namesNobody)));
            return 0;
        });
    if (exitCode == 2)
    {
        GTEST_SKIP() << "no user namespace can be made here";
    }
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(Testing::ReadBytes(result), std::to_string(1 | 2 | 16 | 32 | 64));
}

// A list read from one file and given to another is the same list; an empty one takes away a
// list that the file had, such as one it took over from its folder's default.
TEST(OwnershipRuleTest, AnAccessListIsCarriedOverAsItIs)
{
    Testing::TemporaryDirectory dir;
    const fs::path from = dir.Path() / "from.cfg";
    const fs::path to = dir.Path() / "to.cfg";
    Testing::WriteBytes(from, "from");
    Testing::WriteBytes(to, "to");
    const AccessList list = AccessList()
                                .Add(AccessList::kOwner, 6)
                                .Add(AccessList::kUser, 4, 4321)
                                .Add(AccessList::kOwningGroup, 4)
                                .Add(AccessList::kGroup, 6, 4322)
                                .Add(AccessList::kMask, 6)
                                .Add(AccessList::kOthers, 0);
    ASSERT_TRUE(list.SetOn(from, Testing::kFileList)) << "no access control lists here";
    const Platform::FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    const Platform::FileDescriptor target(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(source.IsOpen() && target.IsOpen());

    EXPECT_EQ(Platform::AccessListOf(target.Get()), "");
    const std::string read = Platform::AccessListOf(source.Get());
    EXPECT_EQ(read, list.Bytes());
    Platform::SetAccessList(target.Get(), read);
    EXPECT_EQ(AccessList::Of(to, Testing::kFileList), list.Bytes());
    Platform::SetAccessList(target.Get(), "");
    EXPECT_EQ(AccessList::Of(to, Testing::kFileList), "");
    // Taking away a list from a file that has none is nothing to fail.
    EXPECT_NO_THROW(Platform::SetAccessList(target.Get(), ""));
}

} // namespace
