#pragma once

#include "Platform/SharedLibrary.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceControlIf.h"

#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace Testing
{

// Loads and unloads the library at `path` twice while this program has a registry: the
// library's start-up creates a registry and sets up a trace of its own, so this program's
// registry and its trace's levels stay as they were.
inline void ExpectLibraryKeepsItsRegistryToItself(const std::wstring& path)
{
    using Common::SystemControl::Framework::CSystemControl;
    CSystemControl::Create();
    auto* const traceControl = CSystemControl::GetTraceControl();
    for (int load = 0; load < 2; ++load)
    {
        {
            Platform::SharedLibrary library(path);
            ASSERT_TRUE(library.IsLoaded());
            EXPECT_EQ(CSystemControl::GetTraceControl(), traceControl);
            EXPECT_EQ(traceControl->GetStreamLevel(&std::wcout), 0);
        }
        EXPECT_EQ(CSystemControl::GetTraceControl(), traceControl);
    }
    CSystemControl::Release();
}

} // namespace Testing
