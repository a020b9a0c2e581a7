/*
 * Replaces the global operator new and delete so that tests can make allocations fail after a
 * count, watch arrays in a size range and keep a copy of their bytes at release, and count live
 * objects of one size. Each hook class's constructor sets a thread-local pointer or count and its
 * destructor resets it, so only the creating thread is affected. Every operator new goes through
 * Allocate and then notes the block; every delete removes the block from its watch before freeing
 * it. A second hook of the same kind on a thread replaces the first one's pointer.
 */
#include "testing/AllocationHooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Testing
{

// The live slots hold arrays that are allocated now, with their sizes. The released slots hold
// copies of arrays in release order and are never reused, so one watch can copy at most kSlots
// releases.
struct ReleasedArrays::Watch
{
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kMaxSize = 4096;

    std::size_t smallest = 0;
    std::size_t largest = 0;
    void* live[kSlots] = {};
    std::size_t liveSize[kSlots] = {};
    unsigned char released[kSlots][kMaxSize] = {};
    std::size_t releasedSize[kSlots] = {};
    std::size_t releasedCount = 0;
};

struct LiveObjects::Watch
{
    static constexpr std::size_t kSlots = 64;

    std::size_t size = 0;
    void* live[kSlots] = {};
};

} // namespace Testing

namespace
{

using Watch = Testing::ReleasedArrays::Watch;

// Allocations still allowed on this thread; negative while no AllocationFailure is active.
thread_local long t_allowed = -1;
// Set by the ReleasedArrays and LiveObjects constructors; while null, no allocation is noted.
thread_local Watch* t_watch = nullptr;
thread_local Testing::LiveObjects::Watch* t_objects = nullptr;

// A watch that could not take note of every allocation it is for would let a test pass
// unchecked: the test ends at once instead.
[[noreturn]] void OutOfSlots()
{
    std::fputs("allocation hooks: more allocations to watch than there are slots\n", stderr);
    std::abort();
}

// Example with AllocationFailure(2): t_allowed goes 2 to 1 to 0 on two successful calls, and the
// third call throws. Size 0 asks malloc for one byte, so a non-null pointer is still returned.
void* Allocate(std::size_t size)
{
    if (t_allowed == 0)
    {
        throw std::bad_alloc();
    }
    if (t_allowed > 0)
    {
        --t_allowed;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
    {
        return memory;
    }
    throw std::bad_alloc();
}

// Example with ReleasedArrays(16): a 16-byte new[] takes the first free slot, while a 17-byte one
// is not recorded.
void NoteArray(void* memory, std::size_t size)
{
    if (t_watch == nullptr || size < t_watch->smallest || size > t_watch->largest)
    {
        return;
    }
    for (std::size_t i = 0; i < Watch::kSlots; ++i)
    {
        if (t_watch->live[i] == nullptr)
        {
            t_watch->live[i] = memory;
            t_watch->liveSize[i] = size;
            return;
        }
    }
    OutOfSlots();
}

void NoteObject(void* memory, std::size_t size)
{
    if (t_objects == nullptr || size != t_objects->size)
    {
        return;
    }
    for (void*& slot : t_objects->live)
    {
        if (slot == nullptr)
        {
            slot = memory;
            return;
        }
    }
    OutOfSlots();
}

void ReleaseObject(void* memory)
{
    if (t_objects != nullptr && memory != nullptr)
    {
        for (void*& slot : t_objects->live)
        {
            if (slot == memory)
            {
                slot = nullptr;
            }
        }
    }
    std::free(memory);
}

// The bytes are copied before free, while the memory is still valid, so Contents sees what the
// array held at the moment of release.
void ReleaseArray(void* memory)
{
    if (t_watch != nullptr && memory != nullptr)
    {
        for (std::size_t i = 0; i < Watch::kSlots; ++i)
        {
            if (t_watch->live[i] == memory)
            {
                t_watch->live[i] = nullptr;
                // The check comes before the increment, so the 65th release of a watched array
                // aborts instead of writing past released.
                if (t_watch->releasedCount == Watch::kSlots)
                {
                    OutOfSlots();
                }
                const std::size_t n = t_watch->releasedCount++;
                // liveSize never exceeds kMaxSize, because the constructor rejects a larger upper
                // bound and NoteArray records only sizes up to it.
                std::memcpy(t_watch->released[n], memory, t_watch->liveSize[i]);
                t_watch->releasedSize[n] = t_watch->liveSize[i];
            }
        }
    }
    std::free(memory);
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

ReleasedArrays::ReleasedArrays(std::size_t size) : ReleasedArrays(size, size)
{
}

// calloc zeroes every slot and does not go through operator new, so creating the watch neither
// counts against t_allowed nor gets noted itself.
ReleasedArrays::ReleasedArrays(std::size_t smallest, std::size_t largest)
    : m_watch(static_cast<Watch*>(std::calloc(1, sizeof(Watch))))
{
    if (m_watch == nullptr || smallest > largest || largest > Watch::kMaxSize)
    {
        std::abort();
    }
    m_watch->smallest = smallest;
    m_watch->largest = largest;
    t_watch = m_watch;
}

ReleasedArrays::~ReleasedArrays()
{
    t_watch = nullptr;
    std::free(m_watch);
}

std::vector<std::string> ReleasedArrays::Contents() const
{
    Watch* const watch = t_watch;
    t_watch = nullptr;
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < m_watch->releasedCount; ++i)
    {
        contents.emplace_back(reinterpret_cast<const char*>(m_watch->released[i]),
                              m_watch->releasedSize[i]);
    }
    t_watch = watch;
    return contents;
}

// Only slots of arrays noted while this watch was active can be occupied.
std::size_t ReleasedArrays::Live() const
{
    std::size_t live = 0;
    for (const void* slot : m_watch->live)
    {
        live += slot != nullptr ? 1 : 0;
    }
    return live;
}

} // namespace Testing

namespace Testing
{

LiveObjects::LiveObjects(std::size_t size)
    : m_watch(static_cast<Watch*>(std::calloc(1, sizeof(Watch))))
{
    if (m_watch == nullptr)
    {
        std::abort();
    }
    m_watch->size = size;
    t_objects = m_watch;
}

LiveObjects::~LiveObjects()
{
    t_objects = nullptr;
    std::free(m_watch);
}

std::size_t LiveObjects::Count() const
{
    std::size_t live = 0;
    for (const void* slot : m_watch->live)
    {
        live += slot != nullptr ? 1 : 0;
    }
    return live;
}

} // namespace Testing

// Only objects whose size equals the watched size exactly are noted.
void* operator new(std::size_t size)
{
    void* memory = Allocate(size);
    NoteObject(memory, size);
    return memory;
}

void* operator new[](std::size_t size)
{
    void* memory = Allocate(size);
    NoteArray(memory, size);
    return memory;
}

void operator delete(void* memory) noexcept
{
    ReleaseObject(memory);
}

void operator delete[](void* memory) noexcept
{
    ReleaseArray(memory);
}

// The size is ignored; the release is the same as for the unsized form.
void operator delete(void* memory, std::size_t) noexcept
{
    ReleaseObject(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    ReleaseArray(memory);
}

// Routing through the throwing form lets the allowed count and the notes apply here too, and turns
// bad_alloc into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return operator new(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return operator new[](size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    ReleaseObject(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    ReleaseArray(memory);
}
