#pragma once

#include "testing/Processes.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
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

// Gives this process the identity of `user` and `group` with the supplementary `groups`, as
// setpriv would start it; false when it cannot take it (it needs a privileged process).
inline bool BecomeUser(uid_t user, gid_t group, const std::vector<gid_t>& groups)
{
    return ::setgroups(groups.size(), groups.data()) == 0 &&
           ::setresgid(group, group, group) == 0 && ::setresuid(user, user, user) == 0;
}

// Runs `task` in a child process with the identity of `user` and `group` and the supplementary
// `groups`, and returns the task's result (0 to 124); 125 when the child could not take that
// identity, -1 when it did not end normally.
inline int RunAsUser(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                     const std::function<int()>& task)
{
    return ExitCodeInChild([&] { return BecomeUser(user, group, groups) ? task() : 125; });
}

// Runs `task` in a child process with the identity of kAnotherUser and kAnotherGroup and no
// supplementary groups (RunAsUser).
inline int RunAsAnotherUser(const std::function<int()>& task)
{
    return RunAsUser(kAnotherUser, kAnotherGroup, {}, task);
}

// Moves this process into a user namespace of its own that maps only the process's own user
// and group, to root, as `unshare --user --map-root-user` does for a rootless container: every
// other id of a file shows as the overflow id 65534 there, and no file can be given one. False
// when no such namespace can be made here.
inline bool EnterUserNamespaceOfItsOwn()
{
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    const auto write = [](const char* path, const std::string& text)
    {
        std::ofstream file(path);
        file << text;
        file.close();
        return !file.fail();
    };
    // A process that changed its identity may not open its own maps until it is made
    // dumpable again.
    return ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 && ::unshare(CLONE_NEWUSER) == 0 &&
           write("/proc/self/setgroups", "deny") &&
           write("/proc/self/uid_map", "0 " + std::to_string(user) + " 1\n") &&
           write("/proc/self/gid_map", "0 " + std::to_string(group) + " 1\n");
}

// Runs `task` in a child process as `user` (and group `user`, without supplementary groups) made
// root of a user namespace of its own, as in a container started by that user without
// privileges: the namespace maps its root to `user`, and, as the subordinate ids of such a
// container do, its overflow id 65534 (the container's own nobody) to the id `overflowOnHost`
// outside it, for users and groups alike. Every other id shows as 65534 there as well. The maps
// are written by this process, which needs the privilege for that. Gives the task's result (0 to
// 123); 125 when the child could not take the identity or make the namespace, 124 when the maps
// could not be written, -1 when it did not end normally.
inline int RunAsRootOfANamespaceThatMapsTheOverflowId(uid_t user, uid_t overflowOnHost,
                                                      const std::function<int()>& task)
{
    int ready[2];
    int go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
    {
        return -1;
    }
    if (::pipe2(go, O_CLOEXEC) != 0)
    {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    const pid_t child = StartInChild(
        [&]
        {
            ::close(ready[0]);
            ::close(go[1]);
            char byte = 1;
            const bool made = BecomeUser(user, user, {}) &&
                              ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 &&
                              ::unshare(CLONE_NEWUSER) == 0;
            if (::write(ready[1], &byte, made ? 1 : 0) != (made ? 1 : 0) || !made)
            {
                return 125;
            }
            ::close(ready[1]);
            return ::read(go[0], &byte, 1) == 1 ? task() : 124;
        });
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    bool mapped = child > 0 && ::read(ready[0], &byte, 1) == 1;
    const std::string map =
        "0 " + std::to_string(user) + " 1\n65534 " + std::to_string(overflowOnHost) + " 1\n";
    for (const char* which : {"uid_map", "gid_map"})
    {
        if (mapped)
        {
            std::ofstream file("/proc/" + std::to_string(child) + "/" + which);
            file << map;
            file.close();
            mapped = !file.fail();
        }
    }
    if (mapped)
    {
        mapped = ::write(go[1], &byte, 1) == 1;
    }
    ::close(go[1]);
    ::close(ready[0]);
    // A child whose maps were not written reads no byte and ends with 124.
    return ExitCodeOf(child);
}

} // namespace Testing
