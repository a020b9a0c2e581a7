#pragma once

#include <csignal>

#include <sys/resource.h>

namespace Testing
{

// Lets no file of the process grow beyond `bytes` while it lives: a write past the limit fails
// (EFBIG) instead of ending the process, as a full disk would make it fail. The limit and the
// signal's handling before are given back when it goes, also when the test ends early.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes) : m_signal(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit small = m_previous;
        small.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit holds.
    bool IsSet() const { return m_set; }

private:
    void (*m_signal)(int);
    rlimit m_previous = {};
    bool m_set = false;
};

} // namespace Testing
