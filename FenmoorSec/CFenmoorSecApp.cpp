/*
 * Starts the library shell after the base set-up at load, and stops it at unload.
 */
#include "FenmoorSec/CFenmoorSecApp.h"

#include "LibraryShell/LibraryShell.h"

bool CFenmoorSecApp::InitInstance()
{
    CWinApp::InitInstance();
    StartLibraryShell();
    return true;
}

int CFenmoorSecApp::ExitInstance()
{
    return StopLibraryShell();
}
