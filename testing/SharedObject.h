#pragma once

#include <cerrno>
#include <new>
#include <system_error>

#include <sys/mman.h>

namespace Testing
{

// An object in memory that the process shares with the child processes it starts afterwards:
// what a child writes there the test sees, also after the child was killed. For counters and
// flags of lock-free atomics, which work across processes.
template <typename T> class SharedObject
{
public:
    SharedObject()
    {
        void* memory =
            ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
        {
            throw std::system_error(errno, std::generic_category(), "mmap");
        }
        m_object = new (memory) T();
    }
    ~SharedObject()
    {
        m_object->~T();
        ::munmap(m_object, sizeof(T));
    }
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    T& operator*() const { return *m_object; }
    T* operator->() const { return m_object; }

private:
    T* m_object = nullptr;
};

} // namespace Testing
