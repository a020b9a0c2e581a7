#pragma once

#include <mutex>

namespace Common::SystemControl::Framework
{

// The framework's one lock type: recursive, without time-out. The thread that holds it may
// take it again; other threads may take it once it was released as often as it was taken.
class CLock
{
public:
    CLock() = default;
    virtual ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

} // namespace Common::SystemControl::Framework
