#pragma once

#include "SystemControl/Framework/CSystemLogIf.h"

namespace Common::SystemControl::Framework
{

// The registry's system log while the host has registered none: it drops every message.
class CDefaultSystemLog : public CSystemLogIf
{
public:
    using CSystemLogIf::AddParameter;
    CSystemLogIf& AddParameter(const wchar_t*) override { return *this; }
    CSystemLogIf& AddParameter(const std::wstring&) override { return *this; }
    CSystemLogIf& AddParameter(bool) override { return *this; }
    CSystemLogIf& AddParameter(double) override { return *this; }
    CSystemLogIf& AddParameter(float) override { return *this; }
    CSystemLogIf& AddParameter(std::int64_t) override { return *this; }
    CSystemLogIf& AddParameter(int) override { return *this; }
    void BeginMessage(int) override {}
    void CommitMessage() override {}
};

} // namespace Common::SystemControl::Framework
