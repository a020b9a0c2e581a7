#pragma once

#include "SystemControl/Framework/CLock.h"

namespace Common::SystemControl::Framework
{

// Holds a CLock for the life of a scope, so it is released on every way out.
class CScopedLock
{
public:
    explicit CScopedLock(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CScopedLock() { m_lock.Unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CLock& m_lock;
};

} // namespace Common::SystemControl::Framework
