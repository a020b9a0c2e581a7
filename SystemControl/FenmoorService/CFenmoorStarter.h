#pragma once

#include "Platform/Process.h"
#include "SystemControl/FenmoorService/CFenmoorThread.h"
#include "SystemControl/Framework/CControlledThread.h"

#include <cstdint>
#include <memory>
#include <string>

// The launcher's starter: the control state of the start attempts and the run loop that keeps
// the process alive while the application runs. Its thread is never started: Run is called on
// the main thread. There is one per process, the current starter.
class CFenmoorStarter : public Common::SystemControl::Framework::CControlledThread
{
public:
    explicit CFenmoorStarter(const std::wstring& controlConfigPath);
    // Lets the single-instance mutex go and deletes the holder of the attempt.
    ~CFenmoorStarter() override;

    // Sleeps while the application's entry counts as started. True when it ends so (or there
    // is no attempt); false when the entry, started here, failed.
    bool Run() override;

    // The current starter of the process; null while there is none.
    static CFenmoorStarter* Current();
    static void SetCurrent(CFenmoorStarter* starter);

    // The holder of the current start attempt; null between attempts.
    std::unique_ptr<CFenmoorThread> m_Thread;
    // The security service program of the current attempt; null when none was started.
    std::unique_ptr<Platform::Process> m_ServiceProcess;
    // The control configuration, relative to the current folder.
    std::wstring m_ControlConfigPath;
    // Start attempts left.
    std::int32_t m_RetryCount = 3;
    // The run loop's sleep, in milliseconds.
    std::int32_t m_PollPeriodMs = 5000;
};

// The launcher's whole life: registry, file log, single instance, user data folder, start
// attempts, run loop and shutdown. True only when the run loop ended normally.
bool runStarter();

// Stops the current starter: event 13008, then the stop of its attempt.
void stopStarter();
