// The launcher with the real security library and the stand-in for the security service
// program: the secure-store synchronisation on key databases of its own making, and whole
// starts of the launcher program.

#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecReadyEvent.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CFile.h"
#include "Platform/NamedEvent.h"
#include "Platform/Process.h"
#include "Platform/SharedLibrary.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/FenmoorSecExports.h"
#include "SystemControl/FenmoorService/SecureStoreSync.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"
#include "testing/AnotherUser.h"
#include "testing/InterruptingCalls.h"
#include "testing/NewFileLeftovers.h"
#include "testing/SystemCallFilter.h"
#include "testing/TakenFolder.h"

#include <csignal>
#include <map>
#include <optional>
#include <type_traits>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

using namespace LauncherTestSupport;
using Testing::ScopedEnvironmentVariable;

// The launcher binds the exports at run time with types of its own; they are the library's.
static_assert(std::is_same_v<InitializeSecFunction, decltype(&InitializeSec)>);
static_assert(std::is_same_v<UninitializeSecFunction, decltype(&UninitializeSec)>);
static_assert(std::is_same_v<DLLFunc3Function, decltype(&DLLFunc3)>);
static_assert(std::is_same_v<DLLFunc4Function, decltype(&DLLFunc4)>);
static_assert(std::is_same_v<DLLFunc5Function, decltype(&DLLFunc5)>);
static_assert(std::is_same_v<DLLFunc7Function, decltype(&DLLFunc7)>);

constexpr int kServiceError = 13012;
const std::string kStartOrdered = "Service received START request";
const std::string kStopOrdered = "Service received STOP request";

// The configuration store of a database folder, read and written through the library as
// another program of the system would.
class StoreAccess
{
public:
    explicit StoreAccess(const fs::path& folder)
        : m_library(Platform::Utf8ToWide(SECURITY_LIBRARY)),
          m_directory(Platform::Utf8ToWide(folder.string() + "/"))
    {
    }

    int Write(const std::string& text)
    {
        int result = Initialize();
        if (result == 0)
        {
            result = Export<decltype(&DLLFunc5)>("DLLFunc5")(
                reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
        }
        Export<decltype(&UninitializeSec)>("UninitializeSec")();
        return result;
    }

    std::string Read()
    {
        std::string text;
        if (Initialize() == 0)
        {
            std::uint8_t* data = nullptr;
            int length = 0;
            if (Export<decltype(&DLLFunc4)>("DLLFunc4")(&data, &length) == 0)
            {
                text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
                void* buffer = data;
                Export<decltype(&DLLFunc3)>("DLLFunc3")(&buffer);
            }
        }
        Export<decltype(&UninitializeSec)>("UninitializeSec")();
        return text;
    }

private:
    template <typename Function> Function Export(const char* name) const
    {
        return reinterpret_cast<Function>(m_library.GetSymbol(name));
    }

    int Initialize()
    {
        const std::uint8_t block[32] = {};
        return Export<decltype(&InitializeSec)>("InitializeSec")(block, 32, m_directory.c_str());
    }

    Platform::SharedLibrary m_library;
    std::wstring m_directory;
};

const KeyItem kStoreKey = SecTest::MakeItem(1, 33, 32, 0x5A);

void WriteKeyDatabase(const fs::path& folder, const std::vector<KeyItem>& items)
{
    fs::create_directories(folder);
    SecTest::WriteKeyDB(Platform::Utf8ToWide(folder.string() + "/"), items);
}

class SyncWithTheLibraryTest : public ::testing::Test
{
protected:
    SyncWithTheLibraryTest() { m_install.StageSecurityLibrary(SECURITY_LIBRARY); }

    bool Sync() { return syncSecureStore(m_source.wstring(), m_target.wstring()); }

    StagedInstall m_install;
    const fs::path m_source = m_install.allUsersData / "db";
    const fs::path m_target = m_install.userData / "db";
    CurrentFolder m_current{m_install.install};
    RecordedEvents m_events;
};

TEST_F(SyncWithTheLibraryTest, TheUserStoreGainsTheKeysItLacks)
{
    WriteKeyDatabase(m_source, {kStoreKey});
    WriteKeyDatabase(m_target, {kStoreKey});
    ASSERT_EQ(StoreAccess(m_source).Write("A.a=\"1\"\nA.b=\"2\"\n"), 0);
    ASSERT_EQ(StoreAccess(m_target).Write("A.b=\"user\"\n"), 0);

    ASSERT_TRUE(Sync());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(StoreAccess(m_target).Read(), "A.a=\"1\"\nA.b=\"user\"\n");
    EXPECT_EQ(StoreAccess(m_source).Read(), "A.a=\"1\"\nA.b=\"2\"\n");
}

TEST_F(SyncWithTheLibraryTest, FoldersWithoutKeysGiveEmptyStoresAndNothingIsWritten)
{
    fs::create_directories(m_source);
    fs::create_directories(m_target);
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_TRUE(fs::exists(m_source / "fmk.db"));
    EXPECT_TRUE(fs::exists(m_target / "fmk.db"));
    EXPECT_FALSE(fs::exists(m_target / "sconf.dat"));
}

TEST_F(SyncWithTheLibraryTest, AUserStoreThatCannotBeWrittenIsStepFive)
{
    WriteKeyDatabase(m_source, {kStoreKey});
    ASSERT_EQ(StoreAccess(m_source).Write("A.a=\"1\"\n"), 0);
    fs::create_directories(m_target); // its new key database has no key for the store

    EXPECT_FALSE(Sync());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{kServiceError, {5}}}));
    EXPECT_FALSE(fs::exists(m_target / "sconf.dat"));
}

TEST_F(SyncWithTheLibraryTest, ADamagedUserStoreIsLeftAsItIsWithStepFive)
{
    WriteKeyDatabase(m_source, {kStoreKey});
    WriteKeyDatabase(m_target, {kStoreKey});
    ASSERT_EQ(StoreAccess(m_source).Write("A.a=\"1\"\n"), 0);
    ASSERT_EQ(StoreAccess(m_target).Write("A.b=\"user\"\n"), 0);
    std::string damaged = ReadBytes(m_target / "sconf.dat");
    damaged[20] = static_cast<char>(damaged[20] ^ 0x55);
    WriteFile(m_target / "sconf.dat", damaged);

    EXPECT_FALSE(Sync());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{kServiceError, {5}}}));
    EXPECT_EQ(ReadBytes(m_target / "sconf.dat"), damaged);
}

// A store that holds no byte at all holds nothing to lose: it is filled as a missing one is.
TEST_F(SyncWithTheLibraryTest, AnEmptyUserStoreIsFilledLikeAMissingOne)
{
    WriteKeyDatabase(m_source, {kStoreKey});
    WriteKeyDatabase(m_target, {kStoreKey});
    ASSERT_EQ(StoreAccess(m_source).Write("A.a=\"1\"\n"), 0);
    WriteFile(m_target / "sconf.dat", "");

    ASSERT_TRUE(Sync());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(StoreAccess(m_target).Read(), "A.a=\"1\"\n");
}

// With nothing to add, a store that cannot be read is not written, and the start goes on.
TEST_F(SyncWithTheLibraryTest, ADamagedUserStoreThatWouldGainNothingIsNoFailure)
{
    WriteKeyDatabase(m_source, {kStoreKey});
    WriteKeyDatabase(m_target, {kStoreKey});
    ASSERT_EQ(StoreAccess(m_target).Write("A.b=\"user\"\n"), 0);
    std::string damaged = ReadBytes(m_target / "sconf.dat");
    damaged[20] = static_cast<char>(damaged[20] ^ 0x55);
    WriteFile(m_target / "sconf.dat", damaged);
    // An all-users store without keys.
    ASSERT_EQ(StoreAccess(m_source).Write(""), 0);

    EXPECT_TRUE(Sync());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(ReadBytes(m_target / "sconf.dat"), damaged);
}

// Any user who may read the all-users files can lock them for reading, from a descriptor open
// for reading only, as a backup tool or a viewer does. That holds up no other user's start,
// which only reads those files: the user's store still gains its keys.
TEST_F(SyncWithTheLibraryTest, AReadLockOnTheAllUsersFilesHoldsUpNoStart)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    WriteKeyDatabase(m_source, {kStoreKey});
    WriteKeyDatabase(m_target, {kStoreKey});
    ASSERT_EQ(StoreAccess(m_source).Write("A.a=\"1\"\n"), 0);
    // The all-users files are the administrator's, for every user to read; the user's folder
    // is the user's.
    for (fs::path folder = m_target; folder != m_install.Root().parent_path();
         folder = folder.parent_path())
    {
        fs::permissions(folder, static_cast<fs::perms>(0755));
    }
    for (const char* name : {"fmk.db", "sconf.dat"})
    {
        fs::permissions(m_source / name, static_cast<fs::perms>(0644));
    }
    for (const char* name : {"fmk.db", "sconf.dat"})
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(StoreAccess(m_target).Write("A.b=\"user\"\n"), 0);
        for (const fs::path& path : {m_target, m_target / "fmk.db", m_target / "sconf.dat"})
        {
            ASSERT_TRUE(Testing::GiveToAnotherUser(path));
        }
        const int held = ::open((m_source / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = Testing::StartInChild(
            [&]
            {
                struct flock lock = {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                const char locked =
                    ::fcntl(held, F_SETLK, &lock) == 0 && ::flock(held, LOCK_SH) == 0 ? 1 : 0;
                if (::write(ready[1], &locked, 1) != 1 || locked == 0)
                {
                    return 2;
                }
                for (;;)
                {
                    ::pause();
                }
            });
        ::close(held);
        ::close(ready[1]);
        char locked = 0;
        const bool told = ::read(ready[0], &locked, 1) == 1 && locked == 1;
        ::close(ready[0]);

        EXPECT_TRUE(told);
        EXPECT_EQ(Testing::RunAsAnotherUser([&] { return Sync() ? 0 : 1; }), 0);
        ::kill(holder, SIGKILL);
        Testing::ExitCodeOf(holder);
        EXPECT_EQ(StoreAccess(m_target).Read(), "A.a=\"1\"\nA.b=\"user\"\n");
    }
}

TEST_F(SyncWithTheLibraryTest, ADamagedUserKeyDatabaseIsStepEight)
{
    WriteKeyDatabase(m_source, {kStoreKey});
    WriteFile(m_target / "fmk.db", "not a key database");
    EXPECT_FALSE(Sync());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{kServiceError, {8}}}));
    EXPECT_EQ(ReadBytes(m_target / "fmk.db"), "not a key database");
}

// Whole starts with the real library, the stand-in service and the real Java runtime.
class StartWithTheSecurityServiceTest : public ::testing::Test
{
protected:
    StartWithTheSecurityServiceTest()
    {
        m_install.StageSecurityLibrary(SECURITY_LIBRARY);
        fs::create_directories(m_install.install / "bin" / "Win32");
        fs::copy_file(SECURITY_SERVICE, m_install.install / "bin" / "Win32" / "SecSerFm");
        fs::create_directories(m_install.install / "jre");
        fs::create_directory_symlink(JVM_LIBRARY_FOLDER, m_install.install / "jre" / "bin");
        WriteKeyDatabase(m_install.allUsersData / "db", {kStoreKey});
        EXPECT_EQ(StoreAccess(m_install.allUsersData / "db").Write("Store.a=\"1\"\n"), 0);
        m_install.WriteControlConfig(
            "Control.Process.Client.Command=\"libjvm.so\"\n"
            "Control.Process.Client.Options=\"-Djava.class.path=" TEST_CLASSES
            " -Xmx64m -XX:-UsePerfData -Dfenmoor.test.mode=thread"
            " -Dfenmoor.test.exitCode=5\"\n");
    }

    int RunLauncher() const { return LauncherTestSupport::RunLauncher(m_install.install); }

    // No service program holds its ready event any more: it has ended.
    static bool ServiceEnded()
    {
        return Platform::NamedEvent::Create(SecSerReadyEventName) != nullptr;
    }

    StagedInstall m_install;
    ScopedEnvironmentVariable m_sanitizer{"ASAN_OPTIONS", SanitizerOptionsForTheJavaRuntime()};
};

TEST_F(StartWithTheSecurityServiceTest, FirstAndLaterStartRunTheApplicationAndEndTheService)
{
    EXPECT_EQ(RunLauncher(), 5);
    EXPECT_TRUE(Eventually(ServiceEnded));
    EXPECT_EQ(StoreAccess(m_install.userData / "db").Read(), "Store.a=\"1\"\n");

    // The later start brings the user's store up to date before the service starts.
    ASSERT_EQ(StoreAccess(m_install.allUsersData / "db").Write("Store.a=\"1\"\nStore.b=\"2\"\n"),
              0);
    EXPECT_EQ(RunLauncher(), 5);
    EXPECT_TRUE(Eventually(ServiceEnded));
    EXPECT_EQ(StoreAccess(m_install.userData / "db").Read(), "Store.a=\"1\"\nStore.b=\"2\"\n");
    EXPECT_EQ(LogMessages(m_install.LogFile()),
              (std::vector<std::string>{kStartOrdered, kStartOrdered}));
}

TEST_F(StartWithTheSecurityServiceTest, AUserStoreHeldOpenByAnotherProgramIsNotReplaced)
{
    ASSERT_EQ(StoreAccess(m_install.allUsersData / "db")
                  .Write("Store.a=\"1\"\nStore.b=\"all\"\nStore.c=\"new\"\n"),
              0);
    const fs::path userDatabase = m_install.userData / "db";
    WriteKeyDatabase(userDatabase, {kStoreKey});
    const std::string userStore = "Store.a=\"1\"\nStore.b=\"user\"\nStore.u=\"own\"\n";
    ASSERT_EQ(StoreAccess(userDatabase).Write(userStore), 0);
    {
        // Longer than the library's read tries to open it.
        Platform::CFile holder;
        ASSERT_TRUE(holder.Open((userDatabase / "sconf.dat").wstring(),
                                Platform::CFile::modeRead | Platform::CFile::shareDenyNone));
        EXPECT_EQ(RunLauncher(), 0);
    }
    EXPECT_EQ(StoreAccess(userDatabase).Read(), userStore);
    const std::vector<std::string> expected = {"Service encountered unexpected error: 5.",
                                               "Service encountered unexpected error: 4."};
    EXPECT_EQ(LogMessages(m_install.LogFile()), expected);
}

TEST_F(StartWithTheSecurityServiceTest, TheRuntimesAbortEndsTheService)
{
    // The runtime aborts with a fatal error when the application has used up its memory.
    const fs::path errorReport = m_install.Root() / "fatal-error.log";
    m_install.WriteControlConfig("Control.Process.Client.Command=\"libjvm.so\"\n"
                                 "Control.Process.Client.Options=\"-Djava.class.path=" TEST_CLASSES
                                 " -Xmx32m -XX:-UsePerfData -XX:+CrashOnOutOfMemoryError"
                                 " -XX:-CreateCoredumpOnCrash -XX:ErrorFile=" +
                                 errorReport.string() + " -Dfenmoor.test.mode=exhaust\"\n");
    EXPECT_EQ(RunLauncher(), 1);
    EXPECT_TRUE(fs::exists(errorReport));
    EXPECT_TRUE(Eventually(ServiceEnded));
    EXPECT_EQ(LogMessages(m_install.LogFile()), std::vector<std::string>{kStartOrdered});
}

// Without a private runtime folder, the user's folder for named objects in the temporary folder
// may lie deeper than a socket address can name, or another user may have taken its name: the
// launcher and the service program meet all the same.
TEST_F(StartWithTheSecurityServiceTest, TheServiceIsMetInALongOrTakenTemporaryFolder)
{
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path deep = m_install.Root() / std::string(60, 'd');
    fs::create_directories(deep);
    const fs::path taken = m_install.Root() / "taken";
    ASSERT_TRUE(Testing::MakeTakenFolder(taken / Testing::UserFolderName()));
    for (const fs::path& temporary : {deep, taken})
    {
        ScopedEnvironmentVariable temporaryVariable("TMPDIR", temporary.string());
        EXPECT_EQ(RunLauncher(), 5) << temporary;
        EXPECT_TRUE(Eventually(ServiceEnded)) << temporary;
    }
    EXPECT_EQ(LogMessages(m_install.LogFile()),
              (std::vector<std::string>{kStartOrdered, kStartOrdered}));
    EXPECT_TRUE(fs::exists(deep / Testing::UserFolderName() / "FenmoorStarterMutex.lock"));
    EXPECT_TRUE(fs::is_empty(taken / Testing::UserFolderName()));
    EXPECT_TRUE(fs::exists(m_install.home / ".local" / "state" / Testing::UserFolderName() /
                           "FenmoorStarterMutex.lock"));
}

TEST_F(StartWithTheSecurityServiceTest, AServiceThatNeverGetsReadyEndsTheStart)
{
    WriteScript(m_install.install / "bin" / "Win32" / "SecSerFm", "exit 0");
    EXPECT_EQ(RunLauncher(), 0);
    const std::vector<std::string> expected = {kStartOrdered, "Security error: ''15''.",
                                               kStopOrdered};
    EXPECT_EQ(LogMessages(m_install.LogFile()), expected);
}

// Starts on a file system that answers calls with EINTR when a signal comes, as some network and
// user-space ones do: a share of the calls on the user's and the all-users data folders and on
// the runtime folder is interrupted, in the launcher, the security library and the security
// service program alike. The all-users data folder holds a configuration file, a folder of files
// with a folder in it, and the secure store; between a first and a later start the user changes
// a value, and the all-users data gain a key, a file and a key of the store.
class InterruptedStartsTest : public StartWithTheSecurityServiceTest
{
protected:
    // What a first start and a later start did: their exit codes, the log's lines and the files
    // of the user data folder (the log aside) after each, byte for byte.
    struct Starts
    {
        int firstExitCode = -1;
        int laterExitCode = -1;
        std::vector<std::string> log;
        std::map<std::string, std::string> afterFirst;
        std::map<std::string, std::string> afterLater;

        bool operator==(const Starts& other) const
        {
            return firstExitCode == other.firstExitCode && laterExitCode == other.laterExitCode &&
                   log == other.log && afterFirst == other.afterFirst &&
                   afterLater == other.afterLater;
        }
    };

    // The all-users data of a first start, and no user data.
    void StageFirstStart() const
    {
        fs::remove_all(m_install.home);
        fs::remove_all(m_templates);
        WriteFile(m_install.allUsersData / "fenmoor-config.cfg",
                  "SystemSettings.Logging.MaxFiles=\"2\"\nA.a=\"1\"\n");
        for (const char* name : {"one", "two", "three", "four", "five", "six"})
        {
            WriteFile(m_templates / name, std::string("template ") + name + "\n");
        }
        WriteFile(m_templates / "more" / "inner.cfg", "Inner.a=\"1\"\n");
        ASSERT_EQ(StoreAccess(m_install.allUsersData / "db").Write("Store.a=\"1\"\n"), 0);
    }

    // The changes before a later start.
    void StageLaterStart() const
    {
        WriteFile(m_install.userData / "fenmoor-config.cfg",
                  "SystemSettings.Logging.MaxFiles=\"2\"\nA.a=\"mine\"\n");
        WriteFile(m_install.allUsersData / "fenmoor-config.cfg",
                  "SystemSettings.Logging.MaxFiles=\"2\"\nA.a=\"1\"\nA.b=\"2\"\n");
        WriteFile(m_templates / "seven", "template seven\n");
        ASSERT_EQ(
            StoreAccess(m_install.allUsersData / "db").Write("Store.a=\"1\"\nStore.b=\"2\"\n"), 0);
    }

    std::map<std::string, std::string> UserFiles() const
    {
        std::map<std::string, std::string> files = Testing::TreeBytes(m_install.userData);
        files.erase(m_install.LogFile().filename().string());
        return files;
    }

    // A first and a later start, each run with `interruptions` where there are any.
    Starts FirstAndLaterStart(const std::optional<Testing::CallInterruptions>& interruptions,
                              std::vector<std::string>& interrupted)
    {
        Starts starts;
        StageFirstStart();
        const auto run = [&]
        {
            if (!interruptions)
            {
                return RunLauncher();
            }
            Testing::InterruptingCalls calls(INTERRUPTING_CALLS_LIBRARY, *interruptions,
                                             m_install.Root() / "interrupted.txt");
            const int exitCode = RunLauncher();
            EXPECT_TRUE(Eventually(ServiceEnded));
            const std::vector<std::string> names = calls.Interrupted();
            interrupted.insert(interrupted.end(), names.begin(), names.end());
            fs::remove(m_install.Root() / "interrupted.txt");
            return exitCode;
        };
        starts.firstExitCode = run();
        EXPECT_TRUE(Eventually(ServiceEnded));
        starts.afterFirst = UserFiles();
        StageLaterStart();
        starts.laterExitCode = run();
        EXPECT_TRUE(Eventually(ServiceEnded));
        starts.afterLater = UserFiles();
        starts.log = LogMessages(m_install.LogFile());
        return starts;
    }

    // The folders whose calls are interrupted.
    std::vector<fs::path> Folders() const
    {
        return {m_install.userData, m_install.allUsersData, m_install.runtime};
    }

    const fs::path m_templates = m_install.allUsersData / "templates";
};

TEST_F(InterruptedStartsTest, EachStartComesOutAsWithoutInterruptions)
{
    std::vector<std::string> interrupted;
    const Starts plain = FirstAndLaterStart(std::nullopt, interrupted);
    ASSERT_EQ(plain.firstExitCode, 5);
    ASSERT_EQ(plain.laterExitCode, 5);
    ASSERT_EQ(plain.log, (std::vector<std::string>{kStartOrdered, kStartOrdered}));
    ASSERT_EQ(plain.afterFirst.count("templates/six"), 1u);
    ASSERT_EQ(plain.afterLater.at("templates/seven"), "template seven\n");
    ASSERT_EQ(StoreAccess(m_install.userData / "db").Read(), "Store.a=\"1\"\nStore.b=\"2\"\n");

    for (const std::uint64_t seed : {1, 2, 3, 4})
    {
        Testing::CallInterruptions interruptions;
        interruptions.folders = Folders();
        interruptions.percent = 30;
        interruptions.seed = seed;
        const Starts starts = FirstAndLaterStart(interruptions, interrupted);
        EXPECT_TRUE(starts == plain) << "seed " << seed;
        EXPECT_EQ(starts.log, plain.log) << "seed " << seed;
    }
    // The interruptions reached the calls of each kind that the starts make.
    std::map<std::string, int> counts;
    for (const std::string& name : interrupted)
    {
        ++counts[name];
    }
    for (const char* name :
         {"open", "openat", "fstat", "fstatat", "lstat", "stat", "read", "write", "lseek", "flock",
          "fcntl", "opendir", "readdir", "linkat", "renameat", "connect", "poll"})
    {
        EXPECT_GT(counts[name], 0) << name;
    }
}

// A listing of a folder of the all-users data that fails part-way (an input/output error of the
// file system) has not given every entry: the preparation of the user data folder fails with its
// step (2 on a first start, 3 on a later one), and the client is not run with a part of its
// files.
TEST_F(InterruptedStartsTest, AListingThatFailsPartWayEndsTheStart)
{
    struct Case
    {
        const char* what;
        bool later;
        fs::path folder;
        long entriesBeforeFailing;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"first start, the all-users folder",
         false,
         m_install.allUsersData,
         3,
         {"Service encountered unexpected error: 2."}},
        {"first start, a folder in it",
         false,
         m_templates,
         4,
         {"Service encountered unexpected error: 2."}},
        {"later start, a folder in it",
         true,
         m_templates,
         4,
         {kStartOrdered, "Service encountered unexpected error: 3."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StageFirstStart();
        if (c.later)
        {
            ASSERT_EQ(RunLauncher(), 5);
            EXPECT_TRUE(Eventually(ServiceEnded));
            StageLaterStart();
        }
        int exitCode = -1;
        {
            Testing::CallInterruptions interruptions;
            interruptions.brokenListing = c.folder;
            interruptions.entriesBeforeFailing = c.entriesBeforeFailing;
            Testing::InterruptingCalls broken(INTERRUPTING_CALLS_LIBRARY, interruptions,
                                              m_install.Root() / "interrupted.txt");
            exitCode = RunLauncher();
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(LogMessages(m_install.LogFile()), c.log);
        EXPECT_TRUE(Eventually(ServiceEnded));
        fs::remove(m_install.LogFile());
    }
}

// Later starts of a user whose files the launcher cannot give every id they have (a group the
// user is not in, a group that a rootless container does not map), or in a sandbox that refuses
// hard links: each start still merges the keys the user lacks, and each file is replaced whole,
// its owner kept.
class UserFileSavesTest : public StartWithTheSecurityServiceTest
{
protected:
    UserFileSavesTest()
    {
        WriteFile(m_install.allUsersData / "fenmoor-config.cfg",
                  "New.Key=\"added\"\nUser.Key=\"theirs\"\n");
        EXPECT_EQ(
            StoreAccess(m_install.allUsersData / "db").Write("Store.a=\"1\"\nStore.b=\"2\"\n"), 0);
        // As an install gives them: every user may read the all-users files.
        for (const char* name : {"fmk.db", "sconf.dat"})
        {
            fs::permissions(m_install.allUsersData / "db" / name, static_cast<fs::perms>(0644));
        }
        m_handed = m_install.HandToAnotherUser();
        m_install.WriteControlConfig("Control.Process.Client.Command=\"libjvm.so\"\n"
                                     "Control.Process.Client.Options=\"-Djava.class.path=" +
                                     m_install.StagedClasses().string() +
                                     " -Xmx64m -XX:-UsePerfData -Dfenmoor.test.mode=thread"
                                     " -Dfenmoor.test.exitCode=5\"\n");
    }

    void SetUp() override
    {
        if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
        {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(m_handed);
    }

    // How the user's launcher runs.
    enum class Way
    {
        plainly,
        // In a user namespace that maps only the user's own ids.
        inANamespaceOfItsOwn,
        // Under a security module that refuses hard links.
        withLinksRefused,
    };

    // Returned when no user namespace can be made here.
    static constexpr int kNoNamespace = 200;

    // Runs the launcher as the other user, in the given way; its exit code.
    int RunAsTheUser(Way way) const
    {
        return Testing::RunAsAnotherUser(
            [&]
            {
                if (way == Way::inANamespaceOfItsOwn && !Testing::EnterUserNamespaceOfItsOwn())
                {
                    return kNoNamespace;
                }
                if (way == Way::withLinksRefused && !(Testing::FailSystemCall(SYS_linkat, EACCES) &&
                                                      Testing::FailSystemCall(SYS_link, EACCES)))
                {
                    return 2;
                }
                return LauncherTestSupport::RunLauncher(m_install.install,
                                                        m_install.StagedLauncher().c_str());
            });
    }

    bool m_handed = false;
    const fs::path m_userDatabase = m_install.userData / "db";
};

TEST_F(UserFileSavesTest, ALaterStartReplacesTheUsersFilesWholeWhereverTheyGainKeys)
{
    struct Case
    {
        const char* what;
        Way way;
        gid_t group;
        unsigned configMode;
        unsigned storeMode;
        // The permission bits after the start; the group is then the user's own.
        unsigned configModeAfter;
        unsigned storeModeAfter;
    };
    const Case cases[] = {
        {"a group the user is not in", Way::plainly, 0, 0644, 0640, 0644, 0600},
        {"a group the user namespace does not map", Way::inANamespaceOfItsOwn, 0, 0664, 0600, 0644,
         0600},
        {"hard links refused with EACCES", Way::withLinksRefused, Testing::kAnotherGroup, 0640,
         0600, 0640, 0600},
    };
    const fs::path config = m_install.userData / "fenmoor-config.cfg";
    const fs::path store = m_userDatabase / "sconf.dat";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteFile(config, "User.Key=\"mine\"\r\n");
        WriteKeyDatabase(m_userDatabase, {kStoreKey});
        ASSERT_EQ(StoreAccess(m_userDatabase).Write("Store.a=\"1\"\nStore.user=\"mine\"\n"), 0);
        ASSERT_TRUE(m_install.HandToAnotherUser());
        struct File
        {
            fs::path path;
            unsigned mode;
            unsigned modeAfter;
            ino_t inode = 0;
        };
        File files[] = {{config, c.configMode, c.configModeAfter},
                        {store, c.storeMode, c.storeModeAfter}};
        for (File& file : files)
        {
            ASSERT_EQ(::chown(file.path.c_str(), Testing::kAnotherUser, c.group), 0);
            ASSERT_EQ(::chmod(file.path.c_str(), file.mode), 0);
            struct stat status = {};
            ASSERT_EQ(::stat(file.path.c_str(), &status), 0);
            file.inode = status.st_ino;
        }

        const int exitCode = RunAsTheUser(c.way);
        if (exitCode == kNoNamespace)
        {
            GTEST_SKIP() << "no user namespace can be made here";
        }
        EXPECT_EQ(exitCode, 5);
        EXPECT_EQ(LogMessages(m_install.LogFile()), std::vector<std::string>{kStartOrdered});
        EXPECT_EQ(ReadBytes(config), "\xEF\xBB\xBFNew.Key=\"added\"\r\nUser.Key=\"mine\"\r\n");
        EXPECT_EQ(StoreAccess(m_userDatabase).Read(),
                  "Store.a=\"1\"\nStore.b=\"2\"\nStore.user=\"mine\"\n");
        for (const File& file : files)
        {
            SCOPED_TRACE(file.path.filename().string());
            struct stat status = {};
            ASSERT_EQ(::stat(file.path.c_str(), &status), 0);
            EXPECT_NE(status.st_ino, file.inode) << "rewritten in place";
            EXPECT_EQ(status.st_uid, Testing::kAnotherUser);
            EXPECT_EQ(status.st_gid, Testing::kAnotherGroup);
            EXPECT_EQ(status.st_mode & 07777, file.modeAfter);
        }
        EXPECT_TRUE(Testing::NewFilesIn(m_install.userData).empty());
        fs::remove_all(m_install.userData);
    }
}

TEST_F(UserFileSavesTest, AFirstStartWhereLinksAreRefusedCopiesEverything)
{
    EXPECT_EQ(RunAsTheUser(Way::withLinksRefused), 5);
    EXPECT_EQ(LogMessages(m_install.LogFile()), std::vector<std::string>{kStartOrdered});
    for (const char* name : {"fenmoor-config.cfg", "db/fmk.db", "db/sconf.dat"})
    {
        EXPECT_EQ(ReadBytes(m_install.userData / name), ReadBytes(m_install.allUsersData / name))
            << name;
    }
    EXPECT_TRUE(Testing::NewFilesIn(m_install.userData).empty());
}

} // namespace
