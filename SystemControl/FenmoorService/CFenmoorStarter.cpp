/*
 * Drives the launcher from set-up to shutdown. runStarter creates the control registry and a file
 * log, takes a single-instance named mutex and prepares the user data folder; it then makes the
 * one current starter and runs start attempts through it. Each attempt starts the control process
 * and the Java entry: a failed entry tears the attempt down and tries again while attempts remain,
 * and a successful one hands over to Run. currentStarter is the state that startControlProcess,
 * stopControlProcess and stopStarter reach through Current, so it is set before the attempts and
 * cleared only after the starter is deleted.
 */
#include "SystemControl/FenmoorService/CFenmoorStarter.h"

#include "Platform/AppDataFolders.h"
#include "Platform/Console.h"
#include "Platform/NamedMutex.h"
#include "SystemControl/FenmoorService/FenmoorEvents.h"
#include "SystemControl/FenmoorService/UserDataFolder.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/SystemLog/CFileSystemLog.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types.pb.h"

#include <chrono>
#include <thread>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Common::SystemControl::Framework::CSystemControl;
using SystemControl::SystemLog::CFileSystemLog;

namespace
{

constexpr wchar_t kControlConfigPath[] = L"./fenmoor-ctrl-config.cfg";
constexpr wchar_t kStarterMutexName[] = L"FenmoorStarterMutex";
constexpr wchar_t kLogFileName[] = L"/fenmoor_starter.log";
constexpr wchar_t kUserConfigFileName[] = L"/fenmoor-config.cfg";

CFenmoorStarter* currentStarter = nullptr;

// The single-instance mutex, held from the check until the starter ends; when the start-up
// ends before there is a starter, until the process ends.
std::unique_ptr<Platform::NamedMutex>& starterMutex()
{
    // A function-local static created on first call; the starter's destructor resets it, and
    // otherwise it lives until the process ends.
    static std::unique_ptr<Platform::NamedMutex> mutex;
    return mutex;
}

// The start attempts on the current starter; true when the run loop ended normally.
bool runStartAttempts(CFenmoorStarter& starter)
{
    for (;;)
    {
        writeEvent(logprotos::SERVICE_START_ORDERED);
        if (!startControlProcess())
        {
            return false;
        }
        // On success Run takes over, and its result becomes the result of the whole attempt
        // sequence.
        if (starter.m_Thread->startJavaMain() == CFenmoorThread::kEntryRan)
        {
            return starter.Run();
        }
        // The entry failed: the security library goes, the Java runtime stays in the process.
        starter.m_Thread.reset();
        stopControlProcess();
        // m_RetryCount starts at 3, so the loop gives up after the third failed entry; a failed
        // startControlProcess ends the loop at once without spending an attempt.
        if (--starter.m_RetryCount == 0)
        {
            return false;
        }
    }
}

} // namespace

CFenmoorStarter::CFenmoorStarter(const std::wstring& controlConfigPath)
    : m_ControlConfigPath(controlConfigPath)
{
}

CFenmoorStarter::~CFenmoorStarter()
{
    starterMutex().reset();
    m_Thread.reset();
}

bool CFenmoorStarter::Run()
{
    if (!m_Thread)
    {
        return true;
    }
    // If the entry has not been started yet, Run starts it itself; otherwise the short-circuit
    // skips startJavaMain.
    if (!m_Thread->m_Started && m_Thread->startJavaMain() != CFenmoorThread::kEntryRan)
    {
        m_Thread.reset();
        return false;
    }
    // The process normally ends inside the Java runtime while this loop sleeps.
    while (m_Thread->m_Started)
    {
        // stopControlProcess clears m_Started, and the loop sees the change within one period,
        // which is 5000 ms by default.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_PollPeriodMs));
    }
    return true;
}

CFenmoorStarter* CFenmoorStarter::Current()
{
    return currentStarter;
}

void CFenmoorStarter::SetCurrent(CFenmoorStarter* starter)
{
    currentStarter = starter;
}

bool runStarter()
{
    const std::wstring controlConfigPath = kControlConfigPath;
    // Paired with Release at the end, which runs on every path.
    CSystemControl::Create();

    std::wstring sizeUnit = L"MB";
    int maxFileSize = -1;
    int maxFiles = 1;
    // Without the folder both paths stay empty: the file log writes nothing and the user
    // configuration does not load, so the logging defaults apply.
    std::wstring logPath;
    std::wstring userConfigPath;
    std::wstring userApplicationData;
    if (Platform::UserApplicationDataFolder(userApplicationData))
    {
        logPath = userApplicationData + kDataFolder + kLogFileName;
        userConfigPath = userApplicationData + kDataFolder + kUserConfigFileName;
    }
    else
    {
        Platform::WriteConsoleText("Log file creation failed");
    }
    {
        CFileConfiguration userConfig;
        if (userConfig.LoadFile(userConfigPath))
        {
            sizeUnit = userConfig.GetValue(L"SystemSettings.Logging.FileSizeUnit", sizeUnit);
            maxFileSize = userConfig.GetValue(L"SystemSettings.Logging.MaxFileSize", maxFileSize);
            maxFiles = userConfig.GetValue(L"SystemSettings.Logging.MaxFiles", maxFiles);
        }
    }
    // maxFileSize and maxFiles stay at -1 and 1 unless the user configuration sets them.
    auto log = std::make_unique<CFileSystemLog>(logPath, sizeUnit, maxFileSize, maxFiles);
    // The log is registered before any writeEvent below and unregistered before it is deleted.
    CSystemControl::SetSystemLog(log.get());

    bool result = false;
    Platform::NamedMutex::Outcome outcome = Platform::NamedMutex::Outcome::Failed;
    // The mutex is stored even when it already exists, so a refused start still holds it until the
    // process ends.
    starterMutex() = Platform::NamedMutex::Create(kStarterMutexName, outcome);
    if (outcome == Platform::NamedMutex::Outcome::Failed)
    {
        writeEvent(logprotos::SERVICE_ERROR);
    }
    else if (outcome == Platform::NamedMutex::Outcome::AlreadyExists)
    {
        writeEvent(logprotos::SERVICE_START_PROOCESS_ALREADY_STARTED);
    }
    else if (prepareUserDataFolder())
    {
        auto starter = std::make_unique<CFenmoorStarter>(controlConfigPath);
        CFenmoorStarter::SetCurrent(starter.get());
        result = runStartAttempts(*starter);
        // Runs while the starter is still current, because stopStarter reaches it through Current;
        // this happens after a successful Run as well as after a failed attempt.
        stopStarter();
        starter.reset();
        CFenmoorStarter::SetCurrent(nullptr);
    }

    CSystemControl::SetSystemLog(nullptr);
    log.reset();
    CSystemControl::Release();
    return result;
}

void stopStarter()
{
    writeEvent(logprotos::SERVICE_STOP_ORDERED);
    // Requires a current starter. Stop runs on it first, and stopControlProcess then destroys the
    // runtime, waits for the service program and kills what is left of it.
    CFenmoorStarter::Current()->Stop();
    stopControlProcess();
}
