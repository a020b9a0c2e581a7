#pragma once

// Whether the static object of the test application's second source file is alive: built at
// the library's load and not yet destroyed at its unload.
bool IsStaticObjectAlive();
