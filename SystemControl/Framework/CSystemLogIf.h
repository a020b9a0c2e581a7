#pragma once

#include <cstdint>
#include <string>

namespace Common::SystemControl::Framework
{

// The streaming event log: BeginMessage with a catalog event number, one AddParameter per
// typed parameter in placeholder order ({0}, {1}, ...), then CommitMessage. Every AddParameter
// returns the log itself so that calls can be chained.
//
// 64-bit integers are std::int64_t; the `long long` form forwards to it so that either
// spelling of a 64-bit value picks the 64-bit parameter.
class CSystemLogIf
{
public:
    virtual ~CSystemLogIf() = default;

    virtual CSystemLogIf& AddParameter(const wchar_t* value) = 0;
    virtual CSystemLogIf& AddParameter(const std::wstring& value) = 0;
    virtual CSystemLogIf& AddParameter(bool value) = 0;
    virtual CSystemLogIf& AddParameter(double value) = 0;
    virtual CSystemLogIf& AddParameter(float value) = 0;
    virtual CSystemLogIf& AddParameter(std::int64_t value) = 0;
    virtual CSystemLogIf& AddParameter(int value) = 0;
    virtual void BeginMessage(int eventNumber) = 0;
    virtual void CommitMessage() = 0;

    CSystemLogIf& AddParameter(long long value)
    {
        return AddParameter(static_cast<std::int64_t>(value));
    }
};

} // namespace Common::SystemControl::Framework
