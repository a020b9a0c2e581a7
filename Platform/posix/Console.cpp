#include "Platform/Console.h"

#include "Platform/posix/FileDescriptor.h"

#include <cstdio>

namespace Platform
{

bool WriteConsoleText(std::string_view text)
{
    // The C library's standard output takes either wide or narrow writes, whichever kind came
    // first, and fails every write of the other kind. The text therefore goes to the output's
    // descriptor, which leaves the stream's orientation alone; flushing the stream first
    // keeps what was written through it in front.
    std::fflush(stdout);
    return WriteAll(fileno(stdout), text.data(), text.size());
}

} // namespace Platform
