/*
 * Reads the real-time clock once and returns it as local calendar fields: the full year, the month
 * counted from 1, and milliseconds taken from the same reading.
 */
#include "Platform/LocalTime.h"

#include <ctime>

namespace Platform
{

LocalTime GetLocalTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::time_t seconds = now.tv_sec;
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return LocalTime{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000)};
}

} // namespace Platform
