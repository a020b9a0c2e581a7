/*
 * Checks FolderListing, which opens a folder by its wide path and hands out its entries one at a
 * time through Next until it returns false. Each Entry carries the name and whether it is a
 * folder, leads nowhere or is neither file nor folder, with links judged by what they lead to. A
 * listing made with a parent listing tells through LeadsBack whether its folder is one already
 * open up that chain. Failed separates a listing cut short by a read error from one that reached
 * the end, and SystemCallFaults makes a chosen call fail to drive that case.
 */
#include "Platform/FolderListing.h"

#include "Platform/Text.h"
#include "testing/SystemCallFaults.h"
#include "testing/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // A link through a regular file and a link to itself resolve to nothing, just as one to a
    // missing name does.
    fs::create_symlink("file.cfg/below", dir.Path() / "through-a-file");
    fs::create_symlink("self", dir.Path() / "self");
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", dir.Path() / "pipe-link");

    Platform::FolderListing listing(dir.Path().wstring());
    ASSERT_TRUE(listing.IsOpen());
    // Each name with whether it is a folder, whether it leads nowhere and whether it is neither
    // a file nor a folder.
    using Kind = std::tuple<bool, bool, bool>;
    std::map<std::wstring, Kind> entries;
    Platform::FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        // emplace gives false when the name is already in the map, so this catches an entry listed
        // twice.
        EXPECT_TRUE(
            entries.emplace(entry.name, Kind(entry.isFolder, entry.dangling, entry.isSpecial))
                .second)
            << entry.name;
    }
    // The entries . and .. are listed too, and each link takes the kind of what it leads to: link
    // counts as a folder, pipe-link as special.
    const std::map<std::wstring, Kind> expected = {
        {L".", {true, false, false}},
        {L"..", {true, false, false}},
        {L".dotted", {true, false, false}},
        {L"file.cfg", {false, false, false}},
        {L"sub", {true, false, false}},
        {L"link", {true, false, false}},
        {L"file-link", {false, false, false}},
        {L"dangling", {false, true, false}},
        {L"through-a-file", {false, true, false}},
        {L"self", {false, true, false}},
        {L"pipe", {false, false, true}},
        {L"pipe-link", {false, false, true}},
    };
    EXPECT_EQ(entries, expected);
    // Once the end is reached, Next keeps returning false.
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
    // With no parent given there is no chain to lead back to.
    EXPECT_FALSE(topListing.LeadsBack());
    const Platform::FolderListing subListing((top / "sub").wstring(), &topListing);
    EXPECT_FALSE(subListing.LeadsBack());
    // back resolves to top, which is open two listings up the chain, so it leads back; away goes
    // to a folder outside the chain.
    EXPECT_TRUE(Platform::FolderListing((top / "sub" / "back").wstring(), &subListing).LeadsBack());
    EXPECT_FALSE(
        Platform::FolderListing((top / "sub" / "away").wstring(), &subListing).LeadsBack());
    // The same folder listed on its own leads nowhere back.
    EXPECT_FALSE(Platform::FolderListing((top / "sub" / "back").wstring()).LeadsBack());
}

TEST(FolderListingTest, ANameThatIsNotUtf8IsListedSoThatItOpens)
{
    Testing::TemporaryDirectory dir;
    // The name holds a byte that is not valid UTF-8.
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
    // NativePath must turn the listed wide name back into the same bytes as on disk, or the file
    // would not open and the read would be empty.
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
        // Neither a missing path nor a regular file opens, and Next on a listing that did not open
        // gives nothing.
        EXPECT_FALSE(listing.IsOpen());
        Platform::FolderListing::Entry entry;
        EXPECT_FALSE(listing.Next(entry));
    }
}

// A read of the listing that fails: with EINTR (a signal came first) it is made again and the
// listing goes on; with another error (an input/output error of the file system) the listing
// ends there and tells that it failed, unlike one that came to the end of the folder.
TEST(FolderListingTest, AFailedReadEndsTheListingAndSaysSoUnlessASignalInterruptedIt)
{
    Testing::TemporaryDirectory dir;
    for (const char* name : {"a", "b", "c", "d"})
    {
        std::ofstream(dir.Path() / name) << name;
    }
    // With "." and "..": six entries, read by the calls 2 to 7 after the open (call 1); call 8
    // finds the end.
    struct Case
    {
        const char* what;
        // Number of the call to fail, counted from 1 as in the comment above; 0 fails none.
        std::size_t failing;
        int error;
        // How many names the listing gives before it stops, and whether Failed is then set.
        std::size_t listed;
        bool failed;
    };
    // With EIO at call 5, calls 2 to 4 have given three names before the listing stops; at call 8
    // all six are out but the end is never reached, so Failed is still true.
    const Case cases[] = {
        {"nothing failing", 0, 0, 6, false},
        {"the open interrupted", 1, EINTR, 6, false},
        {"the first read interrupted", 2, EINTR, 6, false},
        {"a read in the middle interrupted", 5, EINTR, 6, false},
        {"the read at the end interrupted", 8, EINTR, 6, false},
        {"the first read failing", 2, EIO, 0, true},
        {"a read in the middle failing", 5, EIO, 3, true},
        {"the read at the end failing", 8, EIO, 6, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> names;
        Testing::SystemCallFaults faults(c.failing, c.error);
        faults.AlsoLockFolderAndSeekCalls();
        Platform::FolderListing listing(dir.Path().wstring());
        Platform::FolderListing::Entry entry;
        while (listing.Next(entry))
        {
            names.push_back(entry.name);
        }
        // Confirms the chosen call was reached, so each case with a fault really met it.
        EXPECT_EQ(faults.Injected(), c.failing != 0);
        EXPECT_EQ(names.size(), c.listed);
        EXPECT_EQ(listing.Failed(), c.failed);
        // No name twice: a read made again after EINTR must not hand out an entry a second time.
        EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size());
    }
}

} // namespace
