#pragma once

#include <cerrno>
#include <cstddef>
#include <iterator>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Testing
{

// Makes every later open or openat of this process that asks for an unnamed file (O_TMPFILE)
// fail with `error`, as on a file system that cannot make one. False when the system takes no
// such filter.
inline bool FilterOutTmpFile(int error)
{
    // The flags are the third argument of openat and the second of open, in their lower 32
    // bits. O_TMPFILE is O_DIRECTORY and a bit of its own, which alone tells it.
    constexpr unsigned kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
    const auto lowWordOf = [](int argument)
    {
        return static_cast<unsigned>(offsetof(seccomp_data, args) + argument * sizeof(__u64));
    };
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lowWordOf(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 3, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lowWordOf(1)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(rules)), rules};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    {
        return false;
    }
    const int probe = ::openat(AT_FDCWD, "/tmp", O_TMPFILE | O_RDWR, 0600);
    const int probeError = errno;
    if (probe >= 0)
    {
        ::close(probe);
        return false;
    }
    return probeError == error;
}

} // namespace Testing
