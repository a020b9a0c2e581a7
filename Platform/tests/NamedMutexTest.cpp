/*
 * Tests that Platform::NamedMutex::Create gives each name to one holder at a time and reports the
 * result through its out parameter as Created, AlreadyExists or Failed. The fixture points
 * XDG_RUNTIME_DIR, TMPDIR and XDG_STATE_HOME at folders inside one temporary directory, so the
 * tests can see where the lock file lands. The owner-only runtime folder is used first. Without
 * it, a private folder is made under the temporary folder; where that name is taken, the user's
 * folder under the state folder is used. Tests narrow this setup with ScopedEnvironmentVariable
 * values of their own.
 */
#include "Platform/NamedMutex.h"

#include "Platform/Process.h"
#include "testing/EachCallInterrupted.h"
#include "testing/Processes.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TakenFolder.h"
#include "testing/TemporaryDirectory.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using Outcome = Platform::NamedMutex::Outcome;
using Testing::ScopedEnvironmentVariable;

class NamedMutexTest : public ::testing::Test
{
protected:
    // The member initialisers have already run in declaration order, so the variables already
    // point into m_dir. The body makes the runtime folder and narrows it to owner-only bits, which
    // is what lets the lock file land there.
    NamedMutexTest()
    {
        fs::create_directories(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all);
    }

    // m_dir must stay declared first, because m_runtime and m_state are computed from its path
    // during initialisation.
    Testing::TemporaryDirectory m_dir;
    const fs::path m_runtime = m_dir.Path() / "runtime";
    ScopedEnvironmentVariable m_runtimeVariable{"XDG_RUNTIME_DIR", m_runtime.string()};
    // TMPDIR is m_dir itself, so a private folder made under the temporary folder shows up
    // directly among m_dir's entries.
    ScopedEnvironmentVariable m_temporary{"TMPDIR", m_dir.Path().string()};
    // The state folder is not created here; the fallback test finds the user's folder that Create
    // made inside it.
    const fs::path m_state = m_dir.Path() / "state";
    ScopedEnvironmentVariable m_stateVariable{"XDG_STATE_HOME", m_state.string()};
};

TEST_F(NamedMutexTest, OneHolderAtATime)
{
    Outcome outcome = Outcome::Failed;
    auto first = Platform::NamedMutex::Create(L"StarterMutex", outcome);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(outcome, Outcome::Created);
    EXPECT_TRUE(fs::exists(m_runtime / "StarterMutex.lock"));

    // While the first holder lives, the same name gives no mutex and reports AlreadyExists, but a
    // different name is unaffected.
    EXPECT_EQ(Platform::NamedMutex::Create(L"StarterMutex", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::AlreadyExists);
    auto other = Platform::NamedMutex::Create(L"OtherMutex", outcome);
    EXPECT_EQ(outcome, Outcome::Created);

    // Destroying the holder releases the name, so the next Create of it succeeds again.
    first.reset();
    auto again = Platform::NamedMutex::Create(L"StarterMutex", outcome);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(outcome, Outcome::Created);
}

TEST_F(NamedMutexTest, AStartedProgramDoesNotKeepIt)
{
    Outcome outcome = Outcome::Failed;
    auto held = Platform::NamedMutex::Create(L"StarterMutex", outcome);
    ASSERT_EQ(outcome, Outcome::Created);
    // exec makes sleep take over the started process, so it stays alive, holding whatever it
    // inherited, while the parent releases the mutex.
    Testing::WriteScript(m_dir.Path() / "sleeper", "exec sleep 60");
    auto child = Platform::Process::Start(m_dir.File("sleeper"));
    ASSERT_NE(child, nullptr);

    held.reset();
    auto again = Platform::NamedMutex::Create(L"StarterMutex", outcome);
    EXPECT_EQ(outcome, Outcome::Created);
    // Ends the child so it does not outlive the test.
    child->Terminate();
}

TEST_F(NamedMutexTest, WithoutAPrivateRuntimeFolderAPrivateFolderOfTheUserIsMade)
{
    // Group and others bits make the runtime folder not private, so it must be passed over like an
    // unset or relative one.
    fs::permissions(m_runtime, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(m_runtime.string()), std::optional<std::string>(),
          std::optional<std::string>("relative")})
    {
        ScopedEnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR", runtime);
        Outcome outcome = Outcome::Failed;
        auto mutex = Platform::NamedMutex::Create(L"StarterMutex", outcome);
        EXPECT_EQ(outcome, Outcome::Created);
        // None of the three values leads to a lock in the runtime folder.
        EXPECT_FALSE(fs::exists(m_runtime / "StarterMutex.lock"));
    }
    // Each Create made or reused exactly one folder with the expected prefix under the temporary
    // folder. The count of one shows that all three iterations shared it.
    int privateFolders = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.Path()))
    {
        if (entry.path().filename().string().rfind("fenmoor-", 0) == 0)
        {
            ++privateFolders;
            // Masking with perms::all drops set-user-id, set-group-id and sticky, leaving only the
            // rwx bits to compare against owner-only.
            EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_TRUE(fs::exists(entry.path() / "StarterMutex.lock"));
        }
    }
    EXPECT_EQ(privateFolders, 1);
}

TEST_F(NamedMutexTest, FailsWithoutAUsableFolderOrName)
{
    // Starting from Created proves that Create itself wrote Failed.
    Outcome outcome = Outcome::Created;
    EXPECT_EQ(Platform::NamedMutex::Create(L"a/b", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::Failed);
    EXPECT_EQ(Platform::NamedMutex::Create(L"..", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::Failed);

    // A regular file at both TMPDIR and XDG_STATE_HOME, with no runtime variable, leaves no folder
    // that can hold the lock.
    std::ofstream(m_dir.Path() / "file") << "x";
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnvironmentVariable temporary("TMPDIR", (m_dir.Path() / "file").string());
    ScopedEnvironmentVariable state("XDG_STATE_HOME", (m_dir.Path() / "file").string());
    outcome = Outcome::Created;
    EXPECT_EQ(Platform::NamedMutex::Create(L"StarterMutex", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::Failed);
}

// Another user made the folder that the user's named objects would live in, in the temporary
// folder: the folder of that name in the user's state folder takes its place, and stays in use
// after the other folder is gone.
TEST_F(NamedMutexTest, AFolderInTheTemporaryFolderThatIsNotTheUsersOwnIsPassedOver)
{
    // With no runtime variable, Create falls back to the temporary folder, where the name is
    // taken.
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path taken = m_dir.Path() / Testing::UserFolderName();
    ASSERT_TRUE(Testing::MakeTakenFolder(taken));

    Outcome outcome = Outcome::Failed;
    auto mutex = Platform::NamedMutex::Create(L"StarterMutex", outcome);
    EXPECT_EQ(outcome, Outcome::Created);
    const fs::path state = m_state / Testing::UserFolderName();
    EXPECT_TRUE(fs::exists(state / "StarterMutex.lock"));
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
    // The other user's folder is left empty, so nothing was written into it.
    EXPECT_TRUE(fs::is_empty(taken));

    // The other user gives the name up: the mutex stays where it is.
    fs::remove(taken);
    // The lock in the state folder still holds the name after the taken folder is gone, so no
    // second mutex appears in the temporary folder.
    EXPECT_EQ(Platform::NamedMutex::Create(L"StarterMutex", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::AlreadyExists);
    mutex.reset();
    EXPECT_NE(Platform::NamedMutex::Create(L"StarterMutex", outcome), nullptr);
    // After release, creation stays with the state folder and does not recreate the temporary one.
    EXPECT_FALSE(fs::exists(taken));

    // Without a state folder there is no other place.
    fs::remove_all(m_state);
    ASSERT_TRUE(Testing::MakeTakenFolder(taken));
    // With both variables unset there is no state folder to fall back on.
    ScopedEnvironmentVariable stateVariable("XDG_STATE_HOME", std::nullopt);
    ScopedEnvironmentVariable home("HOME", std::nullopt);
    EXPECT_EQ(Platform::NamedMutex::Create(L"StarterMutex", outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::Failed);
}

// A signal that interrupts a call of making the mutex (the look at the folder, the open and
// status of the lock file, the lock) holds up nothing: whether the mutex is free or held, in the
// runtime folder or in a folder it makes in the temporary folder, the creation finds what it
// finds without the signal.
TEST_F(NamedMutexTest, NoInterruptedCallChangesWhatACreationFinds)
{
    struct Case
    {
        const char* what;
        bool held;
        bool inTemporaryFolder;
        const char* expected;
    };
    const Case cases[] = {
        {"a free mutex", false, false, "created, with a mutex"},
        {"a mutex another holder has", true, false, "already exists, without one"},
        {"a free mutex in a folder made for it", false, true, "created, with a mutex"},
    };
    const fs::path madeFolder = m_dir.Path() / Testing::UserFolderName();
    for (const Case& c : cases)
    {
        // Optional, so the runtime variable is unset only for the temporary-folder case.
        std::optional<ScopedEnvironmentVariable> runtime;
        if (c.inTemporaryFolder)
        {
            runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
        }
        Outcome outcome = Outcome::Failed;
        // The holder lives through every run of the case, so each interrupted creation meets a
        // name already taken.
        const auto holder =
            c.held ? Platform::NamedMutex::Create(L"StarterMutex", outcome) : nullptr;
        std::unique_ptr<Platform::NamedMutex> mutex;
        Testing::ExpectEveryInterruptedCallToGive<std::string>(
            c.what, c.expected,
            [&]
            {
                if (c.inTemporaryFolder)
                {
                    // Removes the folder so that a run does not find one left by an earlier run.
                    fs::remove_all(madeFolder);
                }
            },
            [&] { mutex = Platform::NamedMutex::Create(L"StarterMutex", outcome); },
            [&]
            {
                // For example, Created with a non-null mutex gives "created, with a mutex", and
                // AlreadyExists with null gives "already exists, without one".
                const std::string found =
                    std::string(outcome == Outcome::Created         ? "created"
                                : outcome == Outcome::AlreadyExists ? "already exists"
                                                                    : "failed") +
                    (mutex != nullptr ? ", with a mutex" : ", without one");
                // Releasing here keeps the next run from finding the name still held by this one.
                mutex.reset();
                return found;
            });
    }
}

} // namespace
