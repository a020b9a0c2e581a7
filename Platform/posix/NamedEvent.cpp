#include "Platform/NamedEvent.h"

#include "Platform/NamedMutex.h"
#include "Platform/posix/EventFolder.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform
{

struct NamedEvent::State
{
    State() = default;
    // Stops the thread, then takes the name away: the socket first, the lock on the name last.
    ~State()
    {
        if (server.joinable())
        {
            stopping = true;
            Wake();
            server.join();
        }
        for (const int descriptor : {listener, wakeRead, wakeWrite})
        {
            if (descriptor >= 0)
            {
                ::close(descriptor);
            }
        }
        if (!socketName.empty())
        {
            ::unlinkat(folder->Descriptor(), socketName.c_str(), 0);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Makes the thread look at `set` and `stopping` again. A full pipe means that a wake-up is
    // pending anyway.
    void Wake() const
    {
        const char byte = 1;
        while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR)
        {
        }
    }

    // Held for the life of the event, so that only one live creator owns the name and may
    // replace a socket that a creator which ended left behind.
    std::unique_ptr<NamedMutex> guard;
    std::unique_ptr<EventFolder> folder;
    // The name under which the socket lies in the folder, while it lies there.
    std::string socketName;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> set{false};
    std::atomic<bool> stopping{false};
    std::thread server;
};

namespace
{

// Tells one opener that the event is set and lets it go; the byte waits in the connection
// until the opener reads it, also when it reads only after this end has closed.
void Answer(int connection)
{
    const char set = 1;
    ::send(connection, &set, 1, MSG_NOSIGNAL);
    ::close(connection);
}

// The creator's thread: accepts every opener, keeps each one until the event is set, then
// answers it; once the event is set, answers every new opener at once.
void Serve(NamedEvent::State& state)
{
    std::vector<int> waiting;
    pollfd watched[] = {{state.listener, POLLIN, 0}, {state.wakeRead, POLLIN, 0}};
    while (!state.stopping)
    {
        if (::poll(watched, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        char drained[64];
        while (::read(state.wakeRead, drained, sizeof drained) > 0)
        {
        }
        for (int connection;
             (connection = ::accept4(state.listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        {
            waiting.push_back(connection);
        }
        if (state.set)
        {
            for (const int connection : waiting)
            {
                Answer(connection);
            }
            waiting.clear();
        }
    }
    for (const int connection : waiting)
    {
        ::close(connection);
    }
}

} // namespace

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::wstring& name)
{
    auto state = std::make_unique<State>();
    state->folder = EventFolder::Open(name);
    if (!state->folder)
    {
        return nullptr;
    }
    // The socket is made under a name of its own and moved to the event's name once it
    // listens, so that an opener that sees the name appear can connect at once.
    const int folder = state->folder->Descriptor();
    const std::string pending = state->folder->SocketName() + ".new";
    sockaddr_un address;
    if (!state->folder->Address(pending, address))
    {
        return nullptr;
    }
    NamedMutex::Outcome outcome = NamedMutex::Outcome::Failed;
    state->guard = NamedMutex::Create(name + L".event", outcome);
    if (!state->guard)
    {
        return nullptr;
    }
    // Left behind by a creator that ended before it moved its socket into place.
    ::unlinkat(folder, pending.c_str(), 0);
    state->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (state->listener < 0 ||
        ::bind(state->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        return nullptr;
    }
    state->socketName = pending;
    int wake[2];
    if (::listen(state->listener, SOMAXCONN) != 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        return nullptr;
    }
    state->wakeRead = wake[0];
    state->wakeWrite = wake[1];
    try
    {
        state->server = std::thread(Serve, std::ref(*state));
    }
    catch (const std::system_error&)
    {
        return nullptr;
    }
    // Replaces a socket that a creator which ended without removing it left behind.
    if (::renameat(folder, pending.c_str(), folder, state->folder->SocketName().c_str()) != 0)
    {
        return nullptr;
    }
    state->socketName = state->folder->SocketName();
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(state)));
}

NamedEvent::NamedEvent(std::unique_ptr<State> state) : m_state(std::move(state))
{
}

NamedEvent::~NamedEvent() = default;

void NamedEvent::Set()
{
    m_state->set = true;
    m_state->Wake();
}

} // namespace Platform
