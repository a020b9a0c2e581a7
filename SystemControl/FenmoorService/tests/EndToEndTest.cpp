// The launcher program itself, run as a child process on a staged install with the real Java
// runtime and the test's client application.

#include "Platform/NamedMutex.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace LauncherTestSupport;
using Testing::ScopedEnvironmentVariable;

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

    void WriteControlConfig(const std::string& mode, int exitCode) const
    {
        m_install.WriteControlConfig(
            "Control.Process.Client.Command=\"libjvm.so\"\n"
            "Control.Process.Client.ShutdownTimeInMs=\"200\"\n"
            "Control.Process.Client.Options=\"-Djava.class.path=" TEST_CLASSES
            " -Xmx64m -XX:-UsePerfData -Dfenmoor.test.mode=" +
            mode + " -Dfenmoor.test.exitCode=" + std::to_string(exitCode) +
            " -Dfenmoor.test.marker=" + Marker().string() + "\"\n");
    }

    // Runs the launcher in the install folder; its exit code.
    int RunLauncher()
    {
        std::unique_ptr<Platform::Process> launcher;
        {
            CurrentFolder current(m_install.install);
            launcher = Platform::Process::Start(Platform::Utf8ToWide(FENMOOR_PROGRAM));
        }
        EXPECT_NE(launcher, nullptr);
        if (!launcher)
        {
            return -2;
        }
        if (!launcher->WaitForEnd(std::chrono::minutes(3)))
        {
            launcher->Terminate();
            ADD_FAILURE() << "the launcher did not end";
            return -3;
        }
        return launcher->ExitCode();
    }

    fs::path Marker() const { return m_install.Root() / "marker.txt"; }
    std::vector<std::string> Log() const { return LogMessages(m_install.LogFile()); }

    StagedInstall m_install;
    ScopedEnvironmentVariable m_sanitizer{"ASAN_OPTIONS", SanitizerOptionsForTheJavaRuntime()};
};

TEST_F(EndToEndTest, TheApplicationEndsTheProcessAndTheServiceWithIt)
{
    WriteControlConfig("exit", 7);
    EXPECT_EQ(RunLauncher(), 7);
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
    EXPECT_EQ(RunLauncher(), 3);
    EXPECT_EQ(ReadLines(Marker()), (std::vector<std::string>{"main ran with 0 arguments"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{kStartOrdered}));
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
}

TEST_F(EndToEndTest, AFailedEntryIsRetriedUntilTheRuntimeRefuses)
{
    WriteControlConfig("throw", 0);
    EXPECT_EQ(RunLauncher(), 0);
    // The second attempt cannot create a second Java runtime in the process.
    EXPECT_EQ(ReadLines(Marker()), (std::vector<std::string>{"main ran with 0 arguments"}));
    const std::vector<std::string> expected = {kStartOrdered, kStartOrdered, kStopOrdered};
    EXPECT_EQ(Log(), expected);
    EXPECT_TRUE(Eventually([&] { return !IsRunning(m_install.ServiceId()); }));
}

TEST_F(EndToEndTest, ASecondInstanceEndsAtOnce)
{
    WriteControlConfig("exit", 7);
    fs::create_directories(m_install.userData);
    Platform::NamedMutex::Outcome outcome;
    auto running = Platform::NamedMutex::Create(L"FenmoorStarterMutex", outcome);
    ASSERT_EQ(outcome, Platform::NamedMutex::Outcome::Created);

    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(Log(),
              std::vector<std::string>{"Service instance already running. Can't start another."});
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_FALSE(fs::exists(m_install.install / "bin" / "Win32" / "SecSerFm.pid"));
}

} // namespace
