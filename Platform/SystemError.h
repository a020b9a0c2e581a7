#pragma once

#include <string>

namespace Platform
{

// Why the system refused an operation of this layer: its error number, where it gives one,
// and its own text, which names the cause as the system sees it ("No such file or directory",
// a loader's "cannot open shared object file: ...").
//
// How the operations of this layer report failure; new and changed operations follow it:
// - The result tells whether it worked, in the caller's terms: an operation that makes an object
//   returns an owner that is null when nothing was made; one that makes nothing returns a bool,
//   or an enum where an outcome other than success is no failure (a mutex that another process
//   holds). The MFC stand-ins and SharedLibrary keep their opening constructors with IsOpen and
//   IsLoaded, which their callers use.
// - The reason travels one way only: a last parameter `SystemError* error = nullptr`, filled on
//   failure and left alone on success. CFile::Open and FileReplacement take their
//   CFileException* in its place, as MFC's CFile::Open does.
// - Nothing is thrown, except where a stand-in for an MFC class raises what that class raises
//   (CFile and CMemFile: CFileException, CMemoryException).
struct SystemError
{
    // The system's number for the error; 0 where the failed call gives none (a library load).
    int code = 0;
    std::string text;
};

} // namespace Platform
