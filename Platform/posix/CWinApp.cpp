#include "Platform/CWinApp.h"

namespace Platform
{

namespace
{

// The application object of the module that this code is linked into. The platform layer is
// a static library and its symbols are hidden, so each shared library has its own.
CWinApp* g_application = nullptr;

void Shutdown(CWinApp& application) noexcept
{
    try
    {
        application.ExitInstance();
    }
    catch (...)
    {
        // The module is going away; there is nobody left to tell.
    }
}

// Starts the application when the module is loaded and stops it when the module is unloaded.
//
// A module builds its static objects in link order and destroys them in reverse. The platform
// layer is the lowest layer and comes last on every link line, after the library's own objects
// and the framework, so this object is built after the application object and everything that
// the application may use, and destroyed before them.
class ModuleAttachment
{
public:
    ModuleAttachment()
    {
        if (g_application == nullptr)
        {
            return;
        }
        try
        {
            m_started = g_application->InitInstance();
        }
        catch (...)
        {
            m_started = false;
        }
        if (!m_started)
        {
            Shutdown(*g_application);
        }
    }

    ~ModuleAttachment()
    {
        if (m_started && g_application != nullptr)
        {
            Shutdown(*g_application);
        }
    }

    ModuleAttachment(const ModuleAttachment&) = delete;
    ModuleAttachment& operator=(const ModuleAttachment&) = delete;

private:
    bool m_started = false;
};

ModuleAttachment g_attachment;

} // namespace

CWinApp::CWinApp()
{
    g_application = this;
}

CWinApp::~CWinApp()
{
    if (g_application == this)
    {
        g_application = nullptr;
    }
}

bool CWinApp::InitInstance()
{
    return true;
}

int CWinApp::ExitInstance()
{
    return 0;
}

} // namespace Platform
