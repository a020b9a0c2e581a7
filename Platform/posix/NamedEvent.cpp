#include "Platform/NamedEvent.h"

#include "Platform/NamedMutex.h"
#include "Platform/posix/EventFolder.h"
#include "Platform/posix/FileDescriptor.h"

#include <atomic>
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
        listener.Close();
        if (!socketName.empty())
        {
            RetryOnInterrupt([&]
                             { return ::unlinkat(folder->Descriptor(), socketName.c_str(), 0); });
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Makes the thread look at `set` and `stopping` again. A full pipe means that a wake-up is
    // pending anyway.
    void Wake() const
    {
        const char byte = 1;
        RetryOnInterrupt([&] { return ::write(wakeWrite.Get(), &byte, 1); });
    }

    // Held for the life of the event, so that only one live creator owns the name and may
    // replace a socket that a creator which ended left behind.
    std::unique_ptr<NamedMutex> guard;
    std::unique_ptr<EventFolder> folder;
    // The name under which the socket lies in the folder, while it lies there.
    std::string socketName;
    FileDescriptor listener;
    FileDescriptor wakeRead;
    FileDescriptor wakeWrite;
    std::atomic<bool> set{false};
    std::atomic<bool> stopping{false};
    std::thread server;
};

namespace
{

// Tells one opener that the event is set and lets it go; the byte waits in the connection
// until the opener reads it, also when it reads only after this end has closed.
void Answer(FileDescriptor connection)
{
    const char set = 1;
    RetryOnInterrupt([&] { return ::send(connection.Get(), &set, 1, MSG_NOSIGNAL); });
}

// The creator's thread: accepts every opener, keeps each one until the event is set, then
// answers it; once the event is set, answers every new opener at once.
void Serve(NamedEvent::State& state)
{
    // Closed unanswered when the thread ends before the event is set.
    std::vector<FileDescriptor> waiting;
    pollfd watched[] = {{state.listener.Get(), POLLIN, 0}, {state.wakeRead.Get(), POLLIN, 0}};
    while (!state.stopping)
    {
        if (RetryOnInterrupt([&] { return ::poll(watched, 2, -1); }) < 0)
        {
            break;
        }
        char drained[64];
        while (RetryOnInterrupt(
                   [&] { return ::read(state.wakeRead.Get(), drained, sizeof drained); }) > 0)
        {
        }
        for (;;)
        {
            FileDescriptor connection(RetryOnInterrupt(
                [&] { return ::accept4(state.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC); }));
            if (!connection.IsOpen())
            {
                break;
            }
            waiting.push_back(std::move(connection));
        }
        if (state.set)
        {
            for (FileDescriptor& connection : waiting)
            {
                Answer(std::move(connection));
            }
            waiting.clear();
        }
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
    RetryOnInterrupt([&] { return ::unlinkat(folder, pending.c_str(), 0); });
    state->listener =
        FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int listener = state->listener.Get();
    const auto* bound = reinterpret_cast<const sockaddr*>(&address);
    if (listener < 0 ||
        RetryOnInterrupt([&] { return ::bind(listener, bound, sizeof address); }) != 0)
    {
        return nullptr;
    }
    state->socketName = pending;
    int wake[2];
    if (::listen(listener, SOMAXCONN) != 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        return nullptr;
    }
    state->wakeRead = FileDescriptor(wake[0]);
    state->wakeWrite = FileDescriptor(wake[1]);
    try
    {
        state->server = std::thread(Serve, std::ref(*state));
    }
    catch (const std::system_error&)
    {
        return nullptr;
    }
    // Replaces a socket that a creator which ended without removing it left behind.
    const std::string& socketName = state->folder->SocketName();
    if (RetryOnInterrupt(
            [&] { return ::renameat(folder, pending.c_str(), folder, socketName.c_str()); }) != 0)
    {
        return nullptr;
    }
    state->socketName = socketName;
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
