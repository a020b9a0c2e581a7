#pragma once

namespace Common::SystemControl::Framework
{

// An object that does its work in Run; what the result means is the object's own.
class CRunnableIf
{
public:
    virtual ~CRunnableIf() = default;

    virtual bool Run() = 0;
};

} // namespace Common::SystemControl::Framework
