#include "Platform/SharedLibrary.h"
#include "Platform/Text.h"
#include "Tarnwick/Tarnwick.h"
#include "Tarnwick/tests/TarnwickTestSupport.h"
#include "testing/LibraryRegistry.h"

#include <gtest/gtest.h>

namespace
{

using Testing::Bytes;

const std::wstring kLibrary = Platform::WidenString(TARNWICK_LIBRARY);

// The library as its callers use it: loaded at run time and bound by name.
class TarnwickLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_library.IsLoaded());
        m_extract = reinterpret_cast<Testing::ExtractFunction>(m_library.GetSymbol("ExtractImage"));
        m_free = reinterpret_cast<Testing::FreeFunction>(m_library.GetSymbol("FreeImageData"));
        ASSERT_NE(m_extract, nullptr);
        ASSERT_NE(m_free, nullptr);
    }

    Platform::SharedLibrary m_library{kLibrary};
    Testing::ExtractFunction m_extract = nullptr;
    Testing::FreeFunction m_free = nullptr;
};

TEST_F(TarnwickLibraryTest, ExtractsTheWorkedExampleAndReleasesItsArrays)
{
    const Bytes& image = Testing::WorkedExample();
    const Testing::Extraction extraction =
        Testing::Extract(m_extract, m_free, image, static_cast<int>(image.size()));
    EXPECT_EQ(extraction.result, TARNWICK_OK);
    EXPECT_EQ(extraction.output, "datablock!");
    EXPECT_EQ(extraction.payload, Bytes({0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6}));
    EXPECT_EQ(extraction.segments, std::vector<ImageSegment>({{0, 6, 0}, {0, 1, 1}}));
    EXPECT_EQ(extraction.regions, std::vector<ImageRegion>({{0xFFFF00, 0x100, 0}}));
}

TEST_F(TarnwickLibraryTest, ReportsMalformedImages)
{
    const Bytes image{0xA2, 0, 0, 0, 0, 0, 0, 0, 1, 0xC0, 0x80};
    const Testing::Extraction extraction =
        Testing::Extract(m_extract, m_free, image, static_cast<int>(image.size()));
    EXPECT_EQ(extraction.result, TARNWICK_BACKWARD_SUB_BLOCK);
    EXPECT_FALSE(extraction.payloadHandedOut);
}

// The library's start-up creates a registry and sets up its trace; both are the library's own
// and leave this program's registry as it was.
TEST(TarnwickLibraryLoadTest, KeepsItsRegistryToItself)
{
    Testing::ExpectLibraryKeepsItsRegistryToItself(kLibrary);
}

} // namespace
