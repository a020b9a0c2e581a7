#pragma once

#include "Platform/SystemError.h"

namespace Platform
{

// Fills `error`, when one is given, with the errno value `code` and its text.
void ReportErrno(SystemError* error, int code);

} // namespace Platform
