#include "FenmoorSec/CFenmoorSecApp.h"

namespace
{

// The library's one application object, built with the library's other static objects, so
// that its start-up runs when the library is loaded and its shut-down when it is unloaded.
CFenmoorSecApp theApp;

} // namespace
