#pragma once

#include "testing/Processes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>

namespace Testing
{

// Starts `count` child processes, child `index` running `task(index)`, which need not return,
// and kills each with SIGKILL at a moment of its own, drawn from `earliest` to `latest` after
// they were started: as a crash or a power cut would end a writer, anywhere in its work.
// Returns once every child has been collected, with the number of them that ended otherwise
// (returned, crashed, or could not be started).
inline int KillAtRandomMoments(int count, const std::function<void(int)>& task,
                               std::mt19937& random, std::chrono::milliseconds earliest,
                               std::chrono::milliseconds latest)
{
    std::uniform_int_distribution<long long> moment(earliest.count(), latest.count());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::milliseconds, pid_t>> kills;
    for (int index = 0; index < count; ++index)
    {
        const pid_t child = StartInChild(
            [&]
            {
                task(index);
                return 0;
            });
        kills.emplace_back(std::chrono::milliseconds(moment(random)), child);
    }
    std::sort(kills.begin(), kills.end());
    int otherEnds = 0;
    for (const auto& [at, child] : kills)
    {
        std::this_thread::sleep_until(start + at);
        if (child > 0)
        {
            ::kill(child, SIGKILL);
        }
    }
    for (const auto& [at, child] : kills)
    {
        int status = 0;
        if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status) ||
            WTERMSIG(status) != SIGKILL)
        {
            ++otherEnds;
        }
    }
    return otherEnds;
}

} // namespace Testing
