#include "SystemControl/Framework/CSystemControl.h"

#include "SystemControl/Framework/CConfiguration.h"
#include "SystemControl/Framework/CControl.h"
#include "SystemControl/Framework/CDefaultSystemIdentityProvider.h"
#include "SystemControl/Framework/CDefaultSystemLog.h"
#include "SystemControl/Framework/CDefaultTrace.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <memory>

namespace Common::SystemControl::Framework
{
namespace
{

// Built on first use, so that code that runs during the deliverable's own static
// initialisation may already create the registry; destroyed during its static destruction.
CLock& RegistryLock()
{
    static CLock lock;
    return lock;
}

CSystemControl* Registry = nullptr;

} // namespace

CSystemControl::~CSystemControl()
{
    CScopedLock guard(RegistryLock());
    if (m_defaults == nullptr)
    {
        return;
    }
    delete m_defaults->m_configuration;
    m_defaults->m_configuration = nullptr;
    delete m_defaults->m_control;
    m_defaults->m_control = nullptr;
    delete m_defaults->m_identityProvider;
    m_defaults->m_identityProvider = nullptr;
    delete m_defaults->m_systemLog;
    m_defaults->m_systemLog = nullptr;
    // One object behind both trace faces: deleted once, through the trace face.
    delete m_defaults->m_trace;
    m_defaults->m_trace = nullptr;
    m_defaults->m_traceControl = nullptr;
    delete m_defaults;
    m_defaults = nullptr;
}

void CSystemControl::Create()
{
    CScopedLock guard(RegistryLock());
    delete Registry;
    Registry = nullptr;

    // Built completely before it is published: when an allocation fails, the partial registry
    // is deleted with the defaults made so far, and there is no registry.
    std::unique_ptr<CSystemControl> registry(new CSystemControl);
    registry->m_defaults = new CSystemControl;
    CSystemControl& defaults = *registry->m_defaults;
    auto* trace = new CDefaultTrace;
    defaults.m_trace = trace;
    defaults.m_traceControl = trace;
    defaults.m_configuration = new CConfiguration;
    defaults.m_control = new CControl;
    defaults.m_systemLog = new CDefaultSystemLog;
    defaults.m_identityProvider = new CDefaultSystemIdentityProvider;
    Registry = registry.release();
}

void CSystemControl::Release()
{
    CScopedLock guard(RegistryLock());
    delete Registry;
    Registry = nullptr;
}

CSystemControl& CSystemControl::Instance()
{
    if (Registry == nullptr)
    {
        Create();
    }
    return *Registry;
}

CTraceIf* CSystemControl::GetTrace()
{
    CScopedLock guard(RegistryLock());
    const CSystemControl& registry = Instance();
    return registry.m_trace != nullptr ? registry.m_trace : registry.m_defaults->m_trace;
}

CTraceControlIf* CSystemControl::GetTraceControl()
{
    CScopedLock guard(RegistryLock());
    const CSystemControl& registry = Instance();
    return registry.m_traceControl != nullptr ? registry.m_traceControl
                                              : registry.m_defaults->m_traceControl;
}

CSystemLogIf* CSystemControl::GetSystemLog()
{
    CScopedLock guard(RegistryLock());
    const CSystemControl& registry = Instance();
    return registry.m_systemLog != nullptr ? registry.m_systemLog
                                           : registry.m_defaults->m_systemLog;
}

void CSystemControl::SetSystemLog(CSystemLogIf* systemLog)
{
    CScopedLock guard(RegistryLock());
    Instance().m_systemLog = systemLog;
}

} // namespace Common::SystemControl::Framework
