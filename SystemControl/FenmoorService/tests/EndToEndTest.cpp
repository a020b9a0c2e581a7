// The launcher program itself, run as a child process on a staged install with the real Java
// runtime and the test's client application.

#include "Platform/FileReplacement.h"
#include "Platform/NamedMutex.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/FileWatch.h"
#include "testing/LinkSwapper.h"
#include "testing/ReadLease.h"
#include "testing/SmallFileSystem.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using namespace LauncherTestSupport;
using Testing::ScopedEnvironmentVariable;
using namespace std::string_literals;

const std::string kStartOrdered = "Service received START request";
const std::string kStopOrdered = "Service received STOP request";

class EndToEndTest : public ::testing::Test
{
protected:
    EndToEndTest()
    {
        m_install.StageSecurityLibrary(FAKE_SEC_LIBRARY);
        m_install.StageLastingService();
        fs::create_directories(m_install.install / "jre");
        fs::create_directory_symlink(JVM_LIBRARY_FOLDER, m_install.install / "jre" / "bin");
        WriteFile(m_install.allUsersData / "fenmoor-config.cfg",
                  "SystemSettings.Logging.MaxFiles=\"2\"\n");
        fs::create_directories(m_install.allUsersData / "db");
    }

    // The client application's classes are those of the build, or a copy of them (see
    // StagedInstall::HandToAnotherUser), which another user's client can note nothing beside.
    void WriteControlConfig(const std::string& mode, int exitCode,
                            const fs::path& classes = TEST_CLASSES) const
    {
        const std::string marker =
            classes == TEST_CLASSES ? " -Dfenmoor.test.marker=" + Marker().string() : "";
        m_install.WriteControlConfig(
            "Control.Process.Client.Command=\"libjvm.so\"\n"
            "Control.Process.Client.ShutdownTimeInMs=\"200\"\n"
            "Control.Process.Client.Options=\"-Djava.class.path=" +
            classes.string() + " -Xmx64m -XX:-UsePerfData -Dfenmoor.test.mode=" + mode +
            " -Dfenmoor.test.exitCode=" + std::to_string(exitCode) + marker + "\"\n");
    }

    // Runs the program in the install folder; its exit code.
    int Run(const char* program = FENMOOR_PROGRAM) const
    {
        return LauncherTestSupport::RunLauncher(m_install.install, program);
    }

    fs::path Marker() const { return m_install.Root() / "marker.txt"; }
    std::vector<std::string> Log() const { return LogMessages(m_install.LogFile()); }

    StagedInstall m_install;
    ScopedEnvironmentVariable m_sanitizer{"ASAN_OPTIONS", SanitizerOptionsForTheJavaRuntime()};
};

TEST_F(EndToEndTest, TheApplicationEndsTheProcessAndTheServiceWithIt)
{
    WriteControlConfig("exit", 7);
    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadLines(Marker()), (std::vector<std::string>{"main ran with 0 arguments"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{kStartOrdered}));
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
    // The first run copied the all-users data into the user's folder.
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"),
              "SystemSettings.Logging.MaxFiles=\"2\"\n");
}

TEST_F(EndToEndTest, TheApplicationGoesOnAfterItsEntryReturns)
{
    WriteControlConfig("thread", 3);
    EXPECT_EQ(Run(), 3);
    // The launcher's main thread left the runtime when the entry returned, so that the
    // runtime's exit need not wait for it.
    EXPECT_EQ(ReadLines(Marker()),
              (std::vector<std::string>{"main ran with 0 arguments", "main's thread ended: true"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{kStartOrdered}));
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
}

// The stop after the run loop, which the launcher reaches only when the loop ends: the main
// thread, which left the runtime when the entry returned, destroys it, and the runtime waits
// for the application's last thread first.
TEST_F(EndToEndTest, TheStopDestroysTheRuntimeAfterTheApplicationsLastThread)
{
    WriteControlConfig("return", 0);
    EXPECT_EQ(Run(ATTEMPT_STOP_PROGRAM), 0);
    const std::vector<std::string> expected = {
        "main ran with 0 arguments",
        "the application's thread ended",
        "the runtime shut down after its last thread: true",
    };
    EXPECT_EQ(ReadLines(Marker()), expected);
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
}

TEST_F(EndToEndTest, AFailedEntryIsRetriedUntilTheRuntimeRefuses)
{
    WriteControlConfig("throw", 0);
    EXPECT_EQ(Run(), 0);
    // The second attempt cannot create a second Java runtime in the process.
    EXPECT_EQ(ReadLines(Marker()), (std::vector<std::string>{"main ran with 0 arguments"}));
    const std::vector<std::string> expected = {kStartOrdered, kStartOrdered, kStopOrdered};
    EXPECT_EQ(Log(), expected);
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
}

// A user's file that the launcher cannot read exactly: a merge would write back what it read,
// losing or changing what the file holds, so the start ends until the user mends the file. One
// that would gain no key is not written, and the start goes on. The all-users file has only
// SystemSettings.Logging.MaxFiles.
TEST_F(EndToEndTest, AUserCfgFileNotReadExactlyEndsTheStartOnlyWhenItWouldGainKeys)
{
    WriteControlConfig("exit", 7);
    fs::create_directories(m_install.userData / "db");
    struct Case
    {
        const char* what;
        std::string userConfig;
        bool gainsKeys;
    };
    const Case cases[] = {
        // The stray line ends what can be read of the file: a merge would write back only "A.a".
        {"a line with an empty key", "A.a=\"1\"\r\n=\"oops\"\r\nA.b=\"2\"\r\n", true},
        // ISO-8859-1: the byte would come back as U+FFFD.
        {"not UTF-8", "city=\"Z\xFCrich\"\r\n", true},
        // The value runs to the next lone quote: the x after it would be lost.
        {"a closing quote missing", "proxy=\"abc\r\nnext=\"x\"\r\n", true},
        // One line: only "a" would be written back.
        {"CR line ends", "a=\"1\"\rb=\"mine\"\rc=\"3\"\r", true},
        {"UTF-16 without its byte-order mark", "a\0=\0\"\0m\0i\0n\0e\0\"\0\r\0\n\0"s, true},
        // The value reads as the tab, "#202020\"" as a comment.
        {"a value after a tab",
         "Client.Color.Background =\t\"#202020\"\r\nSystemSettings.Logging.MaxFiles=\"5\"\r\n",
         false},
        {"a bare value, quoted lines after it",
         "SystemSettings.Logging.MaxFiles=\"5\"\r\na=mine\r\nb=\"x\"\r\n", false},
    };
    for (const Case& c : cases)
    {
        WriteFile(m_install.userData / "fenmoor-config.cfg", c.userConfig);
        fs::remove(m_install.LogFile());
        fs::remove(Marker());

        EXPECT_EQ(Run(), c.gainsKeys ? 0 : 7) << c.what;
        EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"), c.userConfig) << c.what;
        const std::vector<std::string> log =
            c.gainsKeys ? std::vector<std::string>{"Service encountered unexpected error: 3."}
                        : std::vector<std::string>{kStartOrdered};
        EXPECT_EQ(Log(), log) << c.what;
        EXPECT_EQ(fs::exists(Marker()), !c.gainsKeys) << c.what;
    }
}

// A pipe where the user's configuration belongs has no writer: the launcher reads it as a file
// it cannot open, without waiting for one, and ends the start at the merge it cannot do.
// The text as UTF-16 little-endian bytes, without a byte-order mark.
std::string Utf16WithoutMark(const std::string& text)
{
    std::string bytes;
    for (const char c : text)
    {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Later starts of a user with user files of each shape, the user's .cfg file and secure store
// beside all-users ones, the launcher run as another user (permission bits do not bind a
// privileged test). Nothing that a user file holds is lost: a file that a rewrite would not
// give back whole is left as it is, and ends the start (step 3) only where the user may write
// it; lines that hold nothing a caller reads are no reason against a rewrite, whatever they
// hold; keys of the all-users files that no user file can carry, or whose lines were not read
// exactly, are left out, the others merged, so that no user gets a value that the all-users
// file did not mean. The security library is the stand-in, which keeps its stores as plain text.
TEST_F(EndToEndTest, AUserFileLosesNothingAndStopsTheStartOnlyWhereItWouldBeWritten)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    const std::string allUsersConfig = "SystemSettings.Logging.MaxFiles=\"3\"\r\n";
    const std::string mine = "A.mine=\"x\"\r\n";
    const std::string mark = "\xEF\xBB\xBF";
    const std::string mergedMine = mark + mine + allUsersConfig;
    const std::string store = "Store.a=\"1\"\n";
    struct Case
    {
        const char* what;
        std::string allUsersConfig;
        std::string userConfig;
        unsigned userConfigMode;
        std::optional<std::string> mergedConfig; // none: left as it is
        std::string allUsersStore;
        std::string userStore;
        std::optional<std::string> mergedStore; // none: left as it is
        bool starts;
    };
    const Case cases[] = {
        {"lines without entry in the user's file", allUsersConfig,
         "[General]\r\n   # my note\r\n; a note\r\nsome words\r\n" + mine, 0644, mergedMine, store,
         store, std::nullopt, true},
        {"an entry commented out in the user's file", allUsersConfig,
         "  # proxy = \"http://old-proxy:8080\"\r\n" + mine, 0644,
         "\xEF\xBB\xBF#proxy=\"http://old-proxy:8080\"\r\n" + mine + allUsersConfig, store, store,
         std::nullopt, true},
        {"not read exactly, the user may not write it", allUsersConfig, "proxy=\"abc\r\n", 0444,
         std::nullopt, store, store, std::nullopt, true},
        {"not read exactly, the user may write it", allUsersConfig, "proxy=\"abc\r\n", 0644,
         std::nullopt, store, store, std::nullopt, false},
        {"a closing quote missing before a value that begins with #", allUsersConfig,
         "proxy=\"http://proxy:8080\r\ncolor=\"#ff0000\"\r\nlang=\"de\"\r\n", 0644, std::nullopt,
         store, store, std::nullopt, false},
        {"an entry commented out in the all-users file", allUsersConfig + "  # Old.Key = \"1\"\r\n",
         mine, 0644, mergedMine, store, store, std::nullopt, true},
        {"a CR alone in a key of the all-users file", allUsersConfig + "A.b\rc=\"2\"\r\n", mine,
         0644, mergedMine, store, store, std::nullopt, true},
        {"an all-users file in UTF-16 without its byte-order mark",
         Utf16WithoutMark(allUsersConfig), mine, 0644, std::nullopt, store, store, std::nullopt,
         true},
        {"a CR alone in a key of the all-users store", allUsersConfig, allUsersConfig, 0644,
         std::nullopt, store + "Store.b\rc=\"2\"\n", "Store.x=\"mine\"\n",
         store + "Store.x=\"mine\"\n", true},
        {"lines without entry and an entry commented out in the user's store", allUsersConfig,
         allUsersConfig, 0644, std::nullopt, store,
         "[Store]\n  # Store.old = \"0\"\n" + std::string("Store.x=\"mine\"\n"),
         "#Store.old=\"0\"\n" + store + "Store.x=\"mine\"\n", true},
        // A tab or a no-break space between "=" and a value in double quotes: the value reads as
        // the tab, and the rest as a comment.
        {"values after a tab in the user's file", allUsersConfig + "lang=\"de\"\r\n",
         "Client.Color.Background =\t\"#202020\"\r\nClient.Chat.Channel=\t\"#support\"\r\n", 0644,
         std::nullopt, store, store, std::nullopt, false},
        {"a value after a no-break space in the user's file", allUsersConfig,
         "Client.Chat.Channel=\xC2\xA0\"#support\"\r\n", 0644, std::nullopt, store, store,
         std::nullopt, false},
        {"a comment after a bare value in the user's file", allUsersConfig,
         "A.b=mine\" # my note\r\n", 0644, std::nullopt, store, store, std::nullopt, false},
        {"a value after a tab in the all-users file",
         allUsersConfig + "Client.Color.Background =\t\"#202020\"\r\n", mine, 0644, mergedMine,
         store, store, std::nullopt, true},
        {"a byte that is not UTF-8 in a value of the all-users file",
         allUsersConfig + "city=\"Z\xFCrich\"\r\n", mine, 0644, mergedMine, store, store,
         std::nullopt, true},
        {"a value after a tab in the all-users store", allUsersConfig, allUsersConfig, 0644,
         std::nullopt, store + "Store.b =\t\"#202020\"\n", "Store.x=\"mine\"\n",
         store + "Store.x=\"mine\"\n", true},
        // What only lines or line ends that a rewrite drops hold. The first: an all-users file
        // saved in ISO-8859-1, which a first start copied byte for byte, saved again as UTF-8
        // with a key added.
        {"a byte that is not UTF-8 in a comment of the user's file",
         "# Einstellungen f\xC3\xBCr alle Benutzer\r\n" + allUsersConfig + "lang=\"de\"\r\n",
         "# Einstellungen f\xFCr alle Benutzer\r\n" + allUsersConfig, 0644,
         mark + allUsersConfig + "lang=\"de\"\r\n", store, store, std::nullopt, true},
        {"a note after a value that begins with ;", allUsersConfig, "A.b=\"mine\" ; my note\r\n",
         0644, mark + "A.b=\"mine\"\r\n" + allUsersConfig, store, store, std::nullopt, true},
        {"a line holding only a zero character", allUsersConfig,
         "A.a=\"1\"\r\n\0\r\nA.b=\"2\"\r\n"s, 0644,
         mark + "A.a=\"1\"\r\nA.b=\"2\"\r\n" + allUsersConfig, store, store, std::nullopt, true},
        {"a CR alone at the end of the user's file", allUsersConfig, "A.b=\"mine\"\r", 0644,
         mark + "A.b=\"mine\"\r\n" + allUsersConfig, store, store, std::nullopt, true},
        {"a note that begins with ; in the user's store", allUsersConfig, allUsersConfig, 0644,
         std::nullopt, store, "Store.x=\"mine\" ; my note\n", store + "Store.x=\"mine\"\n", true},
        // A CR alone still counts where an editor that ends lines with one shows an entry after
        // it.
        {"a CR alone before an entry in a comment of the user's file", allUsersConfig,
         "# my note\rA.hidden=\"1\"\r\n", 0644, std::nullopt, store, store, std::nullopt, false},
    };
    WriteControlConfig("exit", 7, m_install.StagedClasses());
    const fs::path userConfig = m_install.userData / "fenmoor-config.cfg";
    const fs::path userStore = m_install.userData / "db" / "sconf.dat";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteFile(m_install.allUsersData / "fenmoor-config.cfg", c.allUsersConfig);
        WriteFile(m_install.allUsersData / "db" / "sconf.dat", c.allUsersStore);
        WriteFile(userConfig, c.userConfig);
        WriteFile(userStore, c.userStore);
        ASSERT_TRUE(m_install.HandToAnotherUser());
        fs::permissions(userConfig, static_cast<fs::perms>(c.userConfigMode));

        EXPECT_EQ(Testing::RunAsAnotherUser(
                      [&]
                      {
                          return LauncherTestSupport::RunLauncher(
                              m_install.install, m_install.StagedLauncher().c_str());
                      }),
                  c.starts ? 7 : 0);
        EXPECT_EQ(Log(),
                  std::vector<std::string>{c.starts ? kStartOrdered
                                                    : "Service encountered unexpected error: 3."});
        EXPECT_EQ(ReadBytes(userConfig), c.mergedConfig.value_or(c.userConfig));
        EXPECT_EQ(ReadBytes(userStore), c.mergedStore.value_or(c.userStore));
        fs::remove_all(m_install.userData);
    }
}

// A user whose data folder other users may write keeps the configuration file elsewhere, behind
// a link of their own. Another user swaps a link of theirs, which leads to a private file of the
// user's, with the user's link again and again while the launcher starts. The start goes on,
// and the merge writes the user's configuration file or nothing: never the private file.
TEST_F(EndToEndTest, ALinkSwappedAtTheUserFilesNameDuringAStartLeadsNoSaveElsewhere)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kIntruder = 4321;
    WriteControlConfig("exit", 7, m_install.StagedClasses());
    const std::string allUsersConfig = "SystemSettings.Logging.MaxFiles=\"3\"\r\n";
    const std::string mine = "A.mine=\"x\"\r\n";
    const std::string precious = "Secret.Key=\"the user's\"\r\n";
    WriteFile(m_install.allUsersData / "fenmoor-config.cfg", allUsersConfig);
    WriteFile(m_install.allUsersData / "db" / "sconf.dat", "Store.a=\"1\"\n");
    WriteFile(m_install.userData / "db" / "sconf.dat", "Store.a=\"1\"\n");
    const fs::path settings = m_install.home / "settings" / "fenmoor-config.cfg";
    const fs::path secret = m_install.home / "private" / "precious.cfg";
    WriteFile(settings, mine);
    WriteFile(secret, precious);
    const fs::path link = m_install.userData / "fenmoor-config.cfg";
    const fs::path decoy = m_install.userData / "decoy.cfg";
    fs::create_symlink(settings, link);
    fs::create_symlink(secret, decoy);
    ASSERT_TRUE(m_install.HandToAnotherUser());
    ASSERT_EQ(::lchown(link.c_str(), Testing::kAnotherUser, Testing::kAnotherGroup), 0);
    ASSERT_EQ(::lchown(decoy.c_str(), kIntruder, kIntruder), 0);
    fs::permissions(secret.parent_path(), static_cast<fs::perms>(0700));
    fs::permissions(secret, static_cast<fs::perms>(0600));
    fs::permissions(m_install.userData, static_cast<fs::perms>(0777));

    const Testing::LinkSwapper swapper(kIntruder, {}, link, decoy);
    ASSERT_TRUE(swapper.Swapping());
    EXPECT_EQ(Testing::RunAsAnotherUser(
                  [&]
                  {
                      return LauncherTestSupport::RunLauncher(m_install.install,
                                                              m_install.StagedLauncher().c_str());
                  }),
              7);
    EXPECT_EQ(Log(), std::vector<std::string>{kStartOrdered});
    EXPECT_EQ(ReadBytes(secret), precious);
    EXPECT_EQ(Testing::NamesIn(secret.parent_path()), std::vector<std::string>{"precious.cfg"});
    const std::string merged = ReadBytes(settings);
    EXPECT_TRUE(merged == mine || merged == "\xEF\xBB\xBF" + mine + allUsersConfig) << merged;
}

// Another program of the user holds a read lease on the user's configuration file (a file server
// caching it) and a third one watches it (a program that reloads its settings on a change). The
// file is not read exactly and would gain keys, so the launcher asks whether a save would write
// it: the question breaks no lease and shows no write, and the start ends as it does without
// them (step 3), the file left as it is.
TEST_F(EndToEndTest, AskingWhetherAUserFileWouldBeWrittenBreaksNoLeaseAndShowsNoWrite)
{
    WriteControlConfig("exit", 7);
    fs::create_directories(m_install.userData / "db");
    const fs::path userConfig = m_install.userData / "fenmoor-config.cfg";
    const std::string notReadExactly = "proxy=\"abc\r\nnext=\"x\"\r\n";
    WriteFile(userConfig, notReadExactly);
    const Testing::ReadLease lease(userConfig);
    ASSERT_TRUE(lease.Held()) << "no lease could be taken";
    const Testing::FileWatch watch(userConfig);
    ASSERT_TRUE(watch.Watching());

    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"Service encountered unexpected error: 3."});
    EXPECT_EQ(ReadBytes(userConfig), notReadExactly);
    EXPECT_TRUE(lease.Unbroken());
    const std::vector<std::uint32_t> events = watch.Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](std::uint32_t event) { return (event & IN_CLOSE_NOWRITE) != 0; }))
        << "the watcher was not told of the launcher's read";
    for (const std::uint32_t event : events)
    {
        EXPECT_EQ(event & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE), 0u) << std::hex << event;
    }
}

TEST_F(EndToEndTest, APipeInPlaceOfTheUserCfgFileDoesNotHoldTheStart)
{
    WriteControlConfig("exit", 7);
    fs::create_directories(m_install.userData / "db");
    const fs::path userConfig = m_install.userData / "fenmoor-config.cfg";
    ASSERT_EQ(::mkfifo(userConfig.c_str(), 0600), 0);

    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(fs::is_fifo(userConfig));
    EXPECT_EQ(Log(), std::vector<std::string>{"Service encountered unexpected error: 3."});
    EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(EndToEndTest, NamesThatAreNotUtf8AreCopiedOnTheFirstAndLaterStarts)
{
    WriteControlConfig("exit", 7);
    const std::string name = "caf\xE9.txt";
    WriteFile(m_install.allUsersData / name, "all users");

    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadBytes(m_install.userData / name), "all users");
    // A later start copies it again when the user's folder lacks it, and keeps the user's own.
    fs::remove(m_install.userData / name);
    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadBytes(m_install.userData / name), "all users");
    WriteFile(m_install.userData / name, "the user's");
    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadBytes(m_install.userData / name), "the user's");
    EXPECT_EQ(Log(), std::vector<std::string>(3, kStartOrdered));
}

TEST_F(EndToEndTest, AUserDataFolderThatIsNotUtf8IsUsedAsItIs)
{
    WriteControlConfig("exit", 7);
    const fs::path home = m_install.Root() / "home\xFF";
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", home.string());

    EXPECT_EQ(Run(), 7);
    const fs::path userData = home / "Corvane" / "Velno Fenmoor";
    EXPECT_EQ(LogMessages(userData / "fenmoor_starter.log"),
              std::vector<std::string>{kStartOrdered});
    EXPECT_EQ(ReadBytes(userData / "fenmoor-config.cfg"),
              "SystemSettings.Logging.MaxFiles=\"2\"\n");
    // Nothing went to a folder of another name beside it.
    std::vector<std::string> homes;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_install.Root()))
    {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 4, "home") == 0)
        {
            homes.push_back(name);
        }
    }
    EXPECT_EQ(homes, std::vector<std::string>{"home\xFF"});
}

TEST_F(EndToEndTest, LinksInTheAllUsersFolderAreCopiedAsWhatTheyLeadTo)
{
    WriteControlConfig("exit", 7);
    const fs::path shared = m_install.common / "shared profiles";
    WriteFile(shared / "default.cfg", "P.a=\"1\"\n");
    WriteFile(m_install.common / "notes.txt", "notes");
    fs::create_directory_symlink(shared, m_install.allUsersData / "profiles");
    fs::create_symlink(m_install.common / "notes.txt", m_install.allUsersData / "notes.txt");
    fs::create_symlink(m_install.common / "gone.cfg", m_install.allUsersData / "gone.cfg");
    fs::create_directory_symlink(m_install.allUsersData, m_install.allUsersData / "db" / "back");

    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadBytes(m_install.userData / "profiles" / "default.cfg"), "P.a=\"1\"\n");
    EXPECT_EQ(ReadBytes(m_install.userData / "notes.txt"), "notes");
    EXPECT_FALSE(fs::is_symlink(m_install.userData / "profiles"));
    EXPECT_FALSE(fs::is_symlink(m_install.userData / "notes.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_install.userData / "gone.cfg")));
    EXPECT_FALSE(fs::exists(m_install.userData / "db" / "back"));

    // The later start walks the links the same way.
    WriteFile(shared / "default.cfg", "P.a=\"1\"\nP.b=\"2\"\n");
    EXPECT_EQ(Run(), 7);
    EXPECT_NE(ReadBytes(m_install.userData / "profiles" / "default.cfg").find("P.b=\"2\""),
              std::string::npos);
    EXPECT_EQ(Log(), (std::vector<std::string>{kStartOrdered, kStartOrdered}));
}

// A save in the all-users folder that was cut off leaves its new file beside the file, private
// to the administrator who saved; a shortened name ends the same way. Neither the first nor a
// later start copies such a file, or fails on it.
TEST_F(EndToEndTest, NewFilesLeftInTheAllUsersFolderAreNeverCopied)
{
    WriteControlConfig("exit", 7);
    const std::string suffix = Platform::NarrowString(Platform::FileReplacement::kNewFileSuffix);
    const fs::path database = m_install.allUsersData / "db";
    WriteFile(database / "sconf.dat", "Store.a=\"1\"\n");
    WriteFile(database / ("sconf.dat" + suffix), "Store.a=\"cut off\"\n");
    fs::permissions(database / ("sconf.dat" + suffix), static_cast<fs::perms>(0600));
    if (Testing::WhyNoOtherUser().empty())
    {
        ASSERT_TRUE(Testing::GiveToAnotherUser(database / ("sconf.dat" + suffix)));
    }
    WriteFile(m_install.allUsersData / ("fenmoor-config.cfg" + suffix), "readable\n");
    WriteFile(m_install.allUsersData / ("~0123456789abcdef" + suffix), "shortened\n");

    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(Testing::NamesIn(m_install.userData),
              (std::vector<std::string>{"db", "fenmoor-config.cfg", "fenmoor_starter.log"}));
    EXPECT_EQ(Testing::NamesIn(m_install.userData / "db"), std::vector<std::string>{"sconf.dat"});

    fs::remove(m_install.userData / "db" / "sconf.dat");
    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(Testing::NamesIn(m_install.userData),
              (std::vector<std::string>{"db", "fenmoor-config.cfg", "fenmoor_starter.log"}));
    EXPECT_EQ(Testing::NamesIn(m_install.userData / "db"), std::vector<std::string>{"sconf.dat"});
    EXPECT_EQ(Log(), (std::vector<std::string>{kStartOrdered, kStartOrdered}));
}

TEST_F(EndToEndTest, AControlConfigurationTooLargeForTheMemoryEndsTheStartAndTheService)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    // A comment of 32 MB: read whole, and then as wide text of four times the size, the file
    // needs more than the 128 MB of address space that the launcher is given. The runtime
    // library it names would note being loaded.
    m_install.WriteControlConfig("Control.Process.Client.Command=\"" FAKE_JVM_LIBRARY "\"\n#" +
                                 std::string(std::size_t{32} << 20, 'x') + "\n");
    const fs::path limited = m_install.Root() / "limited";
    WriteScript(limited, "ulimit -v 131072 && exec " FENMOOR_PROGRAM);

    EXPECT_EQ(Run(limited.c_str()), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{kStartOrdered, kStopOrdered}));
    EXPECT_TRUE(m_install.JvmRecord().empty());
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
}

TEST_F(EndToEndTest, ASecondInstanceEndsAtOnce)
{
    WriteControlConfig("exit", 7);
    fs::create_directories(m_install.userData);
    Platform::NamedMutex::Outcome outcome;
    auto running = Platform::NamedMutex::Create(L"FenmoorStarterMutex", outcome);
    ASSERT_EQ(outcome, Platform::NamedMutex::Outcome::Created);

    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Log(),
              std::vector<std::string>{"Service instance already running. Can't start another."});
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_FALSE(fs::exists(m_install.install / "bin" / "Win32" / "SecSerFm.pid"));
}

// The user's data folder on a small file system of its own, which the tests fill up or make
// read-only.
class UserDiskTest : public EndToEndTest
{
protected:
    UserDiskTest() { WriteControlConfig("exit", 7); }

    void SetUp() override
    {
        if (!m_fileSystem.SkipReason().empty())
        {
            GTEST_SKIP() << m_fileSystem.SkipReason();
        }
    }

    // The paths, relative to the folder, of the files below it (the log left out) that are
    // whole copies of the files at the same place in the all-users data folder; and those that
    // are not, each marked "not a copy".
    std::vector<std::string> CopiesBelow(const fs::path& folder) const
    {
        std::vector<std::string> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        {
            const fs::path name = fs::relative(entry.path(), folder);
            if (entry.is_regular_file() && name != "fenmoor_starter.log")
            {
                const bool copy =
                    ReadBytes(entry.path()) == ReadBytes(m_install.allUsersData / name);
                files.push_back(name.string() + (copy ? "" : " not a copy"));
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    Testing::SmallFileSystem m_fileSystem{m_install.home, 512 * 1024};
};

TEST_F(UserDiskTest, AMergeThatCannotBeWrittenLeavesTheUserFileWhole)
{
    std::string userConfig;
    for (int key = 0; key < 150; ++key)
    {
        userConfig += "User.Key" + std::to_string(key) + "=\"the user's value " +
                      std::to_string(key) + "\"\r\n";
    }
    WriteFile(m_install.userData / "fenmoor-config.cfg", userConfig);
    fs::create_directories(m_install.userData / "db");
    WriteFile(m_install.LogFile(), "an older log line\r\n");
    // Room for a page of the merged file, not for all of it.
    m_fileSystem.FillUp("filler", 4096);

    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"), userConfig);
    EXPECT_TRUE(Testing::NewFilesIn(m_install.userData).empty());
    EXPECT_EQ(Log(), (std::vector<std::string>{"an older log line", kStartOrdered}));

    // With room again, the next start merges.
    fs::remove(m_install.home / "filler");
    EXPECT_EQ(Run(), 7);
    const std::string merged = ReadBytes(m_install.userData / "fenmoor-config.cfg");
    EXPECT_NE(merged.find("SystemSettings.Logging.MaxFiles=\"2\""), std::string::npos);
    EXPECT_NE(merged.find("User.Key149=\"the user's value 149\""), std::string::npos);
    EXPECT_EQ(std::count(merged.begin(), merged.end(), '\n'), 151);
}

TEST_F(UserDiskTest, AMergeIntoAReadOnlyFolderLeavesTheUserFileAndTheStartGoesOn)
{
    const std::string userConfig = "User.Key=\"the user's value\"\r\n";
    WriteFile(m_install.userData / "fenmoor-config.cfg", userConfig);
    fs::create_directories(m_install.userData / "db");
    ASSERT_TRUE(m_fileSystem.MakeReadOnly());

    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"), userConfig);
    EXPECT_EQ(ReadLines(Marker()), (std::vector<std::string>{"main ran with 0 arguments"}));
}

TEST_F(UserDiskTest, AnInterruptedFirstCopyIsCompletedByTheNextStart)
{
    std::string keys(339294, '\0');
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        keys[i] = static_cast<char>(i * 7 + i / 251);
    }
    WriteFile(m_install.allUsersData / "db" / "fmk.db", keys);
    WriteFile(m_install.allUsersData / "db" / "sconf.dat", "Store.a=\"1\"\n");
    WriteFile(m_install.allUsersData / "profiles" / "default.cfg", "P.a=\"1\"\n");
    // Too little room for the key database.
    ASSERT_TRUE(m_fileSystem.Resize(256 * 1024));

    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"Service encountered unexpected error: 2."});
    // Whatever was copied is whole, and nothing else is there.
    const std::vector<std::string> copied = CopiesBelow(m_install.userData);
    EXPECT_EQ(std::count(copied.begin(), copied.end(), "db/fmk.db"), 0);
    for (const std::string& name : copied)
    {
        EXPECT_EQ(name.find("not a copy"), std::string::npos) << name;
    }

    // With room again, the next start copies what the first one left out.
    ASSERT_TRUE(m_fileSystem.Resize(4 * 1024 * 1024));
    EXPECT_EQ(Run(), 7);
    const std::vector<std::string> all = {"db/fmk.db", "db/sconf.dat", "fenmoor-config.cfg",
                                          "profiles/default.cfg"};
    EXPECT_EQ(CopiesBelow(m_install.userData), all);
    EXPECT_EQ(Log(), (std::vector<std::string>{"Service encountered unexpected error: 2.",
                                               kStartOrdered}));
}

} // namespace
