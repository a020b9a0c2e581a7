#include "Platform/FolderListing.h"

#include "testing/TemporaryDirectory.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;

TEST(FolderListingTest, ListsEveryEntryAndTellsFolders)
{
    Testing::TemporaryDirectory dir;
    fs::create_directories(dir.Path() / "sub");
    fs::create_directories(dir.Path() / ".dotted");
    std::ofstream(dir.Path() / "file.cfg") << "x";
    fs::create_directory_symlink(dir.Path() / "sub", dir.Path() / "link");

    Platform::FolderListing listing(dir.Path().wstring());
    ASSERT_TRUE(listing.IsOpen());
    std::map<std::wstring, bool> entries;
    Platform::FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        EXPECT_TRUE(entries.emplace(entry.name, entry.isFolder).second) << entry.name;
    }
    const std::map<std::wstring, bool> expected = {
        {L".", true},         {L"..", true},    {L".dotted", true},
        {L"file.cfg", false}, {L"link", false}, {L"sub", true},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(listing.Next(entry));
}

TEST(FolderListingTest, AMissingFolderOrAFileCannotBeListed)
{
    Testing::TemporaryDirectory dir;
    std::ofstream(dir.Path() / "file") << "x";
    for (const char* name : {"missing", "file"})
    {
        Platform::FolderListing listing(dir.File(name));
        EXPECT_FALSE(listing.IsOpen());
        Platform::FolderListing::Entry entry;
        EXPECT_FALSE(listing.Next(entry));
    }
}

} // namespace
