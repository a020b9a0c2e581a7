/*
 * Checks that Platform::Process starts a program in the caller's folder and environment, fails
 * with an errno and its text when the program cannot run, waits for and reports the program's end,
 * and terminates it. It also checks that KillProcessesByName ends every program with the given
 * name and the children that program started, and no other program. Each test stages its shell
 * scripts or copies of the sleeper program in a temporary directory. The sleeper program writes
 * its id to "<its path>.pid", and polling for that file with Eventually is how the tests know each
 * program is up.
 */
#include "Platform/Process.h"

#include "Platform/Text.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using Testing::Eventually;
using Testing::IsRunning;
using Testing::ReadBytes;
using Testing::WriteScript;

TEST(ProcessTest, RunsTheProgramInTheCallersFolderAndEnvironment)
{
    Testing::TemporaryDirectory dir;
    const fs::path before = fs::current_path();
    fs::create_directories(dir.Path() / "bin");
    // The script writes its working folder, the variable's value and its argument count to
    // seen.txt, which is relative to its working folder, and then exits with 3.
    WriteScript(dir.Path() / "bin" / "program",
                "echo \"$(pwd) $FENMOOR_TEST_VALUE $#\" > seen.txt\nexit 3");
    Testing::ScopedEnvironmentVariable value("FENMOOR_TEST_VALUE", "passed on");
    fs::current_path(dir.Path());

    // The relative program path is resolved against the current folder, which was set to dir just
    // before this call.
    auto process = Platform::Process::Start(L"bin/program");
    // The current folder is put back straight after the start, even when the start failed, so that
    // the asserts below cannot leave the test process in dir.
    fs::current_path(before);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(process->WaitForEnd(std::chrono::seconds(20)));
    EXPECT_EQ(process->ExitCode(), 3);
    // The trailing " 0" is the argument count "$#", so the program gets no arguments.
    EXPECT_EQ(ReadBytes(dir.Path() / "seen.txt"), dir.Path().string() + " passed on 0\n");
}

TEST(ProcessTest, AProgramThatCannotRunIsNotStarted)
{
    Testing::TemporaryDirectory dir;
    // The file has a script header but no execute permission, so it cannot run.
    std::ofstream(dir.Path() / "not-executable") << "#!/bin/sh\n";
    EXPECT_EQ(Platform::Process::Start(dir.File("missing")), nullptr);
    EXPECT_EQ(Platform::Process::Start(dir.File("not-executable")), nullptr);
    // A folder cannot be run either.
    EXPECT_EQ(Platform::Process::Start(dir.Path().wstring()), nullptr);
}

TEST(ProcessTest, AProgramThatCannotRunTellsWhy)
{
    Testing::TemporaryDirectory dir;
    std::ofstream(dir.Path() / "not-executable") << "#!/bin/sh\n";
    // Each case pairs a path with the errno and the strerror text that Start must report through
    // SystemError.
    const struct
    {
        std::wstring path;
        int code;
        const char* text;
    } cases[] = {
        {dir.File("missing"), ENOENT, "No such file or directory"},
        {dir.File("not-executable"), EACCES, "Permission denied"},
        {dir.Path().wstring(), EACCES, "Permission denied"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Platform::NarrowString(c.path));
        Platform::SystemError error;
        EXPECT_EQ(Platform::Process::Start(c.path, &error), nullptr);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.text);
    }
}

TEST(ProcessTest, TerminateEndsARunningProgram)
{
    Testing::TemporaryDirectory dir;
    WriteScript(dir.Path() / "sleeper", "exec sleep 60");
    auto process = Platform::Process::Start(dir.File("sleeper"));
    ASSERT_NE(process, nullptr);
    // A zero timeout only polls and returns at once while the program still runs.
    EXPECT_FALSE(process->WaitForEnd(std::chrono::milliseconds(0)));
    EXPECT_FALSE(process->WaitForEnd(std::chrono::milliseconds(50)));
    process->Terminate();
    EXPECT_TRUE(process->WaitForEnd(std::chrono::milliseconds(0)));
    // A terminated program reports -1 as its exit code.
    EXPECT_EQ(process->ExitCode(), -1);
    process->Terminate(); // an ended process is left alone
}

class KillByNameTest : public ::testing::Test
{
protected:
    // Stages the sleeper program under `name` and starts it; its id once it has noted it.
    std::unique_ptr<Platform::Process> StartSleeper(const std::string& name, std::string& id)
    {
        // Copying the sleeper under this name gives it this name, and its id file becomes
        // "<name>.pid" next to it.
        fs::copy_file(SLEEPER_PROGRAM, m_dir.Path() / name);
        auto process = Platform::Process::Start(m_dir.File(name));
        const fs::path idFile = m_dir.Path() / (name + ".pid");
        // Eventually polls every 20 ms for up to 20 s, until the sleeper has renamed its finished
        // id file into place.
        EXPECT_TRUE(Eventually([&] { return fs::exists(idFile); })) << name;
        id = ReadBytes(idFile);
        return process;
    }

    Testing::TemporaryDirectory m_dir;
    // Unique to this run, so that no other program of the user has the name.
    const std::string m_name =
        "fk" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
};

TEST_F(KillByNameTest, EndsTheNamedProgramsWithTheirDescendantsOnly)
{
    // The named program starts a child of another name, which must go with it.
    fs::copy_file(SLEEPER_PROGRAM, m_dir.Path() / (m_name + "Child"));
    std::string id;
    std::string otherId;
    auto named = StartSleeper(m_name, id);
    auto other = StartSleeper(m_name + "Other", otherId);
    ASSERT_NE(named, nullptr);
    ASSERT_NE(other, nullptr);
    // The child writes this file only after its parent has started it, so the whole family is up
    // once it exists.
    const fs::path childIdFile = m_dir.Path() / (m_name + "Child.pid");
    ASSERT_TRUE(Eventually([&] { return fs::exists(childIdFile); }));
    const std::string childId = ReadBytes(childIdFile);
    ASSERT_TRUE(IsRunning(childId));

    // m_name is ASCII, so widening it char by char gives the same name.
    Platform::KillProcessesByName(std::wstring(m_name.begin(), m_name.end()));

    EXPECT_TRUE(named->WaitForEnd(std::chrono::seconds(20)));
    EXPECT_EQ(named->ExitCode(), -1);
    EXPECT_TRUE(Eventually([&] { return !IsRunning(childId); }));
    // The other program's name begins with m_name, so this shows that a name has to match as a
    // whole and not only at its start.
    EXPECT_FALSE(other->WaitForEnd(std::chrono::milliseconds(200)));
    EXPECT_TRUE(IsRunning(otherId));
    // Ended by hand, because the kill was required to leave it running.
    other->Terminate();
}

TEST_F(KillByNameTest, ANameThatNoProgramHasEndsNothing)
{
    std::string id;
    auto sleeper = StartSleeper(m_name, id);
    ASSERT_NE(sleeper, nullptr);
    Platform::KillProcessesByName(std::wstring(m_name.begin(), m_name.end()) + L"x");
    // An empty name must match no program either.
    Platform::KillProcessesByName(L"");
    EXPECT_FALSE(sleeper->WaitForEnd(std::chrono::milliseconds(200)));
    sleeper->Terminate();
}

} // namespace
