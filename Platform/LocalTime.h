#pragma once

namespace Platform
{

// The local wall-clock time, to the millisecond.
struct LocalTime
{
    int year;        // e.g. 2024
    int month;       // 1 to 12
    int day;         // 1 to 31
    int hour;        // 0 to 23
    int minute;      // 0 to 59
    int second;      // 0 to 60 (a leap second)
    int millisecond; // 0 to 999
};

// The current local time.
LocalTime GetLocalTime();

} // namespace Platform
