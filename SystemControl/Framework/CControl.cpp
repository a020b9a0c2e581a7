/*
 * Keeps the registry's map from control id to entity: registering hands out the next id,
 * unregistering erases it, and an alive report is traced only for an id still in the map.
 */
#include "SystemControl/Framework/CControl.h"

#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceIf.h"

namespace Common::SystemControl::Framework
{

std::uint32_t CControl::RegisterEntity(void* entity)
{
    // The post-increment hands out the current id and advances the counter; after a wrap,
    // operator[] replaces any entity still stored under that id.
    const std::uint32_t id = m_nextId++;
    m_entities[id] = entity;
    return id;
}

void CControl::UnregisterEntity(std::uint32_t controlId)
{
    m_entities.erase(controlId);
}

void CControl::ReportAlive(std::uint32_t controlId)
{
    if (m_entities.count(controlId) == 0)
    {
        return;
    }
    CSystemControl::GetTrace()->TraceModule(L"Control", TRACE_LEVEL_TRACE,
                                            L"The registered entity with controlID %d is alive.",
                                            static_cast<int>(controlId));
}

} // namespace Common::SystemControl::Framework
