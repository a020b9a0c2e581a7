#pragma once

#include "Platform/SharedLibrary.h"

#include <memory>
#include <string>

// Loading shared libraries by name, with one process-wide folder that is searched first.
namespace Platform
{

// Makes `folder` the process-wide search folder for libraries named without a folder; an empty
// text goes back to none. A relative folder resolves against the current folder of the moment
// a library is loaded.
void SetLibrarySearchFolder(const std::wstring& folder);

// Loads the library `name`. A name with a "/" in it is a path. A bare name is taken from the
// search folder when the folder holds a file of that name, else from where the system's loader
// looks for libraries. Null when nothing could be loaded, an empty name included; `error`, when
// one is given, then gets the loader's reason.
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::wstring& name,
                                                 SystemError* error = nullptr);

} // namespace Platform
