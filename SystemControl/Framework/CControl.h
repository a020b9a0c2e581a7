#pragma once

#include "SystemControl/Framework/CControlIf.h"

#include <map>

namespace Common::SystemControl::Framework
{

// The control registry. Ids count up from 1 and wrap after 4294967295 to 0. It takes no lock:
// a host that shares it between threads serialises its calls.
class CControl : public CControlIf
{
public:
    std::uint32_t RegisterEntity(void* entity) override;
    // An id that is not registered is ignored.
    void UnregisterEntity(std::uint32_t controlId) override;
    // Writes "The registered entity with controlID <id> is alive." to the registry's trace, as
    // module "Control" at TRACE, for a registered id; nothing for any other.
    void ReportAlive(std::uint32_t controlId) override;

private:
    std::uint32_t m_nextId = 1;
    std::map<std::uint32_t, void*> m_entities;
};

} // namespace Common::SystemControl::Framework
