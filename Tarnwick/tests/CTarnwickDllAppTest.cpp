#include "Tarnwick/CTarnwickDllApp.h"

#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"

#include <iostream>

#include <gtest/gtest.h>

namespace
{

using namespace Common::SystemControl::Framework;

// The library's start-up and shut-down are the libraries' shared ones (tested in full with the
// security library's application object); here, that this object runs them, on this program's
// own registry.
TEST(CTarnwickDllAppTest, RunsTheLibraryStartUpAndShutDown)
{
    CTarnwickDllApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(CSystemControl::GetTraceControl()->GetStreamLevel(&std::wcout), TRACE_LEVEL_ERROR);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(CSystemControl::GetTraceControl()->GetStreamLevel(&std::wcout), 0);
    CSystemControl::Release();
}

} // namespace
