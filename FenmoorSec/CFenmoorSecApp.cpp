#include "FenmoorSec/CFenmoorSecApp.h"

#include "FenmoorSec/SecRdTraceSingleton.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"

#include <iostream>

using Common::SystemControl::Framework::CSystemControl;
using Common::SystemControl::Framework::CTraceControlIf;

bool CFenmoorSecApp::InitInstance()
{
    CWinApp::InitInstance();
    CSystemControl::Create();
    CTraceControlIf* traceControl = CSystemControl::GetTraceControl();
    traceControl->AddModule(L"sec");
    traceControl->AddStream(&std::wcout, Common::SystemControl::Framework::TRACE_LEVEL_ERROR,
                            false);
    SecRdTraceSingleton::getTraceSingleton();
    return true;
}

int CFenmoorSecApp::ExitInstance()
{
    CSystemControl::Release();
    return 0;
}
