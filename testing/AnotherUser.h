#pragma once

#include "testing/Processes.h"

#include <filesystem>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace Testing
{

// The user and group that tests take as "another user": the unprivileged nobody.
inline constexpr uid_t kAnotherUser = 65534;
inline constexpr gid_t kAnotherGroup = 65534;

// Gives the file or folder to kAnotherUser and kAnotherGroup; false when that fails (it needs
// a privileged test).
inline bool GiveToAnotherUser(const std::filesystem::path& path)
{
    return ::chown(path.c_str(), kAnotherUser, kAnotherGroup) == 0;
}

// Why a task cannot run as another user here; empty when it can (the tests run as root).
inline std::string WhyNoOtherUser()
{
    return ::geteuid() == 0 ? std::string()
                            : "only a privileged test can run a task as another user";
}

// Runs `task` in a child process with the identity of kAnotherUser and kAnotherGroup and no
// supplementary groups, as setpriv would start it, and returns the task's result (0 to 124);
// 125 when the child could not take that identity, -1 when it did not end normally.
inline int RunAsAnotherUser(const std::function<int()>& task)
{
    return ExitCodeInChild(
        [&]
        {
            if (::setgroups(0, nullptr) != 0 ||
                ::setresgid(kAnotherGroup, kAnotherGroup, kAnotherGroup) != 0 ||
                ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) != 0)
            {
                return 125;
            }
            return task();
        });
}

} // namespace Testing
