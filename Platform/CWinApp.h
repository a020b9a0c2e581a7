#pragma once

namespace Platform
{

// The application object of a shared library. A library defines exactly one static object of
// a class derived from this one. InitInstance then runs when the library is loaded, once all
// of the library's static objects have been built, and ExitInstance when it is unloaded,
// before they are destroyed; both run on the thread that loads or unloads the library.
//
// A load cannot be refused from inside the library, and an exception must not reach the
// loader. So when InitInstance returns false or throws, ExitInstance undoes the start-up at
// once and the library stays loaded without it; nothing runs at its unload then.
class CWinApp
{
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The library's start-up; true when it succeeded. This base does nothing and returns true.
    virtual bool InitInstance();
    // The library's shut-down; returns an exit code. This base does nothing and returns 0.
    virtual int ExitInstance();
};

} // namespace Platform
