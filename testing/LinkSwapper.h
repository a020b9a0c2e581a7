#pragma once

#include "testing/AnotherUser.h"
#include "testing/Processes.h"
#include "testing/SharedObject.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>

namespace Testing
{

// A user who swaps two entries of a folder again and again (renameat2 with RENAME_EXCHANGE),
// from a child process of their own, for the life of the object: as another user who may move
// the entries of a folder (one without the sticky bit that they may write) swaps a link of
// theirs with one of the writer's at the name of the writer's file.
class LinkSwapper
{
public:
    LinkSwapper(uid_t user, const std::vector<gid_t>& groups, const std::filesystem::path& one,
                const std::filesystem::path& other)
    {
        const std::string first = one.string();
        const std::string second = other.string();
        m_swapper = StartInChild(
            [&]
            {
                if (!BecomeUser(user, user, groups))
                {
                    return 2;
                }
                while (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                                   RENAME_EXCHANGE) == 0)
                {
                    ++*m_swaps;
                }
                return 3;
            });
    }
    ~LinkSwapper()
    {
        if (m_swapper > 0)
        {
            ::kill(m_swapper, SIGKILL);
            ExitCodeOf(m_swapper);
        }
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    // Whether the user has begun to swap; false when they never could.
    bool Swapping() const
    {
        return Eventually([&] { return m_swaps->load() > 0; });
    }

    std::uint64_t Swaps() const { return m_swaps->load(); }

private:
    SharedObject<std::atomic<std::uint64_t>> m_swaps;
    pid_t m_swapper = -1;
};

} // namespace Testing
