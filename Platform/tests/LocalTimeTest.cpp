/*
 * Checks that Platform::GetLocalTime gives the current local time with calendar numbering of years
 * and months.
 */
#include "Platform/LocalTime.h"

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

namespace
{

std::tm LocalNow()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm fields{};
    localtime_r(&now, &fields);
    return fields;
}

bool SameMinute(const Platform::LocalTime& time, const std::tm& fields)
{
    // std::tm counts years from 1900 and months from 0, so a tm_mon of 2 is month 3.
    return time.year == fields.tm_year + 1900 && time.month == fields.tm_mon + 1 &&
           time.day == fields.tm_mday && time.hour == fields.tm_hour &&
           time.minute == fields.tm_min;
}

TEST(LocalTimeTest, IsTheCurrentLocalTimeWithCalendarNumbering)
{
    const std::tm before = LocalNow();
    const Platform::LocalTime time = Platform::GetLocalTime();
    const std::tm after = LocalNow();

    // Samples before and after the call bracket it, so a minute boundary falling between them
    // still passes.
    EXPECT_TRUE(SameMinute(time, before) || SameMinute(time, after));
    EXPECT_GE(time.second, 0);
    // The upper bound of 60 allows for a leap second.
    EXPECT_LE(time.second, 60);
    EXPECT_GE(time.millisecond, 0);
    EXPECT_LE(time.millisecond, 999);
}

} // namespace
