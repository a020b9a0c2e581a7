#include "Platform/TimeText.h"

#include <time.h>

namespace Platform
{

std::string CurrentTimeText()
{
    const time_t now = ::time(nullptr);
    // ctime_r writes at most 26 bytes, the newline and the terminating zero included; a year
    // that would not fit makes it fail.
    char text[26];
    if (now == static_cast<time_t>(-1) || ::ctime_r(&now, text) == nullptr)
    {
        return std::string();
    }
    std::string result(text);
    if (!result.empty() && result.back() == '\n')
    {
        result.pop_back();
    }
    return result;
}

} // namespace Platform
