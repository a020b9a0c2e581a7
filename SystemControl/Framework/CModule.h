#pragma once

#include "SystemControl/Framework/CTraceStream.h"

#include <memory>
#include <string>

namespace Common::SystemControl::Framework
{

// A registered trace module: its name, its own output (owned) and its own level.
class CModule
{
public:
    explicit CModule(const std::wstring& name);
    virtual ~CModule();
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    const std::wstring& GetName() const { return m_name; }

    // Null when the module has none.
    CTraceStream* GetOwnStream() const { return m_ownStream.get(); }
    // Replaces (and deletes) the own stream; null removes it.
    void SetOwnStream(std::unique_ptr<CTraceStream> stream);

    int GetOwnLevel() const { return m_ownLevel; }
    bool IsOwnLevelActive() const { return m_ownLevelActive; }
    // Sets the own level and makes it active.
    void SetOwnLevel(int level);
    void ResetOwnLevel() { m_ownLevelActive = false; }

private:
    std::wstring m_name;
    std::unique_ptr<CTraceStream> m_ownStream;
    int m_ownLevel = 0;
    bool m_ownLevelActive = false;
};

} // namespace Common::SystemControl::Framework
