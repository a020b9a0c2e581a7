/*
 * Looks up eight functions by name in an already loaded shared library and casts each to the
 * pointer type of the function declared in FenmoorSec.h. The constructor binds them all at once,
 * and Complete reports whether every lookup gave a non-null pointer. Callers should check Complete
 * before calling any member.
 */
#pragma once

#include "FenmoorSec/FenmoorSec.h"
#include "Platform/SharedLibrary.h"

namespace SecTest
{

// The eight exports, bound by name.
struct Exports
{
    explicit Exports(const Platform::SharedLibrary& library)
        : initialize(Bind<decltype(&::InitializeSec)>(library, "InitializeSec")),
          uninitialize(Bind<decltype(&::UninitializeSec)>(library, "UninitializeSec")),
          encrypt(Bind<decltype(&::DLLFunc1)>(library, "DLLFunc1")),
          decrypt(Bind<decltype(&::DLLFunc2)>(library, "DLLFunc2")),
          release(Bind<decltype(&::DLLFunc3)>(library, "DLLFunc3")),
          read(Bind<decltype(&::DLLFunc4)>(library, "DLLFunc4")),
          write(Bind<decltype(&::DLLFunc5)>(library, "DLLFunc5")),
          wait(Bind<decltype(&::DLLFunc7)>(library, "DLLFunc7"))
    {
    }

    template <typename Function>
    static Function Bind(const Platform::SharedLibrary& library, const char* name)
    {
        // The pointer type comes from the header's declaration of the same-named function; nothing
        // here checks it against the library's real signature.
        return reinterpret_cast<Function>(library.GetSymbol(name));
    }

    bool Complete() const
    {
        // A single null pointer makes this false.
        return initialize && uninitialize && encrypt && decrypt && release && read && write && wait;
    }

    decltype(&::InitializeSec) initialize;
    decltype(&::UninitializeSec) uninitialize;
    decltype(&::DLLFunc1) encrypt;
    decltype(&::DLLFunc2) decrypt;
    decltype(&::DLLFunc3) release;
    decltype(&::DLLFunc4) read;
    decltype(&::DLLFunc5) write;
    decltype(&::DLLFunc7) wait;
};

} // namespace SecTest
