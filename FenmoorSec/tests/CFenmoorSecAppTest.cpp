/*
 * Starts the library with InitInstance and checks what it sets up in the trace registry: the
 * console stream at error level, a registered module "sec", and a library-wide trace holder
 * separate from the registry's own trace. It then checks that ExitInstance tears that registry
 * down.
 */
#include "FenmoorSec/CFenmoorSecApp.h"

#include "LibraryShell/SecRdTraceSingleton.h"
#include "SystemControl/Framework/CDefaultTrace.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"

#include <iostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{

using namespace Common::SystemControl::Framework;
using ::testing::HasSubstr;
using ::testing::Not;

// The start-up and shut-down of the library, run here on this program's own registry.
TEST(CFenmoorSecAppTest, StartUpSetsUpTheRegistryTraceAndShutDownReleasesIt)
{
    CFenmoorSecApp app;
    ASSERT_TRUE(app.InitInstance());

    CTraceControlIf* traceControl = CSystemControl::GetTraceControl();
    EXPECT_EQ(traceControl->GetStreamLevel(&std::wcout), TRACE_LEVEL_ERROR);
    std::wostringstream lines;
    // A string stream taking every level shows which module names the registry lets through: "sec"
    // is written, "other" is dropped.
    traceControl->AddStream(&lines, TRACE_LEVEL_TRACE, false);
    CSystemControl::GetTrace()->TraceModule(L"sec", TRACE_LEVEL_INFO, L"registered");
    CSystemControl::GetTrace()->TraceModule(L"other", TRACE_LEVEL_INFO, L"not registered");
    traceControl->RemoveStream(&lines);
    EXPECT_THAT(lines.str(), HasSubstr(L"] sec, INFO: registered"));
    EXPECT_THAT(lines.str(), Not(HasSubstr(L"not registered")));

    // The library's own trace object is made but is not the registry's trace, has no file name and
    // is switched off.
    const SecRdTraceSingleton* holder = SecRdTraceSingleton::getTraceSingleton();
    ASSERT_NE(holder->trace, nullptr);
    EXPECT_NE(static_cast<CTraceIf*>(holder->trace), CSystemControl::GetTrace());
    EXPECT_TRUE(holder->fileName.empty());
    EXPECT_FALSE(holder->enabled);

    EXPECT_EQ(app.ExitInstance(), 0);
    // The registry is gone: the next getter builds a fresh one without the console stream.
    EXPECT_EQ(CSystemControl::GetTraceControl()->GetStreamLevel(&std::wcout), 0);
    // Frees the fresh registry the getter above built, so no later test inherits it.
    CSystemControl::Release();
}

} // namespace
