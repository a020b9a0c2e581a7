#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Hooks into the test program's operator new and delete, each active on the thread that
// creates it and for as long as it lives. The program replaces the global operator new and
// delete for them; other threads are not affected.
namespace Testing
{

// `allowed` more allocations through operator new succeed and every one after them fails:
// std::bad_alloc, or null from the forms that do not throw.
class AllocationFailure
{
public:
    explicit AllocationFailure(std::size_t allowed);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

// Watches the arrays of exactly `size` bytes, or of `smallest` to `largest` bytes, (at most
// 4096) allocated with operator new[]: the bytes each held when it was released, and how many
// are still allocated. Up to 64 arrays; a 65th ends the test program.
class ReleasedArrays
{
public:
    explicit ReleasedArrays(std::size_t size);
    ReleasedArrays(std::size_t smallest, std::size_t largest);
    ~ReleasedArrays();
    ReleasedArrays(const ReleasedArrays&) = delete;
    ReleasedArrays& operator=(const ReleasedArrays&) = delete;

    // The contents at their release, in the order of release.
    std::vector<std::string> Contents() const;
    // Arrays allocated while watching and not released yet.
    std::size_t Live() const;

    struct Watch;

private:
    Watch* m_watch;
};

// Watches the objects of exactly `size` bytes allocated with operator new (not new[]): how many
// of those allocated while watching are not deleted yet. Up to 64 objects; a 65th ends the test
// program.
class LiveObjects
{
public:
    explicit LiveObjects(std::size_t size);
    ~LiveObjects();
    LiveObjects(const LiveObjects&) = delete;
    LiveObjects& operator=(const LiveObjects&) = delete;

    std::size_t Count() const;

    struct Watch;

private:
    Watch* m_watch;
};

} // namespace Testing
