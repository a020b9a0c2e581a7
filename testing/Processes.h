#pragma once

#include "testing/FileBytes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace Testing
{

// Writes an executable shell script running `body`, creating the folders it lies in.
inline void WriteScript(const std::filesystem::path& path, const std::string& body)
{
    std::filesystem::create_directories(path.parent_path());
    WriteBytes(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Whether the process with the id runs: it exists and has not ended (a process that ended and
// was not yet collected by its parent does not run). An empty id names no process.
inline bool IsRunning(const std::string& id)
{
    std::ifstream stat("/proc/" + id + "/stat");
    std::string text;
    if (id.empty() || !std::getline(stat, text))
    {
        return false;
    }
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z' &&
           text[end + 2] != 'X';
}

// Waits for the condition: true as soon as it holds, false when it still does not after 60 s,
// a bound only a test that is failing reaches, even on a busy machine under the sanitizers.
template <typename Condition> bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace Testing
