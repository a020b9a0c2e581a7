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

// Marks the open `handle`, which must be open for writing, as the one handle that rewrites its
// file in place, for as long as it stays open; raises sharingViolation while another handle
// holds that mark. Independent of the share modes of CFile.
void MarkRewritingInPlace(int handle);

} // namespace Platform
