/*
 * Checks that SharedLibrary loads the test application library and finds only the symbols that
 * library exports. It also checks that a missing file, a folder or a file that is no library is
 * reported as not loaded, with the loader's reason passed back in a SystemError.
 */
#include "Platform/SharedLibrary.h"

#include "Platform/Text.h"
#include "testing/TemporaryDirectory.h"

#include <fstream>

#include <gtest/gtest.h>

namespace
{

using Platform::SharedLibrary;

// The library path comes from the build as a narrow string.
const std::wstring kTestApplication = Platform::WidenString(PLATFORM_TEST_APPLICATION);

TEST(SharedLibraryTest, FindsExportedFunctionsOnly)
{
    SharedLibrary library(kTestApplication);
    ASSERT_TRUE(library.IsLoaded());
    const auto answer = reinterpret_cast<int (*)()>(library.GetSymbol("TestApplicationAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // IsStaticObjectAlive is defined in the library but lacks the default-visibility mark that
    // TestApplicationAnswer has, so the lookup must not find it.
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

// The loader's text names the file and what is wrong with it, so that a caller can say why.
TEST(SharedLibraryTest, AFailedLoadGivesTheLoadersReason)
{
    Testing::TemporaryDirectory directory;
    // 4096 bytes of plain text, so the loader finds the file but cannot read it as a library.
    std::ofstream(directory.Path() / "libText.so") << std::string(4096, 'x');
    for (const std::string name : {"libMissing.so", "libText.so"})
    {
        SCOPED_TRACE(name);
        Platform::SystemError error;
        SharedLibrary library(directory.File(name), &error);
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_NE(error.text.find(name + ": "), std::string::npos) << error.text;
    }
    Platform::SystemError untouched;
    SharedLibrary loaded(kTestApplication, &untouched);
    EXPECT_TRUE(loaded.IsLoaded());
    // A successful load must leave the passed SystemError as it was.
    EXPECT_EQ(untouched.text, "");
}

} // namespace
