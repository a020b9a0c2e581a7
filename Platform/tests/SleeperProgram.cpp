// A program for the process tests. It writes its process id to "<its path>.pid", starts the
// program "<its path>Child" when there is one, and then sleeps for a minute.

#include "Platform/Process.h"
#include "Platform/Text.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int /*argc*/, char** argv)
{
    namespace fs = std::filesystem;
    const std::string self = argv[0];
    std::unique_ptr<Platform::Process> child;
    if (fs::exists(self + "Child"))
    {
        child = Platform::Process::Start(Platform::Utf8ToWide(self + "Child"));
    }
    // Written whole under another name first, so that a reader never sees a part of it.
    std::ofstream(self + ".pid.part") << fs::read_symlink("/proc/self").string();
    fs::rename(self + ".pid.part", self + ".pid");
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
