#pragma once

#include "SystemControl/Framework/CSystemIdentityProviderIf.h"

namespace Common::SystemControl::Framework
{

// Keeps the identity it is given; -1 and "unset" until then. It takes no lock: a host that
// shares it between threads serialises its calls.
class CDefaultSystemIdentityProvider : public CSystemIdentityProviderIf
{
public:
    void SetSystemId(int systemId) override { m_systemId = systemId; }
    int GetSystemId() override { return m_systemId; }
    void SetSystemName(std::string systemName) override { m_systemName = std::move(systemName); }
    std::string GetSystemName() override { return m_systemName; }

private:
    int m_systemId = -1;
    std::string m_systemName = "unset";
};

} // namespace Common::SystemControl::Framework
