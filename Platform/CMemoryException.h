#pragma once

namespace Platform
{

// Raised when memory runs out while a file object needs more of it, for example while a
// CMemFile grows.
class CMemoryException
{
};

} // namespace Platform
