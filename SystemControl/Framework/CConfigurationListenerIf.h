#pragma once

namespace Common::SystemControl::Framework
{

// Implemented by a host that wants to hear of changes under a key of a configuration.
class CConfigurationListenerIf
{
public:
    virtual ~CConfigurationListenerIf() = default;

    // Called with the key exactly as it was passed to AddListener, while the configuration
    // tree's lock is held by the thread that made the change.
    virtual void OnConfigurationChanged(const wchar_t* key) = 0;
};

} // namespace Common::SystemControl::Framework
