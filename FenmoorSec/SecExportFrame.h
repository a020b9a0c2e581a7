#pragma once

#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecState.h"
#include "Platform/CFileException.h"
#include "SystemControl/Framework/CScopedLock.h"

// The frame of every export that uses the library state: runs `body` with the state and
// KeyStoreLock held, releases the lock on every path, and turns whatever is raised into a
// result, so that nothing raised leaves the library: 600 for a file error, 950 for everything
// else, which on these paths is memory or another resource that could not be had
// (CMemoryException, std::bad_alloc, a lock or thread error of the standard library).
template <typename Body> int runExport(Body&& body) noexcept
{
    try
    {
        SecState& state = *getSecState();
        const Common::SystemControl::Framework::CScopedLock hold(state.KeyStoreLock);
        return body(state);
    }
    catch (const Platform::CFileException&)
    {
        return SEC_FILE_NA;
    }
    catch (...)
    {
        return SEC_MEM_ALLOC_FAIL;
    }
}
