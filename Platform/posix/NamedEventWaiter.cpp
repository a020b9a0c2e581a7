#include "Platform/NamedEventWaiter.h"

#include "Platform/posix/EventFolder.h"
#include "Platform/posix/FileDescriptor.h"

#include <new>

#include <sys/socket.h>
#include <unistd.h>

namespace Platform
{

struct NamedEventWaiter::State
{
    FileDescriptor connection;
    bool set = false;
};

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
        auto state = std::make_unique<State>();
        state->connection =
            FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int connection = state->connection.Get();
        // A socket that nobody listens on any more refuses the connection: its creator ended. A
        // connect of a Unix-domain socket that a signal interrupted has not connected, so it is
        // made again.
        const auto* listening = reinterpret_cast<const sockaddr*>(&address);
        if (connection < 0 ||
            RetryOnInterrupt([&] { return ::connect(connection, listening, sizeof address); }) != 0)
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
        return std::unique_ptr<NamedEventWaiter>(new NamedEventWaiter(std::move(state)));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

NamedEventWaiter::NamedEventWaiter(std::unique_ptr<State> state) : m_state(std::move(state))
{
}

NamedEventWaiter::~NamedEventWaiter() = default;

NamedEventWaiter::WaitResult NamedEventWaiter::Wait(std::chrono::milliseconds timeout)
{
    if (m_state->set)
    {
        return WaitResult::Set;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int connection = m_state->connection.Get();
    for (;;)
    {
        const int ready = WaitReadable(connection, deadline);
        if (ready < 0)
        {
            return WaitResult::Failed;
        }
        if (ready == 0)
        {
            return WaitResult::TimedOut;
        }
        char byte = 0;
        const ssize_t got = RetryOnInterrupt([&] { return ::recv(connection, &byte, 1, 0); });
        if (got == 1)
        {
            m_state->set = true;
            return WaitResult::Set;
        }
        // Readiness that the byte did not follow: the wait goes on.
        if (got < 0 && errno == EAGAIN)
        {
            continue;
        }
        // The connection ended without the byte: the creator went away before setting it.
        return WaitResult::Failed;
    }
}

} // namespace Platform
