#pragma once

#include <string>

namespace Common::SystemControl::Framework
{
class CDefaultTrace;
} // namespace Common::SystemControl::Framework

// A library's process-wide trace holder: a trace of its own, apart from the default trace of
// the library's registry. The library's start-up makes it; it is destroyed when the library is
// unloaded. Nothing traces through it, and nothing sets its file name or its switch.
//
// Each shared library that links this code has its own holder: the one instance is a static
// object of the library, and the library exports none of its symbols.
class SecRdTraceSingleton
{
public:
    // The one holder. The first call builds it, also when several threads make it at once.
    static SecRdTraceSingleton* getTraceSingleton();

    // Deletes the trace and empties the file name.
    virtual ~SecRdTraceSingleton();
    SecRdTraceSingleton(const SecRdTraceSingleton&) = delete;
    SecRdTraceSingleton& operator=(const SecRdTraceSingleton&) = delete;

    // Owned.
    Common::SystemControl::Framework::CDefaultTrace* trace;
    std::wstring fileName;
    bool enabled = false;

private:
    SecRdTraceSingleton();
};
