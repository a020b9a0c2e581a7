#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace Testing
{

// What the kernel tells a watcher (inotify) of a file, for the life of the object: as a file
// manager or a program that reloads its settings on a change is told.
class FileWatch
{
public:
    explicit FileWatch(const std::filesystem::path& file)
        : m_queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_queue >= 0 && ::inotify_add_watch(m_queue, file.c_str(), IN_ALL_EVENTS) >= 0;
    }
    ~FileWatch()
    {
        if (m_queue >= 0)
        {
            ::close(m_queue);
        }
    }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool Watching() const { return m_watching; }

    // The events told since the last call (IN_OPEN, IN_CLOSE_WRITE, ...), in their order.
    std::vector<std::uint32_t> Events() const
    {
        std::vector<std::uint32_t> events;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got = 0; (got = ::read(m_queue, buffer, sizeof buffer)) > 0;)
        {
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                events.push_back(event->mask);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return events;
    }

private:
    int m_queue;
    bool m_watching = false;
};

} // namespace Testing
