#include "Platform/NamedEventWatch.h"

#include "Platform/posix/EventFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Platform
{

NamedEventWatch::NamedEventWatch(const std::wstring& name) noexcept
{
    try
    {
        const auto folder = EventFolder::Open(name);
        if (!folder)
        {
            return;
        }
        m_socketName = folder->SocketName();
        m_notifications = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // A creator moves the event's socket into the folder once it answers (NamedEvent.cpp).
        if (m_notifications >= 0 &&
            ::inotify_add_watch(m_notifications, folder->Path().c_str(), IN_MOVED_TO) < 0)
        {
            ::close(m_notifications);
            m_notifications = -1;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
}

NamedEventWatch::~NamedEventWatch()
{
    if (m_notifications >= 0)
    {
        ::close(m_notifications);
    }
}

bool NamedEventWatch::WaitForCreation(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_notifications >= 0)
    {
        if (Created())
        {
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            return false;
        }
        pollfd watched = {m_notifications, POLLIN, 0};
        const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        if (::poll(&watched, 1, wait) < 0 && errno != EINTR)
        {
            break;
        }
    }
    // Nothing to wait on: the time passes all the same.
    std::this_thread::sleep_until(deadline);
    return false;
}

bool NamedEventWatch::Created()
{
    bool created = false;
    alignas(inotify_event) char notices[4096];
    ssize_t got = 0;
    while ((got = ::read(m_notifications, notices, sizeof notices)) > 0)
    {
        for (ssize_t offset = 0; offset < got;)
        {
            const auto* notice = reinterpret_cast<const inotify_event*>(notices + offset);
            // Notices that were lost may have told of it.
            if ((notice->mask & IN_Q_OVERFLOW) != 0 ||
                (notice->len > 0 && m_socketName == notice->name))
            {
                created = true;
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
        }
    }
    return created;
}

} // namespace Platform
