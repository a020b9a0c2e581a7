// The application of the test library. It appends one line per event to the file that
// FENMOOR_TEST_APPLICATION_LOG names; its start-up returns false or throws when
// FENMOOR_TEST_APPLICATION_START is "false" or "throw".

#include "Platform/CWinApp.h"
#include "Platform/tests/TestApplicationStatic.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

void Record(const std::string& event)
{
    if (const char* path = std::getenv("FENMOOR_TEST_APPLICATION_LOG"))
    {
        std::ofstream(path, std::ios::app) << event << '\n';
    }
}

std::string StaticObjectState()
{
    return IsStaticObjectAlive() ? "static object alive" : "static object gone";
}

class CTestApp : public Platform::CWinApp
{
public:
    ~CTestApp() override { Record("destroyed"); }

    bool InitInstance() override
    {
        Record("init, " + StaticObjectState());
        const char* start = std::getenv("FENMOOR_TEST_APPLICATION_START");
        const std::string mode = start != nullptr ? start : "";
        if (mode == "throw")
        {
            throw std::runtime_error("start-up failed");
        }
        return mode != "false";
    }

    int ExitInstance() override
    {
        Record("exit, " + StaticObjectState());
        return 0;
    }
};

CTestApp theApp;

} // namespace

extern "C" __attribute__((visibility("default"))) int TestApplicationAnswer()
{
    return 42;
}
