#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/LibraryExports.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/SharedLibrary.h"
#include "Platform/Text.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/FileWatch.h"
#include "testing/LinkSwapper.h"
#include "testing/Processes.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// The security library as its caller uses it (InitializeSec, DLLFunc5, loaded at run time and
// bound by name) on a folder that other users may write: what they put there or do there never
// makes a save of the writer's land anywhere but in the writer's store.
namespace
{

namespace fs = std::filesystem;
using SecTest::Bytes;
using SecTest::ConfigContainerOf;
using SecTest::KeyOf;
using SecTest::MakeItem;

// The writer, another member of the folder's group, and the folder's owner.
constexpr uid_t kWriter = Testing::kAnotherUser;
constexpr uid_t kIntruder = 4321;
constexpr uid_t kFolderOwner = 4400;
constexpr gid_t kSharedGroup = 4400;

class SharedFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
        {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(m_library.IsLoaded());
        ASSERT_TRUE(m_exports.Complete());
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    }

    // The folder "shared" of the folder's owner and group with `mode`, holding a key database
    // that every user may read, and the writer's own folder "private" (0700) holding the file
    // "precious.dat".
    fs::path SharedFolder(unsigned mode) const
    {
        const fs::path folder = m_dir.Path() / "shared";
        fs::create_directory(folder);
        SecTest::WriteKeyDB(folder.wstring() + L"/", {m_configuration});
        EXPECT_EQ(::chmod((folder / "fmk.db").c_str(), 0644), 0);
        for (const fs::path& path : {folder, folder / "fmk.db"})
        {
            EXPECT_EQ(::chown(path.c_str(), kFolderOwner, kSharedGroup), 0);
        }
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        fs::create_directory(Private());
        Testing::WriteBytes(Precious(), kPrecious);
        for (const fs::path& path : {Private(), Precious()})
        {
            EXPECT_TRUE(Testing::GiveToAnotherUser(path));
        }
        fs::permissions(Private(), static_cast<fs::perms>(0700));
        fs::permissions(Precious(), static_cast<fs::perms>(0600));
        return folder;
    }

    fs::path Private() const { return m_dir.Path() / "private"; }
    fs::path Precious() const { return Private() / "precious.dat"; }

    // What the writer's saves gave: every one worked, every one failed with 600, some of each,
    // or anything else.
    static constexpr int kSaved = 0;
    static constexpr int kRefused = 1;
    static constexpr int kSomeOfEach = 2;
    static constexpr int kOtherwise = 3;

    // Saves `content` into the store of `folder` `times` times as the writer, a member of the
    // folder's group, through a library initialised on the folder.
    int SaveAsWriter(const fs::path& folder, const Bytes& content, int times = 1) const
    {
        const std::wstring dir = folder.wstring() + L"/";
        return Testing::RunAsUser(kWriter, kWriter, {kSharedGroup},
                                  [&]
                                  {
                                      if (m_exports.initialize(nullptr, 0, dir.c_str()) != SEC_OK)
                                      {
                                          return kOtherwise;
                                      }
                                      int saved = 0;
                                      int refused = 0;
                                      for (int save = 0; save < times; ++save)
                                      {
                                          const int result = m_exports.write(
                                              reinterpret_cast<const std::uint8_t*>(content.data()),
                                              static_cast<int>(content.size()));
                                          saved += result == SEC_OK ? 1 : 0;
                                          refused += result == SEC_FILE_NA ? 1 : 0;
                                      }
                                      m_exports.uninitialize();
                                      return saved == times             ? kSaved
                                             : refused == times         ? kRefused
                                             : saved + refused == times ? kSomeOfEach
                                                                        : kOtherwise;
                                  });
    }

    // The store of `folder` as the writer reads it through a library initialised on the folder;
    // empty when the read fails.
    Bytes ReadAsWriter(const fs::path& folder) const
    {
        const std::wstring dir = folder.wstring() + L"/";
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
        {
            return Bytes();
        }
        const int exitCode =
            Testing::RunAsUser(kWriter, kWriter, {kSharedGroup},
                               [&]
                               {
                                   std::uint8_t* out = nullptr;
                                   int length = 0;
                                   if (m_exports.initialize(nullptr, 0, dir.c_str()) != SEC_OK ||
                                       m_exports.read(&out, &length) != SEC_OK)
                                   {
                                       return 1;
                                   }
                                   const bool handed =
                                       ::write(pipe[1], out, static_cast<std::size_t>(length)) ==
                                       static_cast<ssize_t>(length);
                                   void* buffer = out;
                                   m_exports.release(&buffer);
                                   m_exports.uninitialize();
                                   return handed ? 0 : 1;
                               });
        ::close(pipe[1]);
        Bytes content;
        char bytes[4096];
        for (ssize_t got = 0; exitCode == 0 && (got = ::read(pipe[0], bytes, sizeof bytes)) > 0;)
        {
            content.append(bytes, static_cast<std::size_t>(got));
        }
        ::close(pipe[0]);
        return content;
    }

    Testing::TemporaryDirectory m_dir;
    const KeyItem m_configuration = MakeItem(0, 33, 32, 0x43);
    const Bytes kPrecious = "the writer's private data";
    Platform::SharedLibrary m_library{Platform::WidenString(FENMOOR_SEC_LIBRARY)};
    SecTest::Exports m_exports{m_library};
};

// A link at the store's name leads a save to the file it leads to only where no other user can
// have put it there: in a folder that others may write without the sticky bit, anyone may have
// renamed any link to the store's name, a link of the writer's own from another name too (one
// that leads to a private file of the writer's, say), so none is followed and the save fails;
// with the sticky bit, the writer's, the folder owner's and the administrator's links are.
TEST_F(SharedFolderTest, ALinkAtTheStoresNameIsFollowedOnlyWhereNoOtherUserCanHavePutIt)
{
    struct Case
    {
        unsigned folderMode;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {0777, kWriter, false},      {02775, kWriter, false}, {02775, kFolderOwner, false},
        {02775, 0, false},           {01777, kWriter, true},  {03775, kWriter, true},
        {03775, kFolderOwner, true}, {03775, 0, true},        {03775, kIntruder, false},
    };
    const Bytes before = ConfigContainerOf("before", KeyOf(m_configuration));
    const Bytes after = ConfigContainerOf("Store.key=\"new\"\n", KeyOf(m_configuration));
    for (const Case& c : cases)
    {
        SCOPED_TRACE("folder " + std::to_string(c.folderMode) + ", link of " +
                     std::to_string(c.linkOwner));
        const fs::path folder = SharedFolder(c.folderMode);
        Testing::WriteBytes(Precious(), before);
        fs::create_symlink(Precious(), folder / "sconf.dat");
        ASSERT_EQ(::lchown((folder / "sconf.dat").c_str(), c.linkOwner, c.linkOwner), 0);

        EXPECT_EQ(SaveAsWriter(folder, "Store.key=\"new\"\n"), c.followed ? kSaved : kRefused);
        EXPECT_TRUE(Testing::ReadBytes(Precious()) == (c.followed ? after : before));
        EXPECT_TRUE(fs::is_symlink(folder / "sconf.dat"));
        EXPECT_EQ(Testing::NamesIn(Private()), std::vector<std::string>{"precious.dat"});
        fs::remove_all(folder);
        fs::remove_all(Private());
    }
}

// In a folder that others may write, another user may put a store of theirs at the name before
// the writer's first save, one that everyone may write (0666). Written, replaced whole or in
// place, it would stay theirs, and they could read what the writer saved with the keys of the
// key database, which every user may read. The save fails (600) and leaves it as it is; the
// writer still reads it. The save does not even open it for writing, which its owner could see.
// A store of the writer's own is written. So is none of the folder owner's or of the
// administrator's: without the sticky bit any member may have moved it to the name; with it, it
// would keep its bits, which give others more than a new store (0600) would, and a store that
// gives nobody but its owner anything is one the writer may not write.
TEST_F(SharedFolderTest, AStoreOfAnotherUserInASharedFolderIsNeverWritten)
{
    struct Owner
    {
        const char* who;
        uid_t id;
        unsigned mode;
        bool written;
    };
    const Owner owners[] = {{"another user's", kIntruder, 0666, false},
                            {"the writer's", kWriter, 0600, true},
                            {"the folder owner's", kFolderOwner, 0666, false},
                            {"the administrator's", 0, 0666, false}};
    const Bytes theirs = ConfigContainerOf("Store.theirs=\"1\"\n", KeyOf(m_configuration));
    const Bytes saved = ConfigContainerOf("Store.key=\"new\"\n", KeyOf(m_configuration));
    for (const unsigned mode : {01777u, 0777u, 02775u})
    {
        for (const Owner& owner : owners)
        {
            SCOPED_TRACE("folder " + std::to_string(mode) + ", " + owner.who + " store");
            const fs::path folder = SharedFolder(mode);
            const fs::path store = folder / "sconf.dat";
            Testing::WriteBytes(store, theirs);
            ASSERT_EQ(::chown(store.c_str(), owner.id, owner.id), 0);
            ASSERT_EQ(::chmod(store.c_str(), owner.mode), 0);
            struct stat before = {};
            ASSERT_EQ(::stat(store.c_str(), &before), 0);

            EXPECT_EQ(ReadAsWriter(folder), "Store.theirs=\"1\"\n");
            const Testing::FileWatch watch(store);
            ASSERT_TRUE(watch.Watching());
            EXPECT_EQ(SaveAsWriter(folder, "Store.key=\"new\"\n"),
                      owner.written ? kSaved : kRefused);
            if (!owner.written)
            {
                // Not even opened for writing, which its owner could see.
                for (const std::uint32_t event : watch.Events())
                {
                    EXPECT_EQ(event & (IN_MODIFY | IN_CLOSE_WRITE), 0u) << std::hex << event;
                }
            }
            EXPECT_TRUE(Testing::ReadBytes(store) == (owner.written ? saved : theirs));
            struct stat after = {};
            ASSERT_EQ(::stat(store.c_str(), &after), 0);
            EXPECT_EQ(after.st_uid, owner.id);
            EXPECT_EQ(after.st_mode & 07777, owner.mode);
            if (!owner.written)
            {
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
            EXPECT_TRUE(Testing::NewFilesIn(folder).empty());
            fs::remove_all(folder);
            fs::remove_all(Private());
        }
    }
}

// In a folder that others may write without the sticky bit, anyone there may rename any entry,
// as for links: the owner of a file at the store's name says nothing of who put it there.
// Another member of the folder's group moves the writer's private store aside and puts at its
// name a file that they may read, of an owner whose files a save writes (a note of the writer's,
// a shared document of the folder owner's or of the administrator's). A save there must not hand
// them what the writer saves: it is refused, or what it writes stays out of their reach.
TEST_F(SharedFolderTest, AFileThatAnotherUserMovedToTheStoresNameNeverHandsThemTheSave)
{
    struct Case
    {
        unsigned folderMode;
        const char* who;
        uid_t owner;
        unsigned mode;
    };
    const Case cases[] = {
        {0777, "the writer's", kWriter, 0644},   {02775, "the writer's", kWriter, 0644},
        {02775, "the writer's", kWriter, 0664},  {02775, "the folder owner's", kFolderOwner, 0664},
        {02775, "the administrator's", 0, 0666},
    };
    const Bytes before = ConfigContainerOf("Store.old=\"1\"\n", KeyOf(m_configuration));
    const Bytes saved = ConfigContainerOf("Store.password=\"secret\"\n", KeyOf(m_configuration));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "folder " << std::oct << c.folderMode << ", " << c.who
                                          << " file " << c.mode);
        const fs::path folder = SharedFolder(c.folderMode);
        const fs::path store = folder / "sconf.dat";
        const fs::path note = folder / "notes.txt";
        Testing::WriteBytes(store, before);
        Testing::WriteBytes(note, "notes");
        ASSERT_EQ(::chown(store.c_str(), kWriter, kSharedGroup), 0);
        ASSERT_EQ(::chmod(store.c_str(), 0600), 0);
        ASSERT_EQ(::chown(note.c_str(), c.owner, kSharedGroup), 0);
        ASSERT_EQ(::chmod(note.c_str(), c.mode), 0);
        // 0 when the intruder moved both, 1 when a rename failed.
        ASSERT_EQ(Testing::RunAsUser(kIntruder, kIntruder, {kSharedGroup},
                                     [&]
                                     {
                                         const fs::path aside = folder / "aside.dat";
                                         return ::rename(store.c_str(), aside.c_str()) == 0 &&
                                                        ::rename(note.c_str(), store.c_str()) == 0
                                                    ? 0
                                                    : 1;
                                     }),
                  0);

        const int outcome = SaveAsWriter(folder, "Store.password=\"secret\"\n");
        EXPECT_TRUE(outcome == kSaved || outcome == kRefused) << outcome;
        // What the intruder reads at the store's name now, handed over through a pipe.
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        Testing::RunAsUser(kIntruder, kIntruder, {kSharedGroup},
                           [&]
                           {
                               const Bytes read = Testing::ReadBytes(store);
                               return ::write(pipe[1], read.data(), read.size()) ==
                                              static_cast<ssize_t>(read.size())
                                          ? 0
                                          : 1;
                           });
        ::close(pipe[1]);
        Bytes read;
        char bytes[4096];
        for (ssize_t got = 0; (got = ::read(pipe[0], bytes, sizeof bytes)) > 0;)
        {
            read.append(bytes, static_cast<std::size_t>(got));
        }
        ::close(pipe[0]);
        EXPECT_FALSE(read == saved) << "the intruder reads what the writer saved ("
                                    << (outcome == kSaved ? "saved" : "refused") << ")";
        fs::remove_all(folder);
        fs::remove_all(Private());
    }
}

// With the sticky bit no other user may move the writer's store aside, but while the store's
// name is free another member may move a note of the writer's that they may read (0644, 0664)
// there from a folder of the group without the sticky bit, on the same file system. The save
// writes the writer's own file, but no more than privately, as a new store: the intruder cannot
// read it.
TEST_F(SharedFolderTest, ANoteOfTheWritersMovedToTheStoresFreeNameGetsTheStorePrivately)
{
    const Bytes saved = ConfigContainerOf("Store.password=\"secret\"\n", KeyOf(m_configuration));
    for (const unsigned mode : {0644u, 0664u})
    {
        SCOPED_TRACE(::testing::Message() << "note " << std::oct << mode);
        const fs::path folder = SharedFolder(03775);
        const fs::path store = folder / "sconf.dat";
        const fs::path group = m_dir.Path() / "group";
        fs::create_directory(group);
        ASSERT_EQ(::chown(group.c_str(), kFolderOwner, kSharedGroup), 0);
        ASSERT_EQ(::chmod(group.c_str(), 02775), 0);
        const fs::path note = group / "notes.txt";
        Testing::WriteBytes(note, "notes");
        ASSERT_EQ(::chown(note.c_str(), kWriter, kSharedGroup), 0);
        ASSERT_EQ(::chmod(note.c_str(), mode), 0);
        ASSERT_EQ(Testing::RunAsUser(kIntruder, kIntruder, {kSharedGroup},
                                     [&] { return ::rename(note.c_str(), store.c_str()); }),
                  0);

        EXPECT_EQ(SaveAsWriter(folder, "Store.password=\"secret\"\n"), kSaved);
        EXPECT_TRUE(Testing::ReadBytes(store) == saved);
        struct stat after = {};
        ASSERT_EQ(::stat(store.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, kWriter);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(Testing::RunAsUser(kIntruder, kIntruder, {kSharedGroup},
                                     [&] {
                                         return ::open(store.c_str(), O_RDONLY | O_CLOEXEC) < 0 &&
                                                        errno == EACCES
                                                    ? 0
                                                    : 1;
                                     }),
                  0)
            << "the intruder may read the store";
        fs::remove_all(folder);
        fs::remove_all(group);
        fs::remove_all(Private());
    }
}

// Another member of a folder that a group shares may move any entry there: they swap a link of
// theirs, which leads to a private file of the writer's, with the writer's own link at the
// store's name, again and again, while the writer saves its store many times. Each save is
// refused or writes the store that the writer's link leads to; none writes the private file.
TEST_F(SharedFolderTest, ALinkSwappedAgainAndAgainAtTheStoresNameLeadsNoSaveElsewhere)
{
    const fs::path folder = SharedFolder(02775);
    const fs::path own = m_dir.Path() / "own";
    fs::create_directory(own);
    Testing::WriteBytes(own / "sconf.dat", ConfigContainerOf("before", KeyOf(m_configuration)));
    for (const fs::path& path : {own, own / "sconf.dat"})
    {
        ASSERT_TRUE(Testing::GiveToAnotherUser(path));
    }
    fs::create_symlink(own / "sconf.dat", folder / "sconf.dat");
    fs::create_symlink(Precious(), folder / "decoy.dat");
    ASSERT_EQ(::lchown((folder / "sconf.dat").c_str(), kWriter, kWriter), 0);
    ASSERT_EQ(::lchown((folder / "decoy.dat").c_str(), kIntruder, kIntruder), 0);

    const Testing::LinkSwapper swapper(kIntruder, {kSharedGroup}, folder / "sconf.dat",
                                       folder / "decoy.dat");
    ASSERT_TRUE(swapper.Swapping());
    const int outcome = SaveAsWriter(folder, "Store.key=\"new\"\n", 300);
    EXPECT_NE(outcome, kOtherwise);
    EXPECT_EQ(Testing::ReadBytes(Precious()), kPrecious);
    EXPECT_EQ(Testing::NamesIn(Private()), std::vector<std::string>{"precious.dat"});
    const Bytes store = Testing::ReadBytes(own / "sconf.dat");
    EXPECT_TRUE(store == ConfigContainerOf("before", KeyOf(m_configuration)) ||
                store == ConfigContainerOf("Store.key=\"new\"\n", KeyOf(m_configuration)));
    std::cout << "[ swapped links ] " << swapper.Swaps() << " swaps during 300 saves" << std::endl;
}

} // namespace
