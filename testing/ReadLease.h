#pragma once

#include "testing/Processes.h"

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace Testing
{

// A read lease on a file, held by a child process for the life of the object, as a file server
// holds one for the clients it caches the file for: an open of the file for writing by anyone
// else is refused at once (EWOULDBLOCK, with O_NONBLOCK) and asks the holder to give the lease
// up, which it never does.
class ReadLease
{
public:
    explicit ReadLease(const std::filesystem::path& file)
    {
        int ready[2];
        if (::pipe(ready) != 0)
        {
            return;
        }
        const std::string path = file.string();
        m_holder = StartInChild(
            [&]
            {
                std::signal(SIGIO, SIG_IGN);
                const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                const char leased =
                    handle >= 0 && ::fcntl(handle, F_SETLEASE, F_RDLCK) == 0 ? 1 : 0;
                if (::write(ready[1], &leased, 1) != 1 || leased == 0)
                {
                    return 2;
                }
                for (;;)
                {
                    ::pause();
                }
            });
        ::close(ready[1]);
        char leased = 0;
        m_held = m_holder > 0 && ::read(ready[0], &leased, 1) == 1 && leased == 1;
        ::close(ready[0]);
    }
    ~ReadLease()
    {
        if (m_holder > 0)
        {
            ::kill(m_holder, SIGKILL);
            ExitCodeOf(m_holder);
        }
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // Whether the lease could be taken.
    bool Held() const { return m_held; }

private:
    pid_t m_holder = -1;
    bool m_held = false;
};

} // namespace Testing
