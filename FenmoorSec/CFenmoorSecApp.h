#pragma once

#include "Platform/CWinApp.h"

// The application object of libFenmoorSec.so. When the library is loaded, it creates the
// library's own service registry, registers the module "sec" on the registry's trace with the
// console as an output at level ERROR, and makes the library's trace holder; when the library
// is unloaded, it releases the registry. The exports use none of this and trace nothing.
class CFenmoorSecApp : public Platform::CWinApp
{
public:
    CFenmoorSecApp() = default;
    ~CFenmoorSecApp() override = default;

    bool InitInstance() override;
    int ExitInstance() override;
};
