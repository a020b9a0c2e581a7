#pragma once

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Seccomp filters that make a system call fail as a sandbox or a file system without the
// feature does. A filter binds the process that installs it, and every process it starts, for
// good: install one only in a child process (StartInChild, ExitCodeInChild), never in the test
// program itself.
namespace Testing
{
namespace Detail
{

// Makes the program of `size` rules this process's filter, for good.
inline bool InstallFilter(sock_filter* rules, std::size_t size)
{
    const sock_fprog program = {static_cast<unsigned short>(size), rules};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The rule that fails a call with `error`.
inline sock_filter FailWith(int error)
{
    return BPF_STMT(BPF_RET | BPF_K,
                    SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
}

} // namespace Detail

// Makes every later call of the system call `number` of this process fail with `error`. False
// when the system takes no such filter.
inline bool FailSystemCall(long number, int error)
{
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        Detail::FailWith(error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return Detail::InstallFilter(rules, std::size(rules));
}

// Ends this process at its next call of any of the system calls `numbers`, before the call is
// made, as a crash or a kill at that moment would. False when the system takes no such filter.
inline bool EndAtSystemCalls(std::initializer_list<long> numbers)
{
    std::vector<sock_filter> rules = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long number : numbers)
    {
        rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
        rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return Detail::InstallFilter(rules.data(), rules.size());
}

// Makes every later renameat2 call of this process fail with `error`, as a sandbox that filters
// it out does. False when the filter did not take.
inline bool FilterOutRenameat2(int error)
{
    return FailSystemCall(SYS_renameat2, error) &&
           ::syscall(SYS_renameat2, AT_FDCWD, "/", AT_FDCWD, "/", 0) == -1 && errno == error;
}

// Makes every later faccessat2 call of this process fail with `error`, as older container
// runtimes answer it with EPERM; the C library makes it for a test with flags (AT_EACCESS).
// False when the filter did not take.
inline bool FilterOutFaccessat2(int error)
{
    return FailSystemCall(SYS_faccessat2, error) &&
           ::syscall(SYS_faccessat2, AT_FDCWD, "/", F_OK, 0) == -1 && errno == error;
}

// Makes every later openat of this process that asks for an unnamed file (O_TMPFILE) fail with
// EOPNOTSUPP, as a file system without unnamed files does; every other openat goes through.
// False when the filter did not take.
inline bool FilterOutUnnamedFiles()
{
    // O_TMPFILE less O_DIRECTORY: the one bit that only O_TMPFILE sets.
    constexpr unsigned kUnnamedBit = O_TMPFILE & ~O_DIRECTORY;
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        // The flags, the third argument; its low half holds them on this little-endian
        // machine.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
        Detail::FailWith(EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // An empty path names nothing: without the filter this open fails with ENOENT.
    return Detail::InstallFilter(rules, std::size(rules)) &&
           ::syscall(SYS_openat, AT_FDCWD, "", O_TMPFILE | O_WRONLY, 0600) == -1 &&
           errno == EOPNOTSUPP;
}

} // namespace Testing
