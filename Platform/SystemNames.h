#pragma once

#include <string>

// The names by which the system knows this computer and the user running the process.
namespace Platform
{

// The computer's host name; empty when it cannot be read.
std::wstring ComputerName();

// The login name of the user the process runs as; empty when it cannot be read.
std::wstring UserName();

} // namespace Platform
