#pragma once

#include "testing/SystemCallFaults.h"

#include <cerrno>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A loop over the file system calls of an operation, its status, lock, folder and seek calls
// included: the operation runs once as it is, then again with its first call answering EINTR,
// then with its second, and so on to its last, each time from the same start. Network and
// user-space file systems answer EINTR to any call when a signal comes; such a call has done
// nothing, and made again it gives what it would have given, so every run must end the same.
namespace Testing
{

// `setUp` gives each run its start; `act` is the operation, on this thread; `outcome` tells,
// once the operation is over, how it ended (what it reported, what it left on disk), which must
// be `expected` in every run, and lets go of what the operation holds. `what` names the operation
// in the messages.
template <typename Outcome>
void ExpectEveryInterruptedCallToGive(const std::string& what, const Outcome& expected,
                                      const std::function<void()>& setUp,
                                      const std::function<void()>& act,
                                      const std::function<Outcome()>& outcome)
{
    SCOPED_TRACE(what);
    // Runs the operation with its `failing`-th call interrupted (none: 0); the calls it made.
    const auto run = [&](std::size_t failing, bool& injected)
    {
        setUp();
        SystemCallFaults faults(failing, EINTR);
        faults.AlsoStatusCalls();
        faults.AlsoLockFolderAndSeekCalls();
        act();
        injected = faults.Injected();
        return faults.Calls();
    };
    // Once before the runs that count: the first run in a process may make calls that later ones
    // skip, looking up once what it then keeps.
    setUp();
    act();
    outcome();
    bool injected = false;
    const std::vector<SystemCall> calls = run(0, injected);
    EXPECT_EQ(outcome(), expected) << "no call interrupted";
    for (std::size_t failing = 1; failing <= calls.size(); ++failing)
    {
        const std::string call =
            "call " + std::to_string(failing) + " (" + calls[failing - 1].name + ") interrupted";
        run(failing, injected);
        EXPECT_TRUE(injected) << call << ": the run made fewer calls";
        EXPECT_EQ(outcome(), expected) << call;
    }
    std::cout << "[ interrupted calls ] " << what << ": each of " << calls.size()
              << " calls interrupted once" << std::endl;
}

} // namespace Testing
