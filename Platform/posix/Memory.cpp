#include "Platform/Memory.h"

#include <cstdint>

#include <sys/mman.h>

namespace Platform
{

namespace
{

// The transparent large page of x86-64.
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} * 1024 * 1024;

} // namespace

void AdviseLargePages(void* memory, std::size_t size)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
    if (first < last)
    {
        // Refused advice changes nothing; the memory works as before.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

} // namespace Platform
