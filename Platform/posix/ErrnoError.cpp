#include "Platform/posix/ErrnoError.h"

#include <cstring>

namespace Platform
{

void ReportErrno(SystemError* error, int code)
{
    if (error == nullptr)
    {
        return;
    }
    // The GNU strerror_r, which may return a text of its own rather than fill the buffer; it is
    // safe where other threads report errors at the same time, unlike strerror.
    char buffer[256];
    error->code = code;
    error->text = ::strerror_r(code, buffer, sizeof buffer);
}

} // namespace Platform
