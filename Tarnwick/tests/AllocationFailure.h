#pragma once

#include <cstddef>

namespace Testing
{

// While it lives, `allowed` more allocations through operator new succeed on the creating
// thread and every one after them fails: std::bad_alloc, or null from the forms that do not
// throw. The test program replaces the global operator new and delete for this; other threads
// are not affected.
class AllocationFailure
{
public:
    explicit AllocationFailure(std::size_t allowed);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

} // namespace Testing
