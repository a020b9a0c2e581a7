#include "Platform/NamedEventWatch.h"

#include "Platform/posix/EventFolder.h"
#include "Platform/posix/FileDescriptor.h"

#include <new>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

namespace Platform
{

struct NamedEventWatch::State
{
    // Reads the notices that are pending; true when one of them may tell of the event.
    bool Created() const;

    FileDescriptor notifications;
    std::string socketName; // the name of the event's socket in its folder
};

bool NamedEventWatch::State::Created() const
{
    bool created = false;
    alignas(inotify_event) char notices[4096];
    ssize_t got = 0;
    while ((got = RetryOnInterrupt(
                [&] { return ::read(notifications.Get(), notices, sizeof notices); })) > 0)
    {
        for (ssize_t offset = 0; offset < got;)
        {
            const auto* notice = reinterpret_cast<const inotify_event*>(notices + offset);
            // Notices that were lost may have told of it.
            if ((notice->mask & IN_Q_OVERFLOW) != 0 ||
                (notice->len > 0 && socketName == notice->name))
            {
                created = true;
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
        }
    }
    return created;
}

NamedEventWatch::NamedEventWatch(const std::wstring& name) noexcept
{
    try
    {
        const auto folder = EventFolder::Open(name);
        if (!folder)
        {
            return;
        }
        auto state = std::make_unique<State>();
        state->socketName = folder->SocketName();
        state->notifications = FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        // A creator moves the event's socket into the folder once it answers (NamedEvent.cpp).
        const int notifications = state->notifications.Get();
        const auto watch = [&]
        {
            return ::inotify_add_watch(notifications, folder->Path().c_str(), IN_MOVED_TO);
        };
        if (state->notifications.IsOpen() && RetryOnInterrupt(watch) >= 0)
        {
            m_state = std::move(state);
        }
    }
    catch (const std::bad_alloc&)
    {
    }
}

NamedEventWatch::~NamedEventWatch() = default;

bool NamedEventWatch::WaitForCreation(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_state)
    {
        if (m_state->Created())
        {
            return true;
        }
        const int ready = WaitReadable(m_state->notifications.Get(), deadline);
        if (ready == 0)
        {
            return false;
        }
        if (ready < 0)
        {
            break;
        }
    }
    // Nothing to wait on: the time passes all the same.
    std::this_thread::sleep_until(deadline);
    return false;
}

} // namespace Platform
