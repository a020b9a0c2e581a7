/*
 * Writes events of the log catalog to whichever system log CSystemControl hands out at the moment
 * of each call. failWithStep writes SERVICE_ERROR with the step as its number and returns false,
 * so a failing step can return its result directly.
 */
#include "SystemControl/FenmoorService/FenmoorEvents.h"

#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CSystemLogIf.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types.pb.h"

using Common::SystemControl::Framework::CSystemControl;
using Common::SystemControl::Framework::CSystemLogIf;

void writeEvent(int eventNumber)
{
    CSystemLogIf* log = CSystemControl::GetSystemLog();
    log->BeginMessage(eventNumber);
    log->CommitMessage();
}

void writeEvent(int eventNumber, int parameter)
{
    CSystemLogIf* log = CSystemControl::GetSystemLog();
    log->BeginMessage(eventNumber);
    log->AddParameter(parameter);
    log->CommitMessage();
}

bool failWithStep(ServiceErrorStep step)
{
    writeEvent(logprotos::SERVICE_ERROR, static_cast<int>(step));
    return false;
}
