#include "Platform/SharedLibrary.h"

#include "Platform/Text.h"

#include <dlfcn.h>

namespace Platform
{

SharedLibrary::SharedLibrary(const std::wstring& path, SystemError* error)
    : m_handle(dlopen(NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (m_handle == nullptr && error != nullptr)
    {
        // The loader gives a text only; it tells the library and the cause.
        const char* reason = dlerror();
        error->code = 0;
        error->text = reason != nullptr ? reason : "";
    }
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
