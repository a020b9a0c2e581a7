#include "Platform/SharedLibrary.h"

#include "Platform/Text.h"

#include <dlfcn.h>

namespace Platform
{

SharedLibrary::SharedLibrary(const std::wstring& path)
    : m_handle(dlopen(NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

SharedLibrary::~SharedLibrary()
{
    if (m_handle != nullptr)
    {
        dlclose(m_handle);
    }
}

void* SharedLibrary::GetSymbol(const char* name) const
{
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

} // namespace Platform
