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

TEST(FolderListingTest, ListsEveryEntryAndTellsFoldersAndWhereLinksLead)
{
    Testing::TemporaryDirectory dir;
    fs::create_directories(dir.Path() / "sub");
    fs::create_directories(dir.Path() / ".dotted");
    std::ofstream(dir.Path() / "file.cfg") << "x";
    fs::create_directory_symlink(dir.Path() / "sub", dir.Path() / "link");
    fs::create_symlink("file.cfg", dir.Path() / "file-link");
    fs::create_symlink("missing", dir.Path() / "dangling");
    fs::create_symlink("file.cfg/below", dir.Path() / "through-a-file");
    fs::create_symlink("self", dir.Path() / "self");

    Platform::FolderListing listing(dir.Path().wstring());
    ASSERT_TRUE(listing.IsOpen());
    // Each name with whether it is a folder and whether it leads nowhere.
    std::map<std::wstring, std::pair<bool, bool>> entries;
    Platform::FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        EXPECT_TRUE(entries.emplace(entry.name, std::pair(entry.isFolder, entry.dangling)).second)
            << entry.name;
    }
    const std::map<std::wstring, std::pair<bool, bool>> expected = {
        {L".", {true, false}},
        {L"..", {true, false}},
        {L".dotted", {true, false}},
        {L"file.cfg", {false, false}},
        {L"sub", {true, false}},
        {L"link", {true, false}},
        {L"file-link", {false, false}},
        {L"dangling", {false, true}},
        {L"through-a-file", {false, true}},
        {L"self", {false, true}},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(listing.Next(entry));
}

TEST(FolderListingTest, AFolderReachedAgainThroughALinkLeadsBack)
{
    Testing::TemporaryDirectory dir;
    const fs::path top = dir.Path() / "top";
    fs::create_directories(top / "sub");
    fs::create_directories(dir.Path() / "elsewhere");
    fs::create_directory_symlink(top, top / "sub" / "back");
    fs::create_directory_symlink(dir.Path() / "elsewhere", top / "sub" / "away");

    const Platform::FolderListing topListing(top.wstring());
    EXPECT_FALSE(topListing.LeadsBack());
    const Platform::FolderListing subListing((top / "sub").wstring(), &topListing);
    EXPECT_FALSE(subListing.LeadsBack());
    EXPECT_TRUE(Platform::FolderListing((top / "sub" / "back").wstring(), &subListing).LeadsBack());
    EXPECT_FALSE(
        Platform::FolderListing((top / "sub" / "away").wstring(), &subListing).LeadsBack());
    // The same folder listed on its own leads nowhere back.
    EXPECT_FALSE(Platform::FolderListing((top / "sub" / "back").wstring()).LeadsBack());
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
