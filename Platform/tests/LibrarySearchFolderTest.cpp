/*
 * Checks how Platform::LoadSharedLibrary finds a library through the folder given to
 * Platform::SetLibrarySearchFolder. A bare name is looked up in the search folder, a relative
 * search folder is resolved against the current folder at load time, and a name with a folder part
 * is loaded as written. Each test gets its own temporary copy of the test library, and the fixture
 * undoes the search folder and current folder afterwards.
 */
#include "Platform/LibrarySearchFolder.h"

#include "Platform/Text.h"
#include "testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;

// A folder lib/ with the test library in it as libTestApp.so; the search folder is reset at
// the end.
class LibrarySearchFolderTest : public ::testing::Test
{
protected:
    LibrarySearchFolderTest()
    {
        fs::create_directories(m_dir.Path() / "lib");
        // The copy has the bare name the tests load, so a bare-name load can reach it only through
        // the search folder.
        fs::copy_file(PLATFORM_TEST_APPLICATION, m_dir.Path() / "lib" / "libTestApp.so");
    }
    ~LibrarySearchFolderTest() override
    {
        // Both settings are undone in the destructor body, which runs before the members are
        // destroyed, so the current folder leaves the temporary folder before m_dir removes it.
        Platform::SetLibrarySearchFolder(std::wstring());
        fs::current_path(m_before);
    }

    // Gives false when the load gave null or the symbol is missing; otherwise it calls the symbol
    // and requires it to return 42.
    static bool Answers(const std::unique_ptr<Platform::SharedLibrary>& library)
    {
        const auto answer =
            library ? reinterpret_cast<int (*)()>(library->GetSymbol("TestApplicationAnswer"))
                    : nullptr;
        return answer != nullptr && answer() == 42;
    }

    Testing::TemporaryDirectory m_dir;
    const fs::path m_before = fs::current_path();
};

TEST_F(LibrarySearchFolderTest, ABareNameIsTakenFromTheSearchFolder)
{
    EXPECT_EQ(Platform::LoadSharedLibrary(L"libTestApp.so"), nullptr);
    Platform::SetLibrarySearchFolder(m_dir.File("lib"));
    EXPECT_TRUE(Answers(Platform::LoadSharedLibrary(L"libTestApp.so")));
    EXPECT_EQ(Platform::LoadSharedLibrary(L"libOther.so"), nullptr);
    Platform::SetLibrarySearchFolder(std::wstring());
    EXPECT_EQ(Platform::LoadSharedLibrary(L"libTestApp.so"), nullptr);
}

TEST_F(LibrarySearchFolderTest, ARelativeSearchFolderFollowsTheCurrentFolder)
{
    // From m_dir, ./lib names m_dir/lib and the load succeeds; from inside lib it names lib/lib,
    // which does not exist, so the same load fails.
    Platform::SetLibrarySearchFolder(L"./lib");
    fs::current_path(m_dir.Path());
    EXPECT_TRUE(Answers(Platform::LoadSharedLibrary(L"libTestApp.so")));
    fs::current_path(m_dir.Path() / "lib");
    EXPECT_EQ(Platform::LoadSharedLibrary(L"libTestApp.so"), nullptr);
}

TEST_F(LibrarySearchFolderTest, APathIsLoadedAsItStands)
{
    // This search folder does not exist, so each success below must come from the path itself.
    Platform::SetLibrarySearchFolder(m_dir.File("elsewhere"));
    fs::current_path(m_dir.Path());
    EXPECT_TRUE(Answers(Platform::LoadSharedLibrary(L"lib/libTestApp.so")));
    EXPECT_TRUE(Answers(Platform::LoadSharedLibrary(m_dir.File("lib/libTestApp.so"))));
    EXPECT_EQ(Platform::LoadSharedLibrary(L"missing/libTestApp.so"), nullptr);
    EXPECT_EQ(Platform::LoadSharedLibrary(L""), nullptr);
}

TEST_F(LibrarySearchFolderTest, AFailedLoadGivesTheReason)
{
    Platform::SetLibrarySearchFolder(m_dir.File("lib"));
    Platform::SystemError error;
    EXPECT_EQ(Platform::LoadSharedLibrary(L"libOther.so", &error), nullptr);
    EXPECT_NE(error.text.find("libOther.so"), std::string::npos) << error.text;

    // Cleared so the check below cannot pass on text left by the first failure.
    error = Platform::SystemError();
    EXPECT_EQ(Platform::LoadSharedLibrary(L"", &error), nullptr);
    EXPECT_NE(error.text, "");
}

} // namespace
