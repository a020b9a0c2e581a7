#include "Platform/FolderListing.h"

#include "Platform/Text.h"
#include "testing/TemporaryDirectory.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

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

TEST(FolderListingTest, ANameThatIsNotUtf8IsListedSoThatItOpens)
{
    Testing::TemporaryDirectory dir;
    std::ofstream(dir.Path() / "caf\xE9.txt") << "x";
    Platform::FolderListing listing(dir.Path().wstring());
    std::vector<std::wstring> names;
    Platform::FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        names.push_back(entry.name);
    }
    const std::wstring listed = L"caf\xDCE9.txt";
    EXPECT_NE(std::find(names.begin(), names.end(), listed), names.end());
    std::ifstream file(Platform::NativePath(dir.Path().wstring() + L"/" + listed));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "x");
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
