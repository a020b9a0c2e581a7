#pragma once

// The start-up and shut-down that the application object of each of the system's libraries
// runs on the library's own copy of the framework: the security library's and the extraction
// library's are the same, step for step.
//
// StartLibraryShell creates the library's service registry, registers the module "sec" on the
// registry's trace with the console as an output at level ERROR and without thread ids, and
// makes the library's trace holder (SecRdTraceSingleton). StopLibraryShell releases the
// registry and returns 0.
void StartLibraryShell();
int StopLibraryShell();
