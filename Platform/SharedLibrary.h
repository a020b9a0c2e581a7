#pragma once

#include "Platform/SystemError.h"

#include <string>

namespace Platform
{

// A shared library loaded into the process for the life of the object. Its symbols are bound
// at load and stay private to it and to lookups through this object. To load a library by
// name, through the search folder, see LibrarySearchFolder.h.
class SharedLibrary
{
public:
    // Loads the library at `path`; IsLoaded tells whether that worked. When it did not, `error`,
    // when one is given, gets the loader's reason (the file missing, not a library of this
    // machine, a library it needs missing, a symbol it cannot bind).
    explicit SharedLibrary(const std::wstring& path, SystemError* error = nullptr);
    // Unloads the library when it was loaded.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }

    // The address of the exported symbol `name`; null when the library is not loaded or does
    // not export it.
    void* GetSymbol(const char* name) const;

private:
    void* m_handle; // the system's handle of the loaded library; null when none
};

} // namespace Platform
