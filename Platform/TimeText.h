#pragma once

#include <string>

namespace Platform
{

// The current local time as the C runtime's ctime text without its final newline: 24
// characters, "Mon Mar  4 09:05:07 2024". Empty when the time cannot be read or shown.
std::string CurrentTimeText();

} // namespace Platform
