#include "SystemControl/FenmoorService/UserDataFolder.h"

#include "Platform/FileReplacement.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"
#include "testing/AnotherUser.h"
#include "testing/FileAttributes.h"
#include "testing/SystemCallFilter.h"

#include <functional>
#include <list>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

using namespace LauncherTestSupport;
using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Testing::ScopedEnvironmentVariable;
using namespace std::string_literals;

constexpr int kServiceError = 13012;

// The lines that `merge` writes to the launcher's trace at WARNING and above.
std::vector<std::wstring> MergeWarnings(const std::function<void()>& merge)
{
    std::wostringstream trace;
    RecordedEvents registry;
    Common::SystemControl::Framework::CSystemControl::GetTraceControl()->AddStream(
        &trace, Common::SystemControl::Framework::TRACE_LEVEL_WARNING, false);
    merge();
    std::wistringstream lines(trace.str());
    std::vector<std::wstring> traced;
    for (std::wstring line; std::getline(lines, line);)
    {
        traced.push_back(line);
    }
    return traced;
}

// That the warnings are one for each key, in this order (as the trace shows them), each naming
// the key as left out of the merge for `why`.
void ExpectLeftOut(const std::vector<std::wstring>& warnings, const std::vector<std::wstring>& keys,
                   const std::wstring& why)
{
    ASSERT_EQ(warnings.size(), keys.size());
    for (std::size_t i = 0; i < warnings.size(); ++i)
    {
        EXPECT_NE(warnings[i].find(L"WARNING"), std::wstring::npos) << warnings[i];
        EXPECT_NE(
            warnings[i].find(L"Key \"" + keys[i] + L"\" left out of the merge: " + why + L"."),
            std::wstring::npos)
            << warnings[i];
    }
}

TEST(MergeMissingKeysTest, AddsOnlyWhatTheTargetLacksAsStoredText)
{
    CFileConfiguration source;
    CFileConfiguration target;
    ASSERT_TRUE(source.ParseText(L"A.x=\"new\"\n"
                                 L"A.y=\"say \"\"hi\"\"\"\n"
                                 L"B.list=\"1,2,3\"\n"
                                 L"B.z=\"\"\n"
                                 L"C.kept=\"from source\"\n"));
    ASSERT_TRUE(target.ParseText(L"C.kept=\"user's own\"\n"
                                 L"D.only=\"target only\"\n"));
    EXPECT_TRUE(mergeMissingKeys(source, target));
    EXPECT_EQ(target.SaveToText(), L"A.x=\"new\"\n"
                                   L"A.y=\"say \"\"hi\"\"\"\n"
                                   L"B.list=\"1,2,3\"\n"
                                   L"B.z=\"\"\n"
                                   L"C.kept=\"user's own\"\n"
                                   L"D.only=\"target only\"\n");
}

TEST(MergeMissingKeysTest, NothingAddedWhenTheTargetHasEveryKey)
{
    CFileConfiguration source;
    CFileConfiguration target;
    ASSERT_TRUE(source.ParseText(L"A.x=\"1\"\nA.y=\"2\"\n"));
    ASSERT_TRUE(target.ParseText(L"A.x=\"other\"\nA.y=\"2\"\nA.z=\"3\"\n"));
    const std::wstring before = target.SaveToText();
    EXPECT_FALSE(mergeMissingKeys(source, target));
    EXPECT_EQ(target.SaveToText(), before);

    CFileConfiguration empty;
    EXPECT_FALSE(mergeMissingKeys(empty, target));
}

// Keys whose entry lines would not read back as they are: each is left out and named on the
// trace at WARNING, control characters shown as escapes; the others are merged. A merge of
// nothing but such keys adds nothing.
TEST(MergeMissingKeysTest, KeysTheTargetCannotCarryAreLeftOutAndNamedOnTheTrace)
{
    CFileConfiguration source;
    CFileConfiguration target;
    ASSERT_TRUE(source.ParseText(L"  # Old.Key = \"1\"\n"
                                 L"A.b\rc=\"2\"\n"
                                 L"z\0=\"3\"\n"
                                 L"A.ok=\"4\"\n"s));
    ASSERT_TRUE(target.ParseText(L"A.mine=\"x\"\n"));

    bool added = false;
    ExpectLeftOut(MergeWarnings([&] { added = mergeMissingKeys(source, target); }),
                  {L"#Old.Key", L"A.b\\x0Dc", L"z\\x00"},
                  L"the configuration text form cannot hold it");
    EXPECT_TRUE(added);
    EXPECT_EQ(target.SaveToText(), L"A.mine=\"x\"\nA.ok=\"4\"\n");

    source.RemoveKey(L"A.ok");
    CFileConfiguration empty;
    EXPECT_FALSE(mergeMissingKeys(source, empty));
    EXPECT_EQ(empty.SaveToText(), L"");
}

// Entries that the source did not read exactly may hold another value than the one its file
// meant (after a tab, a value read as the tab and the rest taken for a comment): each is left
// out and named on the trace with why, where the target lacks it; the entry read last for a key
// counts.
TEST(MergeMissingKeysTest, EntriesNotReadExactlyAreLeftOutAndNamedOnTheTrace)
{
    CFileConfiguration source;
    CFileConfiguration target;
    ASSERT_FALSE(source.ParseWholeText(L"A.tab =\t\"#202020\"\n"
                                       L"A.nbsp=\u00A0\"#support\"\n"
                                       L"A.mine=\t\"#x\"\n"
                                       L"A.later=\t\"#x\"\nA.later=\"2\"\n"
                                       L"A.ok=\"1\"\n"));
    ASSERT_TRUE(target.ParseText(L"A.mine=\"x\"\n"));

    bool added = false;
    ExpectLeftOut(MergeWarnings([&] { added = mergeMissingKeys(source, target); }),
                  {L"A.nbsp", L"A.tab"}, L"its line was not read exactly");
    EXPECT_TRUE(added);
    EXPECT_EQ(target.SaveToText(), L"A.later=\"2\"\nA.mine=\"x\"\nA.ok=\"1\"\n");
}

// The all-users folder and the user's folder of a later run (the user's database folder
// exists), without the synchronisation of the secure store.
class SyncFolderTest : public ::testing::Test
{
protected:
    bool Sync() { return syncFolder(m_source.wstring(), m_target.wstring()); }

    Testing::TemporaryDirectory m_dir;
    const fs::path m_source = m_dir.Path() / "all users";
    const fs::path m_target = m_dir.Path() / "user";
};

TEST_F(SyncFolderTest, CopiesMissingFilesAndNeverReplacesPresentOnes)
{
    WriteFile(m_source / "new.txt", "new");
    WriteFile(m_source / "present.txt", "all users");
    WriteFile(m_source / "db" / "fmk.db", "keys");
    WriteFile(m_target / "present.txt", "user");
    WriteFile(m_target / "own.txt", "own");
    fs::create_directories(m_target / "db");

    ASSERT_TRUE(Sync());
    EXPECT_EQ(ReadBytes(m_target / "new.txt"), "new");
    EXPECT_EQ(ReadBytes(m_target / "present.txt"), "user");
    EXPECT_EQ(ReadBytes(m_target / "db" / "fmk.db"), "keys");
    EXPECT_EQ(ReadBytes(m_target / "own.txt"), "own");
}

TEST_F(SyncFolderTest, MergesMissingKeysIntoPresentCfgFiles)
{
    WriteFile(m_source / "settings.cfg", "A.b=\"1\"\nA.c=\"2\"\nA.d=\"all users\"\n");
    WriteFile(m_target / "settings.cfg", "# the user's comment\nA.d=\"user\"\n");
    WriteFile(m_source / "same.cfg", "A.b=\"1\"\n");
    const std::string untouched = "# kept as it is\nA.b=\"other\"\n";
    WriteFile(m_target / "same.cfg", untouched);

    ASSERT_TRUE(Sync());
    CFileConfiguration merged;
    ASSERT_TRUE(merged.LoadFile((m_target / "settings.cfg").wstring()));
    EXPECT_EQ(merged.SaveToText(), L"A.b=\"1\"\nA.c=\"2\"\nA.d=\"user\"\n");
    EXPECT_EQ(ReadBytes(m_target / "settings.cfg").find("comment"), std::string::npos);
    EXPECT_EQ(ReadBytes(m_target / "same.cfg"), untouched);
}

TEST_F(SyncFolderTest, OnlyLowerCaseCfgNamesAreMergedAndDotNamesAreSkipped)
{
    const std::string source = "A.new=\"1\"\n";
    const std::string target = "A.old=\"2\"\n";
    for (const char* name : {"A.CFG", "a.cfg.bak", "a.cfg", ".cfg", ".hidden.cfg"})
    {
        WriteFile(m_source / name, source);
        WriteFile(m_target / name, target);
    }
    WriteFile(m_source / ".only-in-source", "x");
    WriteFile(m_source / ".dotted" / "inside.txt", "x");

    ASSERT_TRUE(Sync());
    EXPECT_EQ(ReadBytes(m_target / "A.CFG"), target);
    EXPECT_EQ(ReadBytes(m_target / "a.cfg.bak"), target);
    EXPECT_EQ(ReadBytes(m_target / ".cfg"), target);
    EXPECT_EQ(ReadBytes(m_target / ".hidden.cfg"), target);
    EXPECT_NE(ReadBytes(m_target / "a.cfg").find("A.new"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_target / ".only-in-source"));
    EXPECT_FALSE(fs::exists(m_target / ".dotted"));
}

TEST_F(SyncFolderTest, AFolderTheUserLacksIsCreatedAndFilled)
{
    WriteFile(m_source / "profiles" / "default.cfg", "P.a=\"1\"\n");
    WriteFile(m_source / "profiles" / "deep" / "data.bin", "bin");
    fs::create_directories(m_target);

    ASSERT_TRUE(Sync());
    EXPECT_EQ(ReadBytes(m_target / "profiles" / "default.cfg"), "P.a=\"1\"\n");
    EXPECT_EQ(ReadBytes(m_target / "profiles" / "deep" / "data.bin"), "bin");
}

TEST_F(SyncFolderTest, LinksCountAsWhatTheyLeadToAndLinksToNowhereOrBackAreSkipped)
{
    WriteFile(m_dir.Path() / "shared" / "profile.cfg", "P.a=\"1\"\n");
    WriteFile(m_dir.Path() / "outside.txt", "outside");
    fs::create_directories(m_source / "inner");
    fs::create_directory_symlink(m_dir.Path() / "shared", m_source / "profiles");
    fs::create_symlink(m_dir.Path() / "outside.txt", m_source / "file.txt");
    fs::create_symlink(m_dir.Path() / "nowhere", m_source / "dangling.cfg");
    fs::create_directory_symlink(m_source, m_source / "inner" / "loop");
    // A link into the user's folder itself, and a pipe, which has no content and no writer.
    fs::create_directory_symlink(m_target, m_source / "inner" / "into-user");
    ASSERT_EQ(::mkfifo((m_source / "pipe").c_str(), 0600), 0);
    fs::create_directories(m_target);

    ASSERT_TRUE(Sync());
    EXPECT_EQ(ReadBytes(m_target / "profiles" / "profile.cfg"), "P.a=\"1\"\n");
    EXPECT_EQ(ReadBytes(m_target / "file.txt"), "outside");
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_target / "dangling.cfg")));
    EXPECT_FALSE(fs::exists(m_target / "inner" / "loop"));
    EXPECT_FALSE(fs::exists(m_target / "inner" / "into-user"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_target / "pipe")));

    // Through the link the later syncs add keys and files as for a folder of its own.
    WriteFile(m_dir.Path() / "shared" / "profile.cfg", "P.a=\"2\"\nP.b=\"2\"\n");
    WriteFile(m_dir.Path() / "shared" / "new.txt", "new");
    ASSERT_TRUE(Sync());
    CFileConfiguration merged;
    ASSERT_TRUE(merged.LoadFile((m_target / "profiles" / "profile.cfg").wstring()));
    EXPECT_EQ(merged.SaveToText(), L"P.a=\"1\"\nP.b=\"2\"\n");
    EXPECT_EQ(ReadBytes(m_target / "profiles" / "new.txt"), "new");
}

TEST_F(SyncFolderTest, ACfgFileThatCannotBeLoadedStopsTheWalk)
{
    // The source file is never closed by its quote, then the target file.
    WriteFile(m_source / "broken.cfg", "A.x=\"never closed\n");
    WriteFile(m_target / "broken.cfg", "A.x=\"1\"\n");
    EXPECT_FALSE(Sync());
    EXPECT_EQ(ReadBytes(m_target / "broken.cfg"), "A.x=\"1\"\n");

    fs::remove(m_source / "broken.cfg");
    WriteFile(m_source / "open.cfg", "A.x=\"1\"\nA.y=\"2\"\n");
    WriteFile(m_target / "open.cfg", "A.x=\"never closed\n");
    EXPECT_FALSE(Sync());
    EXPECT_EQ(ReadBytes(m_target / "open.cfg"), "A.x=\"never closed\n");
}

// A user's file that is not read exactly stays byte for byte as it is; it fails the walk only
// where a merge would rewrite it, which it cannot do without losing or changing what it holds.
TEST_F(SyncFolderTest, AUserCfgFileNotReadExactlyFailsTheWalkOnlyWhenItWouldGainKeys)
{
    const std::string userFiles[] = {
        "A.a=\"Z\xFCrich\"\n", // ISO-8859-1, in a value
        "A.a=\t\"#1\"\n",      // a tab before the value: it reads as the tab, "#1\"" as a comment
        "A.a=mine\nA.b=\"x\"\n",
        "A.a=\"1\"\n=\"stray\"\nA.b=\"2\"\n",
        "A.a=\"never closed\nA.b=\"2\"\n",
        "A.a=\"1\"\rA.b=\"2\"\r",
    };
    for (const std::string& user : userFiles)
    {
        for (const bool gainsKeys : {false, true})
        {
            SCOPED_TRACE(testing::PrintToString(user) + (gainsKeys ? " gaining" : ""));
            WriteFile(m_source / "a.cfg", gainsKeys ? "A.a=\"1\"\nA.new=\"1\"\n" : "A.a=\"1\"\n");
            WriteFile(m_target / "a.cfg", user);
            EXPECT_EQ(Sync(), !gainsKeys);
            EXPECT_EQ(ReadBytes(m_target / "a.cfg"), user);
        }
    }
}

// A user's file is never written with what would not read back as it was: one read only in part
// (the parse ends at a line with an empty key) stays as it is and the walk fails; a key of the
// all-users file that would not read back as it stands (a CR alone in it), or whose line was not
// read exactly (a value after a tab, a byte that is no UTF-8 in its value), is left out, and the
// file gains the others. What only the lines a rewrite drops hold is no reason against it.
TEST_F(SyncFolderTest, AUserCfgFileIsNotWrittenWithWhatWouldNotReadBack)
{
    struct Case
    {
        std::string allUsers;
        std::string user;
        std::optional<std::string> merged; // none: the walk fails, the file as it was
    };
    const Case cases[] = {
        {"A.new=\"1\"\n", "A.x=\"1\"\n=\"stray\"\nA.y=\"2\"\n", std::nullopt},
        {"A.a=\"1\"\nA.b\rc=\"2\"\n", "A.x=\"mine\"\n",
         "\xEF\xBB\xBF"
         "A.a=\"1\"\r\nA.x=\"mine\"\r\n"},
        {"A.a=\"1\"\nA.color =\t\"#202020\"\nA.city=\"Z\xFCrich\"\n# f\xFCr alle\n",
         "A.x=\"mine\"\n",
         "\xEF\xBB\xBF"
         "A.a=\"1\"\r\nA.x=\"mine\"\r\n"},
        {"A.new=\"1\"\n", "# f\xFCr mich\nA.x=\"mine\" ; my note\n\0\nA.y=\"2\"\r"s,
         "\xEF\xBB\xBF"
         "A.new=\"1\"\r\nA.x=\"mine\"\r\nA.y=\"2\"\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.allUsers));
        WriteFile(m_source / "a.cfg", c.allUsers);
        WriteFile(m_target / "a.cfg", c.user);
        EXPECT_EQ(Sync(), c.merged.has_value());
        EXPECT_EQ(ReadBytes(m_target / "a.cfg"), c.merged.value_or(c.user));
    }
}

// A user's file with a value whose closing quote is missing, over a CR alone (a line pasted from
// a text with old Mac line ends) instead of a LF: it runs on to the quote that opens the next
// line's value, and what follows that quote is that value, which a rewrite would lose. As for
// the same file with a LF there, the file stays as it is and the walk fails.
TEST_F(SyncFolderTest, AUserCfgFileWhoseValueRanOnOverALoneCrIsNotRewritten)
{
    for (const char* lineEnd : {"\n", "\r"})
    {
        SCOPED_TRACE(testing::PrintToString(lineEnd));
        WriteFile(m_source / "a.cfg", "lang=\"en\"\nnew=\"1\"\n");
        const std::string user =
            "proxy=\"http://proxy:8080"s + lineEnd + "color=\"#ff0000\"\r\nlang=\"de\"\r\n";
        WriteFile(m_target / "a.cfg", user);
        EXPECT_FALSE(Sync());
        EXPECT_EQ(ReadBytes(m_target / "a.cfg"), user);
    }
}

// A user's file reached through a link that another user put in a folder that others may
// write: a save does not follow such a link (it might lead to a file of the user's elsewhere)
// and never writes the file, as for a file the user may not write. Whether or not the file is
// read exactly, it keeps its content and the walk goes on: it would not be written anyway.
TEST_F(SyncFolderTest, AUserCfgFileBehindALinkThatASaveDoesNotFollowNeverEndsTheWalk)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    for (const bool exact : {true, false})
    {
        SCOPED_TRACE(exact ? "exact" : "not exact");
        WriteFile(m_source / "a.cfg", "A.new=\"1\"\n");
        const std::string before = exact ? "A.x=\"1\"\n" : "A.x=\"1\"\n=\"stray\"\n";
        const fs::path elsewhere = m_dir.Path() / "elsewhere.cfg";
        WriteFile(elsewhere, before);
        fs::create_directories(m_target);
        fs::permissions(m_target, static_cast<fs::perms>(01777));
        fs::create_symlink(elsewhere, m_target / "a.cfg");
        ASSERT_EQ(
            ::lchown((m_target / "a.cfg").c_str(), Testing::kAnotherUser, Testing::kAnotherGroup),
            0);

        EXPECT_TRUE(Sync());
        EXPECT_EQ(ReadBytes(elsewhere), before);
        EXPECT_TRUE(fs::is_symlink(m_target / "a.cfg"));
        fs::remove(m_target / "a.cfg");
    }
}

// What a writer leaves behind when it is cut off, in the all-users folder: new files of saves
// that never took place, one of them private to the administrator who wrote it. The user's
// start neither copies them nor fails on them.
TEST_F(SyncFolderTest, NewFilesThatWritersLeftAreSkipped)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    const std::string suffix = Platform::NarrowString(Platform::FileReplacement::kNewFileSuffix);
    fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    WriteFile(m_source / "db" / "sconf.dat", "store");
    WriteFile(m_source / "db" / ("sconf.dat" + suffix), "cut off");
    fs::permissions(m_source / "db" / ("sconf.dat" + suffix), static_cast<fs::perms>(0600));
    WriteFile(m_source / ("settings.cfg" + suffix), "A.a=\"1\"\n");
    WriteFile(m_source / ("~0123456789abcdef" + suffix), "a shortened name");
    fs::create_directories(m_target);
    ASSERT_TRUE(Testing::GiveToAnotherUser(m_target));

    EXPECT_EQ(Testing::RunAsAnotherUser([&] { return Sync() ? 0 : 1; }), 0);
    EXPECT_EQ(Testing::NamesIn(m_target), std::vector<std::string>{"db"});
    EXPECT_EQ(Testing::NamesIn(m_target / "db"), std::vector<std::string>{"sconf.dat"});
}

// Run as another user who owns the user's folder: a file of theirs that they may not write
// keeps its content and the walk goes on, also where it is not read exactly; a file they may
// write, in their folder that they may not write, gains the keys in place, and where it is not
// read exactly, it is left as it is and the walk fails.
TEST_F(SyncFolderTest, AUserCfgFileGainsKeysOnlyWhereTheUserMayWriteIt)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    struct Case
    {
        unsigned folderMode;
        unsigned fileMode;
        bool exact;
    };
    for (const Case& c : {Case{0700, 0444, true}, Case{0500, 0600, true}, Case{0700, 0444, false},
                          Case{0500, 0600, false}})
    {
        SCOPED_TRACE(::testing::Message() << std::oct << c.folderMode << " " << c.fileMode
                                          << (c.exact ? "" : " not exact"));
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
        WriteFile(m_source / "a.cfg", "A.new=\"1\"\n");
        const std::string before = c.exact ? "A.x=\"1\"\n" : "A.x=\"never closed\n";
        WriteFile(m_target / "a.cfg", before);
        for (const fs::path& path : {m_target, m_target / "a.cfg"})
        {
            ASSERT_TRUE(Testing::GiveToAnotherUser(path));
        }
        fs::permissions(m_target / "a.cfg", static_cast<fs::perms>(c.fileMode));
        fs::permissions(m_target, static_cast<fs::perms>(c.folderMode));

        const bool mayWrite = (c.fileMode & 0200) != 0;
        EXPECT_EQ(Testing::RunAsAnotherUser([&] { return Sync() ? 0 : 1; }),
                  c.exact || !mayWrite ? 0 : 1);
        EXPECT_EQ(ReadBytes(m_target / "a.cfg"), c.exact && mayWrite
                                                     ? "\xEF\xBB\xBF"
                                                       "A.new=\"1\"\r\nA.x=\"1\"\r\n"
                                                     : before);
        fs::permissions(m_target, static_cast<fs::perms>(0700));
        fs::remove_all(m_target);
    }
}

// Ways the system keeps a process from writing a file that its permission bits do not show: an
// administrator who locks a user's file (immutable, or append-only, which no save can write
// either), a sandbox that lets the process open no file for writing (Landlock), and a rootless
// container whose runtime refuses faccessat2 (EPERM), where the file's owner is one that the
// container does not map, so that its root may not write the file. Each is applied to `file`
// for a child process that runs `task` and is lifted again before the child's exit code is
// returned; -1 where the system takes none of it.
enum class WriteLock
{
    Immutable,
    AppendOnly,
    Sandbox,
    Container,
};

const char* NameOf(WriteLock lock)
{
    switch (lock)
    {
    case WriteLock::Immutable:
        return "immutable";
    case WriteLock::AppendOnly:
        return "append-only";
    case WriteLock::Sandbox:
        return "sandbox";
    case WriteLock::Container:
        return "container";
    }
    return "";
}

// Lets this process open no file for writing from now on, for good.
bool OpenNothingForWriting()
{
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = LANDLOCK_ACCESS_FS_WRITE_FILE;
    const int ruleset =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    const bool restricted = ruleset >= 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                            ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    if (ruleset >= 0)
    {
        ::close(ruleset);
    }
    return restricted;
}

int ExitCodeWithWriteLock(WriteLock lock, const fs::path& file, const std::function<int()>& task)
{
    if (lock == WriteLock::Sandbox)
    {
        return Testing::ExitCodeInChild([&] { return OpenNothingForWriting() ? task() : -1; });
    }
    if (lock == WriteLock::Container)
    {
        if (!Testing::GiveToAnotherUser(file))
        {
            return -1;
        }
        const int code = Testing::ExitCodeInChild(
            [&]
            {
                return Testing::EnterUserNamespaceOfItsOwn() && Testing::FilterOutFaccessat2(EPERM)
                           ? task()
                           : -1;
            });
        EXPECT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
        return code;
    }
    const int flag = lock == WriteLock::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL;
    if (!Testing::SetFileFlag(file, flag, true))
    {
        return -1;
    }
    const int code = Testing::ExitCodeInChild(task);
    EXPECT_TRUE(Testing::SetFileFlag(file, flag, false));
    return code;
}

// A user's file that the system keeps the user from writing, though its permission bits allow
// it, is one that the user may not write, as one of mode 0444 is: it would not be written
// anyway, so a file not read exactly that lacks keys keeps its content and the walk goes on.
// One read exactly shows that no save gets through: it stays as it is, and the walk goes on.
// A sandbox that lets the process open no file for writing, though the system's test says it
// may write the file (Landlock), shows only to an open for writing, which other programs would
// see: there a file not read exactly that lacks keys counts as one a save would write, and ends
// the walk with its content kept.
TEST_F(SyncFolderTest, AUserCfgFileThatTheSystemKeepsFromWritesNeverEndsTheWalk)
{
    for (const WriteLock lock :
         {WriteLock::Immutable, WriteLock::AppendOnly, WriteLock::Sandbox, WriteLock::Container})
    {
        for (const bool exact : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << NameOf(lock) << (exact ? "" : ", not exact"));
            WriteFile(m_source / "a.cfg", "A.new=\"1\"\n");
            // Saved in ISO-8859-1.
            const std::string before = exact ? "A.x=\"1\"\n" : "A.city=\"Z\xFCrich\"\n";
            WriteFile(m_target / "a.cfg", before);

            const int code =
                ExitCodeWithWriteLock(lock, m_target / "a.cfg", [&] { return Sync() ? 0 : 1; });
            if (code == -1)
            {
                GTEST_SKIP() << "the system takes no " << NameOf(lock) << " lock here";
            }
            EXPECT_EQ(code, lock == WriteLock::Sandbox && !exact ? 1 : 0);
            EXPECT_EQ(ReadBytes(m_target / "a.cfg"), before);
        }
    }
}

// The open of the user's file does not wait for a writer, and the pipe is left as it is.
TEST_F(SyncFolderTest, APipeInPlaceOfAUserCfgFileFailsTheWalk)
{
    WriteFile(m_source / "a.cfg", "A.new=\"1\"\n");
    fs::create_directories(m_target);
    ASSERT_EQ(::mkfifo((m_target / "a.cfg").c_str(), 0600), 0);
    EXPECT_FALSE(Sync());
    EXPECT_TRUE(fs::is_fifo(m_target / "a.cfg"));
}

TEST_F(SyncFolderTest, ASourceFolderThatCannotBeListedFailsTheWalk)
{
    EXPECT_FALSE(Sync()); // no all-users folder at all

    // A subfolder nested so deep that its path is longer than any path the system takes.
    fs::create_directories(m_source);
    fs::create_directories(m_target);
    {
        CurrentFolder inside(m_source);
        const std::string name(200, 'n');
        for (int depth = 0; depth < 22; ++depth)
        {
            fs::create_directory(name);
            fs::current_path(name);
        }
    }
    EXPECT_FALSE(Sync());
}

// The whole preparation on a staged install. The security library is the stand-in, which
// keeps its stores as plain text.
class PrepareUserDataFolderTest : public ::testing::Test
{
protected:
    PrepareUserDataFolderTest()
    {
        m_install.StageSecurityLibrary(FAKE_SEC_LIBRARY);
        WriteFile(m_install.allUsersData / "fenmoor-config.cfg",
                  "SystemSettings.Logging.MaxFiles=\"3\"\n");
        WriteFile(m_install.allUsersData / "db" / "sconf.dat", "Store.a=\"1\"\n");
    }

    StagedInstall m_install;
    CurrentFolder m_current{m_install.install};
    RecordedEvents m_events;
};

TEST_F(PrepareUserDataFolderTest, TheFirstRunCopiesEverythingWithoutTheStoreSync)
{
    WriteFile(m_install.userData / "fenmoor_starter.log", "an older log");
    WriteFile(m_install.userData / "fenmoor-config.cfg", "replaced on a first run");

    ASSERT_TRUE(prepareUserDataFolder());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"),
              "SystemSettings.Logging.MaxFiles=\"3\"\n");
    EXPECT_EQ(ReadBytes(m_install.userData / "db" / "sconf.dat"), "Store.a=\"1\"\n");
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor_starter.log"), "an older log");
    EXPECT_TRUE(m_install.SecurityCalls().empty());
}

TEST_F(PrepareUserDataFolderTest, ALaterRunSyncsFilesAndTheStore)
{
    WriteFile(m_install.allUsersData / "db" / "sconf.dat", "Store.a=\"1\"\nStore.b=\"2\"\n");
    WriteFile(m_install.allUsersData / "new.cfg", "N.a=\"1\"\n");
    WriteFile(m_install.userData / "fenmoor-config.cfg", "SystemSettings.Logging.MaxFiles=\"9\"\n");
    WriteFile(m_install.userData / "db" / "sconf.dat", "Store.b=\"user\"\n");

    ASSERT_TRUE(prepareUserDataFolder());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"),
              "SystemSettings.Logging.MaxFiles=\"9\"\n");
    EXPECT_EQ(ReadBytes(m_install.userData / "new.cfg"), "N.a=\"1\"\n");
    EXPECT_EQ(ReadBytes(m_install.userData / "db" / "sconf.dat"),
              "Store.a=\"1\"\nStore.b=\"user\"\n");
}

// A user's file that is not read whole and exactly as written stays byte for byte as it was,
// and the start ends at step 3; any other gains the keys it lacks, written back in the form's
// UTF-8 with CR LF line ends.
TEST_F(PrepareUserDataFolderTest, OnlyAUserCfgFileReadExactlyAsWrittenIsMerged)
{
    WriteFile(m_install.allUsersData / "fenmoor-config.cfg", "b=\"two\"\n");
    fs::create_directories(m_install.userData / "db");
    const std::string merged = "\xEF\xBB\xBF"
                               "b=\"two\"\r\ncity=\"Z\xC3\xBCrich\"\r\n";
    struct Case
    {
        const char* what;
        std::string user;
        std::optional<std::string> mergedInto; // none: not rewritten
    };
    const Case cases[] = {
        {"UTF-8", "city=\"Z\xC3\xBCrich\"\n", merged},
        {"ISO-8859-1", "city=\"Z\xFCrich\"\r\n", std::nullopt},
        {"UTF-16 LE",
         "\xFF\xFE"
         "c\0i\0t\0y\0=\0\"\0Z\0\xFC\0r\0i\0c\0h\0\"\0\r\0\n\0"s,
         merged},
        {"UTF-16 BE", "\xFE\xFF\0c\0i\0t\0y\0=\0\"\0Z\0\xFC\0r\0i\0c\0h\0\"\0\r\0\n"s, merged},
        {"UTF-16 with a byte left over",
         "\xFF\xFE"
         "c\0i\0t\0y\0=\0\"\0Z\0\"\0\n"s,
         std::nullopt},
        {"UTF-16 with a lone surrogate",
         "\xFF\xFE"
         "c\0i\0t\0y\0=\0\"\0\x3D\xD8\"\0"s,
         std::nullopt},
        {"a bare value over a line end", "a=\"1\"\r\nproxy=\r\nb=\"mine\"\r\n", std::nullopt},
        {"a last key without value", "city=\"Z\xC3\xBCrich\"\r\nk=", merged},
        {"a last key without value, blanks after", "city=\"Z\xC3\xBCrich\"\r\nk=  ", merged},
    };
    std::size_t seen = 0;
    for (const Case& c : cases)
    {
        WriteFile(m_install.userData / "fenmoor-config.cfg", c.user);
        EXPECT_EQ(prepareUserDataFolder(), c.mergedInto.has_value()) << c.what;
        const std::vector<Event> written(m_events.Events().begin() + seen, m_events.Events().end());
        seen = m_events.Events().size();
        const std::vector<Event> expected =
            c.mergedInto ? std::vector<Event>() : std::vector<Event>{{kServiceError, {3}}};
        EXPECT_EQ(written, expected) << c.what;
        EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"),
                  c.mergedInto.value_or(c.user))
            << c.what;
    }
}

TEST_F(PrepareUserDataFolderTest, EachFailureWritesItsStep)
{
    struct Case
    {
        const char* what;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<std::string> dataDirs;
        std::vector<Event> events;
    };
    const std::string home = m_install.home.string();
    const std::string common = m_install.common.string();
    const Case cases[] = {
        {"no user folder", std::nullopt, std::nullopt, common, {{kServiceError, {0}}}},
        {"no common folder", home, home, "relative/share", {{kServiceError, {1}}}},
        {"first run without an all-users folder",
         home,
         home,
         (m_install.Root() / "nothing").string(),
         {{kServiceError, {2}}}},
        {"later run without an all-users folder",
         home,
         home,
         (m_install.Root() / "nothing").string(),
         {{kServiceError, {3}}}},
    };
    std::size_t seen = 0;
    for (const Case& c : cases)
    {
        ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironmentVariable homeVariable("HOME", c.home);
        ScopedEnvironmentVariable dataDirs("XDG_DATA_DIRS", c.dataDirs);
        EXPECT_FALSE(prepareUserDataFolder()) << c.what;
        const std::vector<Event> written(m_events.Events().begin() + seen, m_events.Events().end());
        EXPECT_EQ(written, c.events) << c.what;
        seen = m_events.Events().size();
    }
}

TEST_F(PrepareUserDataFolderTest, AStoreSyncFailureAddsStepFour)
{
    fs::create_directories(m_install.userData / "db");
    fs::remove(m_install.install / "bin" / "Win32" / "libFenmoorSec.so");
    EXPECT_FALSE(prepareUserDataFolder());
    const std::vector<Event> expected = {{kServiceError, {7}}, {kServiceError, {4}}};
    EXPECT_EQ(m_events.Events(), expected);
}

TEST_F(PrepareUserDataFolderTest, ADatabaseFolderThatCannotBeMadeIsStepSix)
{
    WriteFile(m_install.userData / "db", "a file where the folder belongs");
    EXPECT_FALSE(prepareUserDataFolder());
    const std::vector<Event> expected = {{kServiceError, {6}}};
    EXPECT_EQ(m_events.Events(), expected);
}

TEST(CopyFolderContentsTest, CopiesTheWholeTreeAndReplacesFiles)
{
    Testing::TemporaryDirectory dir;
    WriteFile(dir.Path() / "source" / "a.cfg", "new");
    WriteFile(dir.Path() / "source" / "db" / "sconf.dat", "store");
    WriteFile(dir.Path() / "target" / "a.cfg", "old");
    EXPECT_TRUE(copyFolderContents(dir.File("source"), dir.File("target")));
    EXPECT_EQ(ReadBytes(dir.Path() / "target" / "a.cfg"), "new");
    EXPECT_EQ(ReadBytes(dir.Path() / "target" / "db" / "sconf.dat"), "store");
    EXPECT_FALSE(copyFolderContents(dir.File("missing"), dir.File("target")));
}

TEST(CopyFolderContentsTest, PathsAreNotLimitedTo260Characters)
{
    Testing::TemporaryDirectory dir;
    const std::string name(120, 'x');
    const fs::path source = dir.Path() / "source" / name / name;
    const fs::path target = dir.Path() / "target" / name / name;
    WriteFile(source / name / "settings.cfg", "A.a=\"1\"\n");
    ASSERT_GT(target.wstring().size(), 260u);
    EXPECT_TRUE(copyFolderContents(source.wstring(), target.wstring()));
    EXPECT_EQ(ReadBytes(target / name / "settings.cfg"), "A.a=\"1\"\n");
}

} // namespace
