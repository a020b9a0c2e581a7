#pragma once

#include <string>

namespace Common::SystemControl::Framework
{

// The identity of the system that the deliverable runs in.
class CSystemIdentityProviderIf
{
public:
    virtual ~CSystemIdentityProviderIf() = default;

    virtual void SetSystemId(int systemId) = 0;
    virtual int GetSystemId() = 0;
    virtual void SetSystemName(std::string systemName) = 0;
    virtual std::string GetSystemName() = 0;
};

} // namespace Common::SystemControl::Framework
