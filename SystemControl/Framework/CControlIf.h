#pragma once

#include <cstdint>

namespace Common::SystemControl::Framework
{

// A registry of entities that report that they are alive, each under a control id.
class CControlIf
{
public:
    virtual ~CControlIf() = default;

    // The entity is not owned; null may be registered.
    virtual std::uint32_t RegisterEntity(void* entity) = 0;
    virtual void UnregisterEntity(std::uint32_t controlId) = 0;
    virtual void ReportAlive(std::uint32_t controlId) = 0;
};

} // namespace Common::SystemControl::Framework
