#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace Testing
{

// Sets the process's umask while it lives, and gives the one before back when it goes, also when
// the test ends early.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace Testing
