#include "Platform/TimeText.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace
{

std::string CtimeWithoutNewline(std::time_t time)
{
    std::string text = std::ctime(&time);
    text.pop_back();
    return text;
}

TEST(TimeTextTest, IsTheCtimeTextOfNowWithoutItsNewline)
{
    // The clock may pass a second boundary during the call: any second in between is right.
    const std::time_t before = std::time(nullptr);
    const std::string text = Platform::CurrentTimeText();
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(text.size(), 24u);
    bool matched = false;
    for (std::time_t second = before; second <= after && !matched; ++second)
    {
        matched = text == CtimeWithoutNewline(second);
    }
    EXPECT_TRUE(matched) << text;
}

} // namespace
