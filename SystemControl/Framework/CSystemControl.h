#pragma once

namespace Common::SystemControl::Framework
{

class CConfigurationIf;
class CControlIf;
class CSystemIdentityProviderIf;
class CSystemLogIf;
class CTraceControlIf;
class CTraceIf;

// The service registry of a deliverable. Each getter returns the service that the host
// registered, else a default service that the registry created and owns; it creates the
// registry first when there is none and never returns null. What a getter returns is
// borrowed: it stays valid until the next Create or Release.
//
// The registry lives in a static instance pointer guarded by a static recursive lock,
// RegistryLock. Each deliverable links its own copy of the framework, so each has its own
// registry and lock.
class CSystemControl
{
public:
    // Replaces the registry by a new one with fresh default services: one trace (handed out
    // as both the trace and the trace control), an empty configuration, a control registry,
    // a system log that drops everything and an identity provider. Services registered with
    // the replaced registry are forgotten, not deleted.
    static void Create();
    // Deletes the registry and its default services; nothing when there is none.
    static void Release();

    static CTraceIf* GetTrace();
    static CTraceControlIf* GetTraceControl();
    static CSystemLogIf* GetSystemLog();
    // Registers the host's system log; null unregisters it. The registry never deletes it.
    static void SetSystemLog(CSystemLogIf* systemLog);

    // Deletes the default services, when this registry has them, in the order configuration,
    // control, identity provider, system log, trace. Only Create and Release make and end
    // registries.
    virtual ~CSystemControl();
    CSystemControl(const CSystemControl&) = delete;
    CSystemControl& operator=(const CSystemControl&) = delete;

private:
    CSystemControl() = default;

    // The registry, created when there is none. The caller holds RegistryLock.
    static CSystemControl& Instance();

    // Registered services (not owned); null when none is registered.
    CTraceIf* m_trace = nullptr;
    CTraceControlIf* m_traceControl = nullptr;
    CConfigurationIf* m_configuration = nullptr;
    CSystemLogIf* m_systemLog = nullptr;
    CControlIf* m_control = nullptr;
    CSystemIdentityProviderIf* m_identityProvider = nullptr;
    // Owned: a second object whose service fields hold the default services.
    CSystemControl* m_defaults = nullptr;
};

} // namespace Common::SystemControl::Framework
