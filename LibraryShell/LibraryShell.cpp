/*
 * Brings up and tears down a library's copy of the framework registry and trace.
 */
#include "LibraryShell/LibraryShell.h"

#include "LibraryShell/SecRdTraceSingleton.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"

#include <iostream>

using Common::SystemControl::Framework::CSystemControl;
using Common::SystemControl::Framework::CTraceControlIf;

void StartLibraryShell()
{
    // The registry must exist before its trace control is asked for and given the module and
    // console stream.
    CSystemControl::Create();
    CTraceControlIf* traceControl = CSystemControl::GetTraceControl();
    traceControl->AddModule(L"sec");
    traceControl->AddStream(&std::wcout, Common::SystemControl::Framework::TRACE_LEVEL_ERROR,
                            false);
    // The call builds the trace holder now, during start-up, rather than at some later first use.
    SecRdTraceSingleton::getTraceSingleton();
}

int StopLibraryShell()
{
    CSystemControl::Release();
    return 0;
}
