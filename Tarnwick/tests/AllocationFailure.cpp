/*
 * Replaces the global operator new and delete so that a Testing::AllocationFailure object can make
 * allocations on its own thread fail after a set number. Every form of new goes through Allocate,
 * which reads the per-thread budget t_allowed, and every form of delete hands memory to std::free
 * to match the std::malloc underneath. Code outside an AllocationFailure's lifetime, or on other
 * threads, allocates without limit.
 */
#include "Tarnwick/tests/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace
{

// Allocations still allowed on this thread; negative while no AllocationFailure is active.
thread_local long t_allowed = -1;

void* Allocate(std::size_t size)
{
    // A budget of zero fails before malloc is tried. A positive budget is spent one allocation at
    // a time, and a negative one is never counted.
    if (t_allowed == 0)
    {
        throw std::bad_alloc();
    }
    if (t_allowed > 0)
    {
        --t_allowed;
    }
    // A request for 0 bytes asks malloc for 1, so a successful new never returns null.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
    {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

namespace Testing
{

AllocationFailure::AllocationFailure(std::size_t allowed)
{
    t_allowed = static_cast<long>(allowed);
}

AllocationFailure::~AllocationFailure()
{
    t_allowed = -1;
}

} // namespace Testing

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// Turns the std::bad_alloc from an exhausted budget into null, so code using new(std::nothrow)
// sees the same failure as a null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept
{
    return operator new(size, nothrow);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
