#pragma once

#include <string>

namespace Platform
{

// A shared library loaded into the process for the life of the object. Its symbols are bound
// at load and stay private to it and to lookups through this object.
class SharedLibrary
{
public:
    // Loads the library at `path`; IsLoaded tells whether that worked.
    explicit SharedLibrary(const std::wstring& path);
    // Unloads the library when it was loaded.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }

    // The address of the exported symbol `name`; null when the library is not loaded or does
    // not export it.
    void* GetSymbol(const char* name) const;

private:
    void* m_handle;
};

} // namespace Platform
