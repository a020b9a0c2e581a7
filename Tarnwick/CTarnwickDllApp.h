#pragma once

#include "Platform/CWinApp.h"

// The application object of libTarnwick.so. When the library is loaded, it creates the
// library's own service registry, registers the module "sec" on the registry's trace with the
// console as an output at level ERROR, and makes the library's trace holder; when the library
// is unloaded, it releases the registry. The extraction functions use none of this.
class CTarnwickDllApp : public Platform::CWinApp
{
public:
    CTarnwickDllApp() = default;
    ~CTarnwickDllApp() override = default;

    bool InitInstance() override;
    int ExitInstance() override;
};
