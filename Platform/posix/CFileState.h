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

} // namespace Platform
