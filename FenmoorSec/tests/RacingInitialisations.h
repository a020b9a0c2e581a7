#pragma once

#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/Processes.h"
#include "testing/TemporaryDirectory.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace SecTest
{

// Initialises the library in `processes` child processes at the same moment (RunTogether), in a
// folder without a key database, each in the sandbox that `sandbox` sets up where one is given,
// and checks that every one of them succeeded and found, once it was done, the database that
// the folder holds in the end: one key database, sound and empty, and nothing else.
inline void
ExpectRacingFirstInitialisationsShareOneKeyDatabase(int processes,
                                                    const std::function<bool()>& sandbox = nullptr)
{
    Testing::TemporaryDirectory folder;
    Testing::TemporaryDirectory reports;
    const std::wstring dir = folder.Path().wstring() + L"/";
    const std::vector<int> exitCodes = Testing::RunTogether(
        processes,
        [&](int child)
        {
            const int result = InitializeSec(nullptr, 0, dir.c_str());
            // What the child found in the folder once its initialisation was over.
            const std::string name = std::to_string(child);
            WriteBytes(reports.Path() / name, std::to_string(result));
            WriteBytes(reports.Path() / (name + ".db"), ReadBytes(dir + L"fmk.db"));
            return 0;
        },
        sandbox);
    EXPECT_EQ(exitCodes, std::vector<int>(static_cast<std::size_t>(processes), 0));
    const Bytes database = ReadBytes(dir + L"fmk.db");
    std::vector<std::string> results;
    int otherDatabases = 0;
    for (int child = 0; child < processes; ++child)
    {
        const std::string name = std::to_string(child);
        results.push_back(ReadBytes(reports.Path() / name));
        if (ReadBytes(reports.Path() / (name + ".db")) != database)
        {
            ++otherDatabases;
        }
    }
    EXPECT_EQ(results, std::vector<std::string>(static_cast<std::size_t>(processes),
                                                std::to_string(SEC_OK)));
    EXPECT_EQ(otherDatabases, 0);
    EXPECT_EQ(ImageOf(dir + L"fmk.db"), KeyDBImage({}));
    EXPECT_EQ(Testing::NamesIn(folder.Path()), std::vector<std::string>{"fmk.db"});
}

} // namespace SecTest
