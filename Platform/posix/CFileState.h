#pragma once

#include "Platform/CFile.h"
#include "Platform/posix/FileDescriptor.h"

namespace Platform
{

// What an open CFile is here: the descriptor and the flags it was opened with.
struct CFile::State
{
    State(FileDescriptor opened, unsigned openFlags)
        : descriptor(std::move(opened)), flags(openFlags)
    {
    }

    FileDescriptor descriptor;
    unsigned flags;
};

// Whether no other handle of the file open as `handle`, in any process, holds it with a share
// mode; while none does, takes the lock that every opener holds while it tests and places its
// share mode, and keeps it until `handle` is closed, so that no other handle can open the file
// with a share mode meanwhile. It asks with the locks the share modes rest on, which a handle
// may test whatever its access: it answers for a file of another user, which this process may
// only read or only write, as well. False, holding nothing, while another handle holds the file
// or that lock.
bool HoldIfNoOtherHandle(int handle);

// Marks the open `handle`, which must be open for writing, as the one handle that rewrites its
// file in place, for as long as it stays open; raises sharingViolation while another handle
// holds that mark. Independent of the share modes of CFile.
void MarkRewritingInPlace(int handle);

} // namespace Platform
