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
        if (::pipe2(m_answers, O_CLOEXEC) != 0 || ::pipe2(m_questions, O_CLOEXEC) != 0)
        {
            return;
        }
        const std::string path = file.string();
        m_holder = StartInChild(
            [&]
            {
                std::signal(SIGIO, SIG_IGN);
                const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                char held = handle >= 0 && ::fcntl(handle, F_SETLEASE, F_RDLCK) == 0 ? 1 : 0;
                if (::write(m_answers[1], &held, 1) != 1 || held == 0)
                {
                    return 2;
                }
                // Each question is answered with whether the lease is still whole: while another
                // process has asked for it, the holder sees it as given up (F_UNLCK).
                char question = 0;
                while (::read(m_questions[0], &question, 1) == 1)
                {
                    held = ::fcntl(handle, F_GETLEASE) == F_RDLCK ? 1 : 0;
                    if (::write(m_answers[1], &held, 1) != 1)
                    {
                        return 3;
                    }
                }
                return 0;
            });
        m_held = m_holder > 0 && Answer();
    }
    ~ReadLease()
    {
        if (m_holder > 0)
        {
            ::kill(m_holder, SIGKILL);
            ExitCodeOf(m_holder);
        }
        for (const int end : {m_answers[0], m_answers[1], m_questions[0], m_questions[1]})
        {
            if (end >= 0)
            {
                ::close(end);
            }
        }
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // Whether the lease could be taken.
    bool Held() const { return m_held; }

    // Whether the lease is still held whole: no other process has asked the holder to give it up
    // since it was taken.
    bool Unbroken() const
    {
        const char question = 1;
        return m_held && ::write(m_questions[1], &question, 1) == 1 && Answer();
    }

private:
    bool Answer() const
    {
        char held = 0;
        return ::read(m_answers[0], &held, 1) == 1 && held == 1;
    }

    int m_answers[2] = {-1, -1};
    int m_questions[2] = {-1, -1};
    pid_t m_holder = -1;
    bool m_held = false;
};

} // namespace Testing
