/*
 * Checks how the application data folders follow the environment: the user folder is an absolute
 * XDG_DATA_HOME, else HOME with "/.local/share" appended, and the common folder is the first entry
 * of XDG_DATA_DIRS, else "/usr/local/share". Trailing slashes are dropped. Bytes that are not
 * UTF-8 come back as 0xDC00 plus the byte, so 0xFF shows as 0xDCFF.
 */
#include "Platform/AppDataFolders.h"

#include "testing/ScopedEnvironmentVariable.h"

#include <optional>

#include <gtest/gtest.h>

namespace
{

using Testing::ScopedEnvironmentVariable;

TEST(AppDataFoldersTest, UserFolderComesFromXdgDataHomeThenHome)
{
    struct Case
    {
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::wstring expected;
    };
    // A relative or empty XDG_DATA_HOME is passed over for HOME, and a HOME of "/" gives
    // "/.local/share" with no doubled slash.
    const Case cases[] = {
        {"/data/home", "/home/u", L"/data/home"},
        {"/data/home//", "/home/u", L"/data/home"},
        {"relative/data", "/home/u", L"/home/u/.local/share"},
        {"", "/home/u/", L"/home/u/.local/share"},
        {std::nullopt, "/home/u", L"/home/u/.local/share"},
        {std::nullopt, "/", L"/.local/share"},
        // bytes that are not UTF-8 stay what they are
        {"/data/h\xFF", "/home/u", L"/data/h\xDCFF"},
        {std::nullopt, "/home/caf\xE9", L"/home/caf\xDCE9/.local/share"},
    };
    for (const Case& c : cases)
    {
        ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironmentVariable home("HOME", c.home);
        std::wstring folder;
        // The expected folder is streamed into the message so that a failure names its case.
        ASSERT_TRUE(Platform::UserApplicationDataFolder(folder)) << c.expected;
        EXPECT_EQ(folder, c.expected);
    }
}

TEST(AppDataFoldersTest, UserFolderLookupFailsWithoutAnAbsolutePath)
{
    // XDG_DATA_HOME is relative in every case, so the lookup must fail for an unset, empty or
    // relative HOME and leave the output as it was.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("home/u")})
    {
        ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", "data");
        ScopedEnvironmentVariable homeVariable("HOME", home);
        std::wstring folder = L"untouched";
        EXPECT_FALSE(Platform::UserApplicationDataFolder(folder));
        EXPECT_EQ(folder, L"untouched");
    }
}

TEST(AppDataFoldersTest, CommonFolderIsTheFirstDataDirectory)
{
    struct Case
    {
        std::optional<std::string> dataDirs;
        bool found;
        std::wstring expected;
    };
    // A relative or empty first entry makes the lookup fail; it does not move on to the next
    // entry.
    const Case cases[] = {
        {"/srv/share:/usr/share", true, L"/srv/share"},
        {"/srv/share/", true, L"/srv/share"},
        {std::nullopt, true, L"/usr/local/share"},
        {"", true, L"/usr/local/share"},
        {"share:/usr/share", false, L"untouched"},
        {":/usr/share", false, L"untouched"},
        {"/srv/caf\xE9:/usr/share", true, L"/srv/caf\xDCE9"},
    };
    for (const Case& c : cases)
    {
        ScopedEnvironmentVariable dataDirs("XDG_DATA_DIRS", c.dataDirs);
        std::wstring folder = L"untouched";
        EXPECT_EQ(Platform::CommonApplicationDataFolder(folder), c.found) << c.expected;
        EXPECT_EQ(folder, c.expected);
    }
}

} // namespace
