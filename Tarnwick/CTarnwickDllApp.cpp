/*
 * Starts the library shell on load and returns its stop result on unload.
 */
#include "Tarnwick/CTarnwickDllApp.h"

#include "LibraryShell/LibraryShell.h"

bool CTarnwickDllApp::InitInstance()
{
    CWinApp::InitInstance();
    StartLibraryShell();
    return true;
}

int CTarnwickDllApp::ExitInstance()
{
    return StopLibraryShell();
}
