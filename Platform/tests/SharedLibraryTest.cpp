#include "Platform/SharedLibrary.h"

#include "Platform/Text.h"
#include "testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace
{

using Platform::SharedLibrary;

const std::wstring kTestApplication = Platform::WidenString(PLATFORM_TEST_APPLICATION);

TEST(SharedLibraryTest, FindsExportedFunctionsOnly)
{
    SharedLibrary library(kTestApplication);
    ASSERT_TRUE(library.IsLoaded());
    const auto answer = reinterpret_cast<int (*)()>(library.GetSymbol("TestApplicationAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.GetSymbol("IsStaticObjectAlive"), nullptr);
    EXPECT_EQ(library.GetSymbol("NoSuchFunction"), nullptr);
}

TEST(SharedLibraryTest, MissingOrInvalidFileIsNotLoaded)
{
    Testing::TemporaryDirectory directory;
    SharedLibrary missing(directory.File("libMissing.so"));
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.GetSymbol("TestApplicationAnswer"), nullptr);

    SharedLibrary folder(directory.Path().wstring());
    EXPECT_FALSE(folder.IsLoaded());
}

} // namespace
