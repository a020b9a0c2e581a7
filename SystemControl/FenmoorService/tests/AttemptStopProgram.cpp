// A program for the end-to-end tests: one start attempt of the launcher and its stop, with the
// real Java runtime, in a process of its own (a process holds one Java runtime at most). Run in
// an install folder, it starts the attempt, runs the application's entry and then stops the
// attempt as the launcher does after its run loop has ended. Exit code 0 when all of it went
// through, 1 when the attempt did not start, 2 when the entry failed.

#include "SystemControl/FenmoorService/CFenmoorStarter.h"
#include "SystemControl/FenmoorService/CFenmoorThread.h"
#include "SystemControl/Framework/CSystemControl.h"

using Common::SystemControl::Framework::CSystemControl;

int main()
{
    CSystemControl::Create();
    CFenmoorStarter starter(L"./fenmoor-ctrl-config.cfg");
    CFenmoorStarter::SetCurrent(&starter);
    int result = 0;
    if (!startControlProcess())
    {
        result = 1;
    }
    else if (starter.m_Thread->startJavaMain() != 0)
    {
        result = 2;
    }
    stopControlProcess();
    CFenmoorStarter::SetCurrent(nullptr);
    CSystemControl::Release();
    return result;
}
