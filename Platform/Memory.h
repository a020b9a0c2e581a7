#pragma once

#include <cstddef>

namespace Platform
{

// Asks the system to back the large pages that lie wholly inside [memory, memory + size) as
// such when they are first written. A large buffer that is allocated and then filled at once
// takes far fewer page faults that way. Only a hint: the contents and the ownership of the
// memory do not change, and a range too small to hold a large page is left alone.
void AdviseLargePages(void* memory, std::size_t size);

} // namespace Platform
