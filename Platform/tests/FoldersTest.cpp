#include "Platform/Folders.h"

#include "Platform/FileReplacement.h"
#include "Platform/Text.h"
#include "testing/EachCallInterrupted.h"
#include "testing/FileBytes.h"
#include "testing/ScopedUmask.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using Testing::ReadBytes;
using Testing::WriteBytes;
namespace fs = std::filesystem;
using Platform::FolderCreation;

TEST(FoldersTest, CreateFolderPathMakesEveryMissingFolderPrivately)
{
    Testing::TemporaryDirectory dir;
    const fs::path deep = dir.Path() / "a b" / "c" / "db";
    EXPECT_EQ(Platform::CreateFolderPath(deep.wstring()), FolderCreation::CreatedNow);
    EXPECT_TRUE(fs::is_directory(deep));
    for (const fs::path& made : {dir.Path() / "a b", deep})
    {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_EQ(Platform::CreateFolderPath(deep.wstring()), FolderCreation::ExistedAlready);
    EXPECT_EQ(Platform::CreateFolderPath(dir.Path().wstring() + L"/a b/"),
              FolderCreation::ExistedAlready);
}

TEST(FoldersTest, CreateFolderPathFailsWhereAFileStands)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "file", "x");
    EXPECT_EQ(Platform::CreateFolderPath(dir.File("file")), FolderCreation::Failed);
    EXPECT_EQ(Platform::CreateFolderPath(dir.File("file") + L"/db"), FolderCreation::Failed);
    EXPECT_EQ(Platform::CreateFolderPath(L""), FolderCreation::Failed);
}

TEST(FoldersTest, CopyFolderContentsCopiesTheTreeAndReplacesFiles)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    const fs::path target = dir.Path() / "target";
    fs::create_directories(source / "db" / "inner");
    fs::create_directories(source / "empty");
    WriteBytes(source / "a.cfg", "new a");
    WriteBytes(source / ".hidden", "hidden");
    WriteBytes(source / "db" / "inner" / "fmk.db", std::string("\0\x01\xFF", 3));
    fs::create_directories(target);
    WriteBytes(target / "a.cfg", "old a");
    WriteBytes(target / "own.txt", "mine");

    ASSERT_TRUE(Platform::CopyFolderContents(source.wstring(), target.wstring()));
    EXPECT_EQ(ReadBytes(target / "a.cfg"), "new a");
    EXPECT_EQ(ReadBytes(target / ".hidden"), "hidden");
    EXPECT_EQ(ReadBytes(target / "db" / "inner" / "fmk.db"), std::string("\0\x01\xFF", 3));
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_EQ(ReadBytes(target / "own.txt"), "mine");
}

// A tree to copy: files at the top and in folders below it, and a folder without files.
void WriteTree(const fs::path& source)
{
    fs::create_directories(source / "sub" / "inner");
    fs::create_directories(source / "empty");
    WriteBytes(source / "a.cfg", "A.a=\"1\"\n");
    for (const char* name : {"one", "two", "three"})
    {
        WriteBytes(source / "sub" / name, name);
    }
    WriteBytes(source / "sub" / "inner" / "deep", std::string("\0\x01\xFF", 3));
}

// The walk of a later start: each file that the target lacks is copied into it.
bool CopyWhatIsMissing(const fs::path& source, const fs::path& target)
{
    return Platform::WalkFolderTree(
        source.wstring(), target.wstring(), /*skipDotNames=*/true,
        [](const std::wstring&, const std::wstring& from, const std::wstring& to)
        { return !Platform::FileIsMissing(to) || Platform::CopyFileIfMissing(from, to); });
}

// A signal that interrupts a call of a copy of a tree (the listings of its folders included)
// holds up nothing: the copy comes out whole, as without the signal, whether it fills an empty
// folder or adds what a folder lacks.
TEST(FoldersTest, NoInterruptedCallChangesACopyOfATree)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    const fs::path target = dir.Path() / "target";
    WriteTree(source);
    using Tree = std::map<std::string, std::string>;
    Tree partly = {{"a.cfg", "mine"}, {"sub", "(folder)"}, {"sub/two", "mine"}};
    Tree completed = Testing::TreeBytes(source);
    completed["a.cfg"] = "mine";
    completed["sub/two"] = "mine";
    struct Case
    {
        const char* what;
        Tree before;
        std::function<bool()> copy;
        Tree after;
    };
    const Case cases[] = {
        {"copying a tree into an empty folder",
         {},
         [&] { return Platform::CopyFolderContents(source.wstring(), target.wstring()); },
         Testing::TreeBytes(source)},
        {"copying what a folder lacks", partly, [&] { return CopyWhatIsMissing(source, target); },
         completed},
    };
    for (const Case& c : cases)
    {
        bool copied = false;
        Testing::ExpectEveryInterruptedCallToGive<std::pair<bool, Tree>>(
            c.what, {true, c.after},
            [&]
            {
                fs::remove_all(target);
                fs::create_directories(target);
                for (const auto& [name, bytes] : c.before)
                {
                    if (bytes == "(folder)")
                    {
                        fs::create_directories(target / name);
                    }
                    else
                    {
                        WriteBytes(target / name, bytes);
                    }
                }
            },
            [&] { copied = c.copy(); },
            [&] { return std::make_pair(copied, Testing::TreeBytes(target)); });
    }
}

// A listing that fails part-way (an input/output error of the file system) has not given every
// entry: the walk fails rather than end early, whichever read of whichever folder's listing
// fails, and so does a copy.
TEST(FoldersTest, AListingThatFailsPartWayFailsTheWalk)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    WriteTree(source);
    // The walk alone, without a copy that lists folders of its own: every read of a listing is
    // the walk's.
    const auto walk = [&]
    {
        return Platform::WalkFolderTree(
            source.wstring(), (dir.Path() / "target").wstring(), /*skipDotNames=*/false,
            [](const std::wstring&, const std::wstring&, const std::wstring&) { return true; });
    };
    // Once before, so that the folders of the target exist and every walk makes the same calls.
    ASSERT_TRUE(walk());
    std::vector<std::size_t> reads;
    {
        Testing::SystemCallFaults faults;
        faults.AlsoLockFolderAndSeekCalls();
        ASSERT_TRUE(walk());
        for (std::size_t number = 1; number <= faults.Calls().size(); ++number)
        {
            if (faults.Calls()[number - 1].name == "readdir")
            {
                reads.push_back(number);
            }
        }
    }
    // The top folder, "sub", "sub/inner" and "empty" each list their entries with "." and "..",
    // and then their end.
    EXPECT_EQ(reads.size(), (3u + 2) + (4 + 2) + (1 + 2) + (0 + 2) + 4);
    for (const std::size_t number : reads)
    {
        Testing::SystemCallFaults faults(number, EIO);
        faults.AlsoLockFolderAndSeekCalls();
        EXPECT_FALSE(walk()) << "read " << number << " failing";
        EXPECT_TRUE(faults.Injected());
    }

    // A copy whose first read of a listing fails has copied nothing, and fails.
    const fs::path target = dir.Path() / "copy";
    const auto copy = [&](std::size_t failing)
    {
        fs::remove_all(target);
        Testing::SystemCallFaults faults(failing, EIO);
        faults.AlsoLockFolderAndSeekCalls();
        const bool copied = Platform::CopyFolderContents(source.wstring(), target.wstring());
        return std::make_pair(copied, faults.Calls());
    };
    const auto [copied, calls] = copy(0);
    ASSERT_TRUE(copied);
    const auto firstRead =
        std::find_if(calls.begin(), calls.end(),
                     [](const Testing::SystemCall& call) { return call.name == "readdir"; });
    ASSERT_NE(firstRead, calls.end());
    EXPECT_FALSE(copy(static_cast<std::size_t>(firstRead - calls.begin()) + 1).first);
    EXPECT_EQ(Testing::TreeBytes(target), (std::map<std::string, std::string>{}));
}

TEST(FoldersTest, CopyFolderContentsKeepsNamesThatAreNotUtf8)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    const fs::path target = dir.Path() / "target";
    fs::create_directories(source / "d\xFF");
    WriteBytes(source / "caf\xE9.txt", "cafe");
    WriteBytes(source / "d\xFF" / "\xE2\x82.cfg", "inner");
    ASSERT_TRUE(Platform::CopyFolderContents(source.wstring(), target.wstring()));
    EXPECT_EQ(ReadBytes(target / "caf\xE9.txt"), "cafe");
    EXPECT_EQ(ReadBytes(target / "d\xFF" / "\xE2\x82.cfg"), "inner");
}

// A name as long as the folder takes (255 bytes) leaves no room for the usual name of the copy
// written beside it.
TEST(FoldersTest, FilesWithTheLongestNamesAreCopied)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    const fs::path target = dir.Path() / "target";
    fs::create_directories(source);
    std::string name(2, 'a');
    while (name.size() < 255 - 4)
    {
        name += "\xE8\xAA\x9E";
    }
    name += ".cfg";
    ASSERT_EQ(name.size(), 255u);
    WriteBytes(source / name, "long");
    ASSERT_TRUE(Platform::CopyFolderContents(source.wstring(), target.wstring()));
    EXPECT_EQ(ReadBytes(target / name), "long");
    fs::remove(target / name);
    EXPECT_TRUE(Platform::CopyFileIfMissing(Platform::WidePath((source / name).string()),
                                            Platform::WidePath((target / name).string())));
    EXPECT_EQ(ReadBytes(target / name), "long");
    EXPECT_EQ(Testing::NamesIn(target), std::vector<std::string>{name});
}

TEST(FoldersTest, CopyFolderContentsCreatesTheTargetAndFailsWithoutASource)
{
    Testing::TemporaryDirectory dir;
    fs::create_directories(dir.Path() / "source");
    WriteBytes(dir.Path() / "source" / "f", "f");
    EXPECT_TRUE(Platform::CopyFolderContents(dir.File("source"), dir.File("new/target")));
    EXPECT_EQ(ReadBytes(dir.Path() / "new" / "target" / "f"), "f");
    EXPECT_FALSE(Platform::CopyFolderContents(dir.File("missing"), dir.File("other")));
}

TEST(FoldersTest, CopyFolderContentsCopiesWhatALinkLeadsTo)
{
    Testing::TemporaryDirectory dir;
    const fs::path all = dir.Path() / "all";
    const fs::path source = all / "source";
    const fs::path target = dir.Path() / "target";
    fs::create_directories(source / "inner");
    fs::create_directories(dir.Path() / "shared" / "deep");
    WriteBytes(all / "outside", "outside");
    WriteBytes(dir.Path() / "shared" / "deep" / "f", "shared");
    fs::create_symlink(all / "outside", source / "file-link");
    fs::create_directory_symlink(dir.Path() / "shared", source / "folder-link");
    fs::create_symlink(dir.Path() / "nowhere", source / "dangling");
    // Links back up the tree: to the source itself and to the folder around it.
    fs::create_directory_symlink(source, source / "inner" / "loop");
    fs::create_directory_symlink(all, source / "inner" / "up");
    // A link into the copy itself, and a pipe, which has no content and no writer.
    fs::create_directory_symlink(target, source / "inner" / "into-copy");
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);

    ASSERT_TRUE(Platform::CopyFolderContents(source.wstring(), target.wstring()));
    EXPECT_FALSE(fs::is_symlink(target / "file-link"));
    EXPECT_EQ(ReadBytes(target / "file-link"), "outside");
    EXPECT_FALSE(fs::is_symlink(target / "folder-link"));
    EXPECT_EQ(ReadBytes(target / "folder-link" / "deep" / "f"), "shared");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "dangling")));
    EXPECT_FALSE(fs::exists(target / "inner" / "loop"));
    // The folder around the source is copied once, without the source within it.
    EXPECT_EQ(ReadBytes(target / "inner" / "up" / "outside"), "outside");
    EXPECT_FALSE(fs::exists(target / "inner" / "up" / "source"));
    EXPECT_FALSE(fs::exists(target / "inner" / "into-copy"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "pipe")));
}

// The new file of a write that was cut off, under its own name or a shortened one, is no data
// of the folder; only files are new files, so a folder of such a name is copied.
TEST(FoldersTest, CopyFolderContentsLeavesOutNewFilesThatWritersLeft)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    const fs::path target = dir.Path() / "target";
    const std::string suffix = Platform::NarrowString(Platform::FileReplacement::kNewFileSuffix);
    fs::create_directories(source / "db");
    WriteBytes(source / "a.cfg", "a");
    WriteBytes(source / ("a.cfg" + suffix), "cut off");
    WriteBytes(source / "db" / ("~0123456789abcdef" + suffix), "cut off");
    fs::create_directories(source / ("folder" + suffix));
    WriteBytes(source / ("folder" + suffix) / "inside", "inside");

    ASSERT_TRUE(Platform::CopyFolderContents(source.wstring(), target.wstring()));
    EXPECT_EQ(Testing::NamesIn(target),
              (std::vector<std::string>{"a.cfg", "db", "folder" + suffix}));
    EXPECT_TRUE(fs::is_empty(target / "db"));
    EXPECT_EQ(ReadBytes(target / ("folder" + suffix) / "inside"), "inside");
}

// An empty file, and nothing else.
TEST(FoldersTest, FileIsEmptyOnlyForARegularFileWithoutBytes)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "empty", "");
    WriteBytes(dir.Path() / "full", "x");
    fs::create_symlink(dir.Path() / "empty", dir.Path() / "link");
    fs::create_directories(dir.Path() / "folder");
    EXPECT_TRUE(Platform::FileIsEmpty(dir.File("empty")));
    EXPECT_TRUE(Platform::FileIsEmpty(dir.File("link")));
    EXPECT_FALSE(Platform::FileIsEmpty(dir.File("full")));
    EXPECT_FALSE(Platform::FileIsEmpty(dir.File("folder")));
    EXPECT_FALSE(Platform::FileIsEmpty(dir.File("absent")));
    EXPECT_FALSE(Platform::FileIsEmpty(L"/dev/null"));
}

TEST(FoldersTest, FileIsMissingOnlyInAnExistingFolder)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "present", "x");
    fs::create_symlink(dir.Path() / "nowhere", dir.Path() / "dangling");
    EXPECT_TRUE(Platform::FileIsMissing(dir.File("absent")));
    EXPECT_FALSE(Platform::FileIsMissing(dir.File("present")));
    EXPECT_FALSE(Platform::FileIsMissing(dir.File("dangling")));
    EXPECT_FALSE(Platform::FileIsMissing(dir.File("absent") + L"/file"));
    EXPECT_FALSE(Platform::FileIsMissing(dir.File("present") + L"/file"));
}

TEST(FoldersTest, CopyFileIfMissingNeverReplaces)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.Path() / "source", "content");
    WriteBytes(dir.Path() / "existing", "kept");
    EXPECT_TRUE(Platform::CopyFileIfMissing(dir.File("source"), dir.File("copy")));
    EXPECT_EQ(ReadBytes(dir.Path() / "copy"), "content");
    EXPECT_FALSE(Platform::CopyFileIfMissing(dir.File("source"), dir.File("existing")));
    EXPECT_EQ(ReadBytes(dir.Path() / "existing"), "kept");
    EXPECT_FALSE(Platform::CopyFileIfMissing(dir.File("absent"), dir.File("copy2")));
    EXPECT_FALSE(fs::exists(dir.Path() / "copy2"));
}

// A copy is the user's own data, which later starts update: it keeps the source's permission
// bits, with read and write for the user added.
TEST(FoldersTest, ACopyKeepsTheModeAndIsWritableByTheUser)
{
    Testing::TemporaryDirectory dir;
    const Testing::ScopedUmask mask(022);
    const struct
    {
        mode_t source;
        mode_t copy;
    } cases[] = {{0444, 0644}, {0400, 0600}, {0640, 0640}, {0755, 0755}};
    const fs::path source = dir.Path() / "source";
    fs::create_directories(source);
    fs::create_directories(dir.Path() / "single");
    for (const auto& c : cases)
    {
        const fs::path file = source / std::to_string(c.source);
        WriteBytes(file, "content");
        fs::permissions(file, static_cast<fs::perms>(c.source));
        ASSERT_TRUE(Platform::CopyFileIfMissing(
            file.wstring(), (dir.Path() / "single" / file.filename()).wstring()));
    }
    ASSERT_TRUE(Platform::CopyFolderContents(source.wstring(), dir.File("tree")));
    for (const auto& c : cases)
    {
        for (const char* copies : {"single", "tree"})
        {
            const fs::path copy = dir.Path() / copies / std::to_string(c.source);
            EXPECT_EQ(static_cast<mode_t>(fs::status(copy).permissions()), c.copy) << copy;
        }
    }
}

TEST(FoldersTest, ACopyThatFailsPartWayIsRemoved)
{
    Testing::TemporaryDirectory dir;
    // A file that opens and then fails to be read: its first page is never mapped.
    EXPECT_FALSE(Platform::CopyFileIfMissing(L"/proc/self/mem", dir.File("copy")));
    EXPECT_FALSE(fs::exists(dir.Path() / "copy"));
    // A folder is no file to copy.
    fs::create_directories(dir.Path() / "folder");
    EXPECT_FALSE(Platform::CopyFileIfMissing(dir.File("folder"), dir.File("copy")));
    EXPECT_FALSE(fs::exists(dir.Path() / "copy"));
}

TEST(FoldersTest, ACopyOntoAFullDiskLeavesEachFileWholeOrAbsent)
{
    Testing::TemporaryDirectory dir;
    const fs::path source = dir.Path() / "source";
    const fs::path target = dir.Path() / "target";
    fs::create_directories(source);
    fs::create_directories(target);
    Testing::SmallFileSystem fileSystem(target, 256 * 1024);
    if (!fileSystem.SkipReason().empty())
    {
        GTEST_SKIP() << fileSystem.SkipReason();
    }
    WriteBytes(source / "a.cfg", std::string(100000, 'a'));
    WriteBytes(source / "b.db", std::string(100000, 'b'));
    WriteBytes(target / "a.cfg", "old a");
    fileSystem.FillUp("filler", 32 * 1024);

    EXPECT_FALSE(Platform::CopyFolderContents(source.wstring(), target.wstring()));
    EXPECT_FALSE(
        Platform::CopyFileIfMissing((source / "b.db").wstring(), (target / "b.db").wstring()));
    EXPECT_EQ(Testing::NamesIn(target), (std::vector<std::string>{"a.cfg", "filler"}));
    EXPECT_TRUE(ReadBytes(target / "a.cfg") == "old a");
}

TEST(FoldersTest, ChangeCurrentDirectoryMovesRelativePaths)
{
    Testing::TemporaryDirectory dir;
    const fs::path before = fs::current_path();
    fs::create_directories(dir.Path() / "work");
    WriteBytes(dir.Path() / "work" / "f", "here");
    ASSERT_TRUE(Platform::ChangeCurrentDirectory(dir.File("work")));
    EXPECT_EQ(ReadBytes("f"), "here");
    EXPECT_FALSE(Platform::ChangeCurrentDirectory(dir.File("missing")));
    EXPECT_EQ(fs::current_path(), dir.Path() / "work");
    fs::current_path(before);
}

} // namespace
