/*
 * Loads and unloads the test library and checks the events its application object writes to a log
 * file. Start-up must run after the library's static objects exist, and shutdown must run before
 * they are destroyed. Each load and unload must repeat this, and a failed start-up must be undone
 * at load while the library stays usable. The fixture points the log at a fresh temporary
 * directory and clears the start mode before each test. Only the failure test sets the start mode.
 */
#include "Platform/SharedLibrary.h"
#include "Platform/Text.h"
#include "testing/TemporaryDirectory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Platform::SharedLibrary;
using Events = std::vector<std::string>;

// Widened because SharedLibrary is given a wide name.
const std::wstring kTestApplication = Platform::WidenString(PLATFORM_TEST_APPLICATION);

// Loads the test library, whose application object writes its events to a file here.
class CWinAppTest : public ::testing::Test
{
protected:
    // Set before any load so the library finds the log. The start mode is cleared so a leftover
    // value cannot make start-up fail.
    void SetUp() override
    {
        ::setenv("FENMOOR_TEST_APPLICATION_LOG", m_log.c_str(), 1);
        ::unsetenv("FENMOOR_TEST_APPLICATION_START");
    }
    void TearDown() override
    {
        ::unsetenv("FENMOOR_TEST_APPLICATION_LOG");
        ::unsetenv("FENMOOR_TEST_APPLICATION_START");
    }

    // One event per line. A log that was never written gives an empty list.
    Events ReadEvents() const
    {
        Events events;
        std::ifstream file(m_log);
        for (std::string line; std::getline(file, line);)
        {
            events.push_back(line);
        }
        return events;
    }

    Testing::TemporaryDirectory m_directory;
    // Depends on m_directory being declared, and so constructed, first.
    const std::string m_log = (m_directory.Path() / "events.txt").string();
};

const Events kStarted{"init, static object alive"};
const Events kStartedAndStopped{"init, static object alive", "exit, static object alive",
                                "destroyed"};

TEST_F(CWinAppTest, StartsAtLoadAfterStaticObjectsAndStopsAtUnloadBeforeThem)
{
    {
        SharedLibrary library(kTestApplication);
        ASSERT_TRUE(library.IsLoaded());
        EXPECT_EQ(ReadEvents(), kStarted);
    }
    // Leaving the scope unloads the library, which appends the exit and destruction events.
    EXPECT_EQ(ReadEvents(), kStartedAndStopped);
}

TEST_F(CWinAppTest, EveryLoadStartsAndEveryUnloadStopsAgain)
{
    for (int load = 0; load < 2; ++load)
    {
        SharedLibrary library(kTestApplication);
        ASSERT_TRUE(library.IsLoaded());
    }
    Events twice = kStartedAndStopped;
    // The log is not removed between loads, so the two loads' events follow one another.
    twice.insert(twice.end(), kStartedAndStopped.begin(), kStartedAndStopped.end());
    EXPECT_EQ(ReadEvents(), twice);
}

TEST_F(CWinAppTest, FailedStartUpIsUndoneAtOnceAndLibraryStaysUsable)
{
    for (const char* mode : {"false", "throw"})
    {
        SCOPED_TRACE(mode);
        // Removes the log so each mode's events are checked from empty.
        std::remove(m_log.c_str());
        ::setenv("FENMOOR_TEST_APPLICATION_START", mode, 1);
        {
            SharedLibrary library(kTestApplication);
            ASSERT_TRUE(library.IsLoaded());
            // The failed start-up is undone during the load itself, yet the exported function
            // still answers. At unload only "destroyed" is added.
            EXPECT_EQ(ReadEvents(),
                      Events({"init, static object alive", "exit, static object alive"}));
            const auto answer =
                reinterpret_cast<int (*)()>(library.GetSymbol("TestApplicationAnswer"));
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer(), 42);
        }
        EXPECT_EQ(ReadEvents(), kStartedAndStopped);
    }
}

} // namespace
