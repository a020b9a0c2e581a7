#pragma once

#include <string_view>

namespace Platform
{

// Writes 8-bit text to standard output, in order after everything written there before, wide
// text included. The console stream of the trace writes wide text to the same output; this
// write leaves the output able to take wide and narrow text alike, in any order. False when
// the text could not be written.
bool WriteConsoleText(std::string_view text);

} // namespace Platform
