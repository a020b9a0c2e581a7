/*
 * Keeps a trace module's name, its owned output stream and its own level, which counts only once
 * SetOwnLevel has made it active.
 */
#include "SystemControl/Framework/CModule.h"

namespace Common::SystemControl::Framework
{

CModule::CModule(const std::wstring& name) : m_name(name)
{
}

CModule::~CModule() = default;

void CModule::SetOwnStream(std::unique_ptr<CTraceStream> stream)
{
    // Move assignment deletes any stream held before.
    m_ownStream = std::move(stream);
}

void CModule::SetOwnLevel(int level)
{
    m_ownLevel = level;
    // ResetOwnLevel clears only this flag, so the value set here stays readable through
    // GetOwnLevel.
    m_ownLevelActive = true;
}

} // namespace Common::SystemControl::Framework
