#include "Platform/NamedEventWaiter.h"

#include "Platform/posix/EventFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform
{

std::unique_ptr<NamedEventWaiter> NamedEventWaiter::Open(const std::wstring& name)
{
    try
    {
        const auto folder = EventFolder::Open(name);
        sockaddr_un address;
        if (!folder || !folder->Address(folder->SocketName(), address))
        {
            return nullptr;
        }
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connection < 0)
        {
            return nullptr;
        }
        std::unique_ptr<NamedEventWaiter> waiter(new (std::nothrow) NamedEventWaiter(connection));
        if (!waiter)
        {
            ::close(connection);
            return nullptr;
        }
        // A socket that nobody listens on any more refuses the connection: its creator ended.
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            return nullptr;
        }
        // The credentials of the process that listens: the creator must be this user.
        ucred creator = {};
        socklen_t size = sizeof creator;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &creator, &size) != 0 ||
            creator.uid != ::getuid())
        {
            return nullptr;
        }
        return waiter;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

NamedEventWaiter::NamedEventWaiter(int connection) : m_connection(connection)
{
}

NamedEventWaiter::~NamedEventWaiter()
{
    ::close(m_connection);
}

NamedEventWaiter::WaitResult NamedEventWaiter::Wait(std::chrono::milliseconds timeout)
{
    if (m_set)
    {
        return WaitResult::Set;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched = {m_connection, POLLIN, 0};
        const int ready = ::poll(
            &watched, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return WaitResult::Failed;
        }
        if (ready == 0)
        {
            return WaitResult::TimedOut;
        }
        char byte = 0;
        const ssize_t got = ::recv(m_connection, &byte, 1, 0);
        if (got == 1)
        {
            m_set = true;
            return WaitResult::Set;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
        {
            continue;
        }
        // The connection ended without the byte: the creator went away before setting it.
        return WaitResult::Failed;
    }
}

} // namespace Platform
