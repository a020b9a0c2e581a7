/*
 * Compares ComputerName with the kernel's host name file and UserName with the passwd entry of the
 * effective user, each converted from UTF-8.
 */
#include "Platform/SystemNames.h"

#include "Platform/Text.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace
{

TEST(SystemNamesTest, ComputerNameIsTheKernelsHostName)
{
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string hostName;
    ASSERT_TRUE(std::getline(in, hostName));
    EXPECT_EQ(Platform::ComputerName(), Platform::Utf8ToWide(hostName));
}

TEST(SystemNamesTest, UserNameIsTheAccountOfTheEffectiveUser)
{
    // The effective user id is used, not the real one.
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Platform::UserName(), Platform::Utf8ToWide(entry->pw_name));
}

} // namespace
