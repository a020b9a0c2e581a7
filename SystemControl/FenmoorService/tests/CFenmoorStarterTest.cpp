/*
 * Tests the starter's control operations and runStarter in this process against a staged install.
 * The install holds FAKE_SEC_LIBRARY as the security library, FAKE_JVM_LIBRARY as
 * jre/bin/libjvm.so and a control configuration. Results are read back from the calls those
 * libraries record, the events RecordedEvents captures, the file log in the user's data folder,
 * and the service programs that run. ControlProcessTest makes a starter of its own current for
 * each test. RunStarterTest goes through runStarter, which refuses to run while
 * "FenmoorStarterMutex" is held elsewhere. ServiceWatch counts stops and service programs on a
 * thread of its own.
 */
#include "SystemControl/FenmoorService/CFenmoorStarter.h"

#include "Platform/NamedMutex.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace
{

using namespace LauncherTestSupport;
using Testing::ScopedEnvironmentVariable;

// These are the texts that Log() returns for an ordered start, an ordered stop and a launcher that
// finds the mutex taken.
const std::string kStartOrdered = "Service received START request";
const std::string kStopOrdered = "Service received STOP request";
const std::string kAlreadyRunning = "Service instance already running. Can't start another.";

// A staged install with the stand-ins of the security library and the Java runtime, run in
// this process.
class StarterTest : public ::testing::Test
{
protected:
    // Stages an install for a first run: the security library, a service program that ends by
    // itself, the runtime library, one control entry "Client" with a shutdown time of 100 ms, and
    // the all-users database folder.
    StarterTest()
    {
        m_install.StageSecurityLibrary(FAKE_SEC_LIBRARY);
        m_install.StageEndingService();
        fs::create_directories(m_install.install / "jre" / "bin");
        fs::copy_file(FAKE_JVM_LIBRARY, m_install.install / "jre" / "bin" / "libjvm.so");
        m_install.WriteControlConfig("Control.Process.Client.Command=\"libjvm.so\"\n"
                                     "Control.Process.Client.Options=\"-Dx=1\"\n"
                                     "Control.Process.Client.ShutdownTimeInMs=\"100\"\n");
        fs::create_directories(m_install.allUsersData / "db");
    }

    // How many times the stand-in runtime was created.
    std::size_t RuntimesCreated() const
    {
        // The record holds one line for each call into the runtime library. rfind at position 0
        // only tests whether a line begins with "JNI_CreateJavaVM".
        const std::vector<std::string> record = m_install.JvmRecord();
        return static_cast<std::size_t>(std::count_if(
            record.begin(), record.end(),
            [](const std::string& line) { return line.rfind("JNI_CreateJavaVM", 0) == 0; }));
    }

    StagedInstall m_install;
    // Members are built in declaration order, so the current folder moves into the install only
    // after the install has been staged.
    CurrentFolder m_current{m_install.install};
};

// The control operations on a current starter of the test's own.
class ControlProcessTest : public StarterTest
{
protected:
    // The control operations work on the current starter. The destructor clears it before
    // m_starter is destroyed, so no later test is left with a pointer to a starter that is gone.
    ControlProcessTest() { CFenmoorStarter::SetCurrent(&m_starter); }
    ~ControlProcessTest() override { CFenmoorStarter::SetCurrent(nullptr); }

    RecordedEvents m_events;
    CFenmoorStarter m_starter{L"./fenmoor-ctrl-config.cfg"};
};

// This is one whole attempt. The service program ends by itself within the wait, and the library
// is asked only to wait (DLLFunc7). One runtime is created with the entry's shutdown time, and no
// event is written. m_Started stays false because startControlProcess runs no entry.
TEST_F(ControlProcessTest, StartsTheServiceWaitsForItAndCreatesTheRuntime)
{
    ASSERT_TRUE(startControlProcess());
    ASSERT_NE(m_starter.m_Thread, nullptr);
    ASSERT_NE(m_starter.m_ServiceProcess, nullptr);
    EXPECT_TRUE(m_starter.m_ServiceProcess->WaitForEnd(std::chrono::seconds(60)));
    EXPECT_EQ(m_starter.m_Thread->m_ShutdownTimeInMs, 100);
    EXPECT_FALSE(m_starter.m_Thread->m_Started);
    EXPECT_EQ(m_install.SecurityCalls(), (std::vector<std::string>{"DLLFunc7"}));
    EXPECT_EQ(RuntimesCreated(), 1u);
    EXPECT_TRUE(m_events.Events().empty());
}

// Without SecSerFm the attempt fails before any holder exists, so the library is never loaded and
// no event is written.
TEST_F(ControlProcessTest, WithoutTheServiceProgramNothingElseStarts)
{
    fs::remove(m_install.install / "bin" / "Win32" / "SecSerFm");
    EXPECT_FALSE(startControlProcess());
    EXPECT_EQ(m_starter.m_Thread, nullptr);
    EXPECT_EQ(m_starter.m_ServiceProcess, nullptr);
    EXPECT_TRUE(m_install.SecurityCalls().empty());
    EXPECT_TRUE(m_events.Events().empty());
}

TEST_F(ControlProcessTest, AFailedWaitEndsTheAttemptWithItsEvent)
{
    // The wait returns 15, so the attempt writes event 5001 with that code and creates no runtime.
    // The running service program stays in m_ServiceProcess for stopControlProcess to end.
    ScopedEnvironmentVariable wait("FENMOOR_FAKE_SEC_WAIT", "15");
    EXPECT_FALSE(startControlProcess());
    EXPECT_EQ(m_starter.m_Thread, nullptr);
    // The service program is left for the stop.
    EXPECT_NE(m_starter.m_ServiceProcess, nullptr);
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{5001, {15}}}));
    EXPECT_EQ(RuntimesCreated(), 0u);
}

TEST_F(ControlProcessTest, WithoutAControlEntryTheHolderGoes)
{
    // The empty text removes the control configuration. The other text holds no entry under
    // "Control.Process". Both fail after the wait, and deleting the holder unloads the library
    // once.
    for (const char* config : {"", "Other.Process.Client.Command=\"libjvm.so\"\n"})
    {
        if (*config == '\0')
        {
            fs::remove(m_install.install / "fenmoor-ctrl-config.cfg");
        }
        else
        {
            m_install.WriteControlConfig(config);
        }
        // Clearing the call record lets each pass expect exactly the wait and the unload.
        fs::remove(m_install.securityCalls);
        EXPECT_FALSE(startControlProcess());
        EXPECT_EQ(m_starter.m_Thread, nullptr);
        const std::vector<std::string> expected = {"DLLFunc7", "unloaded, buffers not released: 0"};
        EXPECT_EQ(m_install.SecurityCalls(), expected);
    }
    EXPECT_EQ(RuntimesCreated(), 0u);
    EXPECT_TRUE(m_events.Events().empty());
}

TEST_F(ControlProcessTest, EveryEntryCreatesARuntimeAndTheLastOneDecides)
{
    // Entry B's WorkingDir makes its runtime be created in "work" while A's is created in the
    // install folder. With no ShutdownTimeInMs given, the time is 5000.
    fs::create_directories(m_install.install / "work");
    m_install.WriteControlConfig("Control.Process.A.Command=\"libjvm.so\"\n"
                                 "Control.Process.A.Options=\"-Dentry=A\"\n"
                                 "Control.Process.B.Command=\"libjvm.so\"\n"
                                 "Control.Process.B.WorkingDir=\"work\"\n"
                                 "Control.Process.B.Options=\"-Dentry=B\"\n");
    ASSERT_TRUE(startControlProcess());
    EXPECT_EQ(m_starter.m_Thread->m_ShutdownTimeInMs, 5000);
    const std::vector<std::string> record = m_install.JvmRecord();
    std::vector<std::string> creations;
    std::copy_if(record.begin(), record.end(), std::back_inserter(creations),
                 [](const std::string& line)
                 {
                     return line.rfind("JNI_CreateJavaVM", 0) == 0 ||
                            line == "option [-Dentry=A]" || line == "option [-Dentry=B]";
                 });
    const std::string prefix = "JNI_CreateJavaVM version 65542 ignoreUnrecognized 0 in ";
    const std::vector<std::string> expected = {
        prefix + m_install.install.string(), "option [-Dentry=A]",
        prefix + (m_install.install / "work").string(), "option [-Dentry=B]"};
    EXPECT_EQ(creations, expected);
    // The runtime library is now looked for from the new current folder, where there is none.
    m_starter.m_Thread.reset();
    EXPECT_FALSE(startControlProcess());
}

TEST_F(ControlProcessTest, TheLastEntryFailingFailsTheAttempt)
{
    // A's runtime is created but B's library is missing. Only the last entry decides, so the
    // attempt fails and the holder is gone.
    m_install.WriteControlConfig("Control.Process.A.Command=\"libjvm.so\"\n"
                                 "Control.Process.B.Command=\"libmissing.so\"\n");
    EXPECT_FALSE(startControlProcess());
    EXPECT_EQ(m_starter.m_Thread, nullptr);
    EXPECT_EQ(RuntimesCreated(), 1u);
}

TEST_F(ControlProcessTest, ARuntimeLibraryStaysLoadedWhateverEntryFollows)
{
    // Fresh copies of the stand-in for each case: a library loaded once stays in this process.
    struct Case
    {
        const char* first;
        const char* second;
        // A second creation in one library is refused, as a runtime refuses it.
        bool once;
    };
    // In the first case there are two libraries, two creations and success. In the second case one
    // library is named twice with FENMOOR_FAKE_JVM_ONCE set, so B's creation is refused and the
    // attempt fails. Both cases record two creations.
    const Case cases[] = {{"libjvm-a.so", "libjvm-b.so", false},
                          {"libjvm-c.so", "libjvm-c.so", true}};
    for (const Case& c : cases)
    {
        for (const char* library : {c.first, c.second})
        {
            // skip_existing is needed because the second case names the same file twice.
            fs::copy_file(FAKE_JVM_LIBRARY, m_install.install / "jre" / "bin" / library,
                          fs::copy_options::skip_existing);
        }
        // nullopt leaves the variable unset for the first case.
        ScopedEnvironmentVariable once("FENMOOR_FAKE_JVM_ONCE",
                                       c.once ? std::optional<std::string>("1") : std::nullopt);
        m_install.WriteControlConfig(std::string("Control.Process.A.Command=\"") + c.first +
                                     "\"\nControl.Process.B.Command=\"" + c.second + "\"\n");
        fs::remove(m_install.jvmRecord);
        EXPECT_EQ(startControlProcess(), !c.once) << c.second;
        // Deleting the holder must not unload a runtime library: the record holds no "unloaded"
        // line.
        m_starter.m_Thread.reset();
        EXPECT_EQ(RuntimesCreated(), 2u) << c.second;
        const std::vector<std::string> record = m_install.JvmRecord();
        EXPECT_EQ(std::count(record.begin(), record.end(), "unloaded"), 0) << c.second;
    }
}

TEST_F(ControlProcessTest, StopDestroysTheRuntimeAndEndsTheService)
{
    // The service program staged here keeps running, so only the stop can end it. Setting
    // m_Started stands for an entry the run loop has started. The stop then destroys the runtime,
    // unloads the library and ends the program.
    m_install.StageLastingService();
    ASSERT_TRUE(startControlProcess());
    // This waits until the service program has made itself known by its id.
    ASSERT_TRUE(Eventually([&] { return !m_install.ServiceId().empty(); }));
    const std::string service = m_install.ServiceId();
    m_starter.m_Thread->m_Started = true;

    stopControlProcess();
    EXPECT_EQ(m_starter.m_Thread, nullptr);
    EXPECT_EQ(m_starter.m_ServiceProcess, nullptr);
    EXPECT_FALSE(IsRunning(service));
    EXPECT_EQ(m_install.JvmRecord().back(), "DestroyJavaVM");
    EXPECT_EQ(m_install.SecurityCalls().back(), "unloaded, buffers not released: 0");
}

TEST_F(ControlProcessTest, StopWithoutAnAttemptStillEndsEveryServiceProgram)
{
    // A service program that this starter did not start goes by its name.
    m_install.StageLastingService();
    // This program was started outside the starter and m_ServiceProcess never held it. The stop
    // still ends it by its name.
    auto stray =
        Platform::Process::Start((m_install.install / "bin" / "Win32" / "SecSerFm").wstring());
    ASSERT_NE(stray, nullptr);
    ASSERT_TRUE(Eventually([&] { return !m_install.ServiceId().empty(); }));

    stopControlProcess();
    EXPECT_TRUE(stray->WaitForEnd(std::chrono::seconds(60)));
    EXPECT_EQ(stray->ExitCode(), -1);
    EXPECT_EQ(m_starter.m_ServiceProcess, nullptr);
}

TEST_F(ControlProcessTest, RunWithoutAnAttemptReturnsAtOnce)
{
    // With no holder, Run has no entry to poll and reports success.
    EXPECT_TRUE(m_starter.Run());
}

TEST_F(ControlProcessTest, RunStartsAnEntryNotYetStartedAndDropsAFailedOne)
{
    // The holder has a runtime but no entry started. Run starts the entry, the class lookup
    // raises, and Run returns false and deletes the holder.
    m_starter.m_Thread = std::make_unique<CFenmoorThread>();
    ASSERT_TRUE(m_starter.m_Thread->initProcess(L"libjvm.so", L""));
    ScopedEnvironmentVariable behaviour("FENMOOR_FAKE_JVM_ENTRY", "class-exception");
    EXPECT_FALSE(m_starter.Run());
    EXPECT_EQ(m_starter.m_Thread, nullptr);
}

// Watches the security service programs on a thread of its own while the launcher runs. Each
// stop ends every program of the name: a stand-in of the watch's own under that name is ended
// by each stop and started again at once, so that the stops can be counted. It also notes the
// launcher's service programs (the sleeper staged in the install) and how many of them ran at
// the same time.
class ServiceWatch
{
public:
    // The copy named SecSerFm is started before the thread, so Watch always finds a process in
    // m_running.
    explicit ServiceWatch(const StagedInstall& install)
        : m_install(install), m_standIn(install.Root() / "stand-in" / "SecSerFm")
    {
        fs::create_directories(m_standIn.parent_path());
        fs::copy_file(SLEEPER_PROGRAM, m_standIn);
        m_running = StartStandIn();
        m_thread = std::thread([this] { Watch(); });
    }
    ~ServiceWatch() { Finish(); }
    ServiceWatch(const ServiceWatch&) = delete;
    ServiceWatch& operator=(const ServiceWatch&) = delete;

    // Ends the watch; the figures below are final from here on. A stop just before may have
    // ended the stand-in without the watch seeing it yet.
    void Finish()
    {
        // A second call, such as the destructor's after an explicit Finish, returns here.
        if (!m_thread.joinable())
        {
            return;
        }
        m_done = true;
        m_thread.join();
        // This runs after the join, so a copy ended by a stop that Watch did not see yet is still
        // counted. Terminate then ends whatever copy is left.
        if (m_running->WaitForEnd(std::chrono::seconds(5)))
        {
            ++m_stops;
        }
        m_running->Terminate();
    }

    int Stops() const { return m_stops; }
    std::size_t ServicesStarted() const { return m_services.size(); }
    std::size_t MostServicesAtOnce() const { return m_mostAtOnce; }

private:
    std::unique_ptr<Platform::Process> StartStandIn() const
    {
        return Platform::Process::Start(m_standIn.wstring());
    }

    void Watch()
    {
        while (!m_done)
        {
            // A zero wait only polls. An ended copy counts as one stop and is started again at
            // once, so the next stop finds a program to end.
            if (m_running->WaitForEnd(std::chrono::milliseconds(0)))
            {
                ++m_stops;
                m_running = StartStandIn();
            }
            const std::string service = m_install.ServiceId();
            if (!service.empty())
            {
                // The set keeps each id once, so the number of ids is the number of service
                // programs started.
                m_services.insert(service);
            }
            // The highest number of noted programs running at one poll shows whether attempts
            // overlapped.
            m_mostAtOnce = std::max<std::size_t>(
                m_mostAtOnce, std::count_if(m_services.begin(), m_services.end(), IsRunning));
            // Polls come every 10 ms, so a program that starts and ends between two polls is never
            // noted.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const StagedInstall& m_install;
    const fs::path m_standIn;
    std::unique_ptr<Platform::Process> m_running;
    // Finish sets m_done from the test's thread while Watch reads it. The counts are read only
    // after the join.
    std::atomic<bool> m_done{false};
    int m_stops = 0;
    std::set<std::string> m_services;
    std::size_t m_mostAtOnce = 0;
    std::thread m_thread;
};

// runStarter itself, with the file log in the user's data folder.
class RunStarterTest : public StarterTest
{
protected:
    std::vector<std::string> Log() const { return LogMessages(m_install.LogFile()); }
};

TEST_F(RunStarterTest, WithoutAUserFolderTheLogIsLostAndTheStartEnds)
{
    // With both variables unset the user folder is unknown. The log cannot be made, its message
    // goes to standard output, and neither the user's data nor the library is touched.
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", std::nullopt);
    ScopedEnvironmentVariable home("HOME", std::nullopt);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runStarter());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log file creation failed");
    EXPECT_FALSE(fs::exists(m_install.home));
    EXPECT_TRUE(m_install.SecurityCalls().empty());
}

TEST_F(RunStarterTest, ASecondInstanceLogsAndLeavesEverythingAlone)
{
    Platform::NamedMutex::Outcome outcome;
    // Holding the mutex under the starter's name makes runStarter give up before it prepares the
    // folder or loads the library. Its message reaches the log only once the user's data folder
    // exists.
    auto firstInstance = Platform::NamedMutex::Create(L"FenmoorStarterMutex", outcome);
    ASSERT_EQ(outcome, Platform::NamedMutex::Outcome::Created);
    // At the very first start there is no folder for the log yet: the event is lost.
    EXPECT_FALSE(runStarter());
    EXPECT_FALSE(fs::exists(m_install.userData));

    fs::create_directories(m_install.userData);
    EXPECT_FALSE(runStarter());
    EXPECT_EQ(Log(), (std::vector<std::string>{kAlreadyRunning}));
    EXPECT_FALSE(fs::exists(m_install.userData / "db"));
    EXPECT_TRUE(m_install.SecurityCalls().empty());
}

TEST_F(RunStarterTest, AMutexThatCannotBeMadeIsAnError)
{
    fs::create_directories(m_install.userData);
    WriteFile(m_install.Root() / "not-a-folder", "x");
    // Unsetting XDG_RUNTIME_DIR and pointing TMPDIR and XDG_STATE_HOME at a plain file keeps the
    // mutex from being made. runStarter then fails with the unexpected-error message.
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnvironmentVariable temporary("TMPDIR", (m_install.Root() / "not-a-folder").string());
    ScopedEnvironmentVariable state("XDG_STATE_HOME", (m_install.Root() / "not-a-folder").string());
    EXPECT_FALSE(runStarter());
    EXPECT_EQ(Log(), (std::vector<std::string>{"Service encountered unexpected error: {0}."}));
}

TEST_F(RunStarterTest, TheUserConfigurationSetsUpTheLog)
{
    WriteFile(m_install.userData / "fenmoor-config.cfg",
              "SystemSettings.Logging.FileSizeUnit=\"KB\"\n"
              "SystemSettings.Logging.MaxFileSize=\"1\"\n"
              "SystemSettings.Logging.MaxFiles=\"2\"\n");
    // 2000 bytes exceed a MaxFileSize of 1 in unit KB, so the first message moves the file to its
    // first copy and is written there.
    WriteFile(m_install.LogFile(), std::string(2000, 'x'));
    Platform::NamedMutex::Outcome outcome;
    auto firstInstance = Platform::NamedMutex::Create(L"FenmoorStarterMutex", outcome);
    EXPECT_FALSE(runStarter());
    // The log grew beyond 1 KB and was moved to its first copy.
    EXPECT_FALSE(fs::exists(m_install.LogFile()));
    EXPECT_EQ(LogMessages(m_install.userData / "fenmoor_starter_1.log").back(), kAlreadyRunning);
}

TEST_F(RunStarterTest, AFailedPreparationEndsTheStart)
{
    // The all-users folder's path is still known, but the folder itself is gone. The first-run
    // copy fails, so the logged step is 2 (FirstCopyFailed), not 1.
    fs::remove_all(m_install.common);
    fs::create_directories(m_install.userData);
    EXPECT_FALSE(runStarter());
    EXPECT_EQ(Log(), (std::vector<std::string>{"Service encountered unexpected error: 2."}));
}

TEST_F(RunStarterTest, AMissingSecurityLibraryEndsTheStartWithoutAnotherAttempt)
{
    WriteFile(m_install.allUsersData / "fenmoor-config.cfg", "A.b=\"1\"\n");
    fs::remove(m_install.install / "bin" / "Win32" / "libFenmoorSec.so");
    // The first-run copy completes before the library is needed. The missing library ends the
    // start after one attempt, and the stop is still logged.
    EXPECT_FALSE(runStarter());
    const std::vector<std::string> expected = {kStartOrdered, "Security library not found.",
                                               kStopOrdered};
    EXPECT_EQ(Log(), expected);
    // The first run copied the all-users data.
    EXPECT_EQ(ReadBytes(m_install.userData / "fenmoor-config.cfg"), "A.b=\"1\"\n");
    EXPECT_TRUE(fs::is_directory(m_install.userData / "db"));
}

TEST_F(RunStarterTest, AnEntryThatFailsIsTriedThreeTimes)
{
    // main-throws makes every entry fail. runStarter makes three attempts, stopping after each,
    // and each attempt has its own service program, runtime, wait and library load.
    ScopedEnvironmentVariable behaviour("FENMOOR_FAKE_JVM_ENTRY", "main-throws");
    m_install.StageLastingService();
    ServiceWatch watch(m_install);
    EXPECT_FALSE(runStarter());
    watch.Finish();
    // A stop after each failed attempt and the final one; each attempt's service program was
    // ended before the next one started.
    EXPECT_EQ(watch.Stops(), 4);
    EXPECT_EQ(watch.ServicesStarted(), 3u);
    EXPECT_EQ(watch.MostServicesAtOnce(), 1u);

    const std::vector<std::string> expected = {kStartOrdered, kStartOrdered, kStartOrdered,
                                               kStopOrdered};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(RuntimesCreated(), 3u);
    // Each attempt loaded the security library and released it again.
    const std::vector<std::string> calls = m_install.SecurityCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DLLFunc7"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unloaded, buffers not released: 0"), 3);
    // The mutex is free again.
    Platform::NamedMutex::Outcome outcome;
    auto next = Platform::NamedMutex::Create(L"FenmoorStarterMutex", outcome);
    EXPECT_EQ(outcome, Platform::NamedMutex::Outcome::Created);
}

} // namespace
