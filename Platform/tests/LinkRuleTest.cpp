#include "Platform/posix/LinkRule.h"

#include "Platform/CFileException.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Which file a save of a path writes: links at the end of the path followed to the file they
// lead to, and refused where they lead nowhere, loop, or may have been put there by another
// user.
namespace
{

namespace fs = std::filesystem;
using Platform::CFileException;

// Where FindFinalName finds that a path leads: the path of the folder it holds and the name
// there, and whether something had the name; or the cause it raised.
struct Answer
{
    std::string path;
    bool entry = false;
    int cause = CFileException::none;
};

Answer FinalPathOf(const std::string& path)
{
    try
    {
        const Platform::FinalName found = Platform::FindFinalName(path);
        const fs::path folder =
            fs::read_symlink("/proc/self/fd/" + std::to_string(found.folder.Get()));
        return {(folder / found.name).string(), found.entry.IsOpen()};
    }
    catch (const CFileException& failure)
    {
        return {"", false, failure.GetCause()};
    }
}

TEST(LinkRuleTest, TheFolderOfAPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"file.cfg", "."},     {"/file.cfg", "/"}, {"a/b/file.cfg", "a/b"},
        {"/a/file.cfg", "/a"}, {"a/", "a"},        {"./file.cfg", "."},
    };
    for (const auto& [path, folder] : cases)
    {
        EXPECT_EQ(Platform::FolderOf(path), folder) << path;
    }
}

// A link is followed to the file it leads to, relative to its own folder or absolute, through
// a chain of links; a regular file and a name that nothing has yet are their own end.
TEST(LinkRuleTest, ALinkLeadsToTheFileAtItsEnd)
{
    Testing::TemporaryDirectory dir;
    const fs::path root = fs::canonical(dir.Path());
    fs::create_directories(root / "real" / "deeper");
    Testing::WriteBytes(root / "real" / "target.cfg", "target");
    Testing::WriteBytes(root / "plain.cfg", "plain");
    fs::create_symlink("real/target.cfg", root / "relative.cfg");
    fs::create_symlink(root / "real" / "target.cfg", root / "absolute.cfg");
    fs::create_symlink("relative.cfg", root / "chain.cfg");
    fs::create_symlink("../target.cfg", root / "real" / "deeper" / "up.cfg");
    fs::create_symlink("real/new.cfg", root / "to-nothing.cfg");
    const std::string target = (root / "real" / "target.cfg").string();
    struct Case
    {
        fs::path path;
        std::string end;
        bool exists;
    };
    const Case cases[] = {
        {root / "plain.cfg", (root / "plain.cfg").string(), true},
        {root / "missing.cfg", (root / "missing.cfg").string(), false},
        {root / "relative.cfg", target, true},
        {root / "absolute.cfg", target, true},
        {root / "chain.cfg", target, true},
        {root / "real" / "deeper" / "up.cfg", target, true},
        {root / "real", root.string() + "/real", true},
    };
    for (const Case& c : cases)
    {
        const Answer answer = FinalPathOf(c.path.string());
        EXPECT_EQ(answer.cause, CFileException::none) << c.path;
        EXPECT_EQ(answer.path, c.end) << c.path;
        EXPECT_EQ(answer.entry, c.exists) << c.path;
    }
    // Relative to the current folder.
    EXPECT_EQ(Testing::ExitCodeInChild(
                  [&] {
                      return ::chdir(root.c_str()) == 0 &&
                                     FinalPathOf("relative.cfg").path == target
                                 ? 0
                                 : 1;
                  }),
              0);
}

// A link that leads to nothing would make a file wherever it points; links that loop have no
// end.
TEST(LinkRuleTest, ALinkToNothingOrLinksThatLoopAreRefused)
{
    Testing::TemporaryDirectory dir;
    const fs::path root = dir.Path();
    fs::create_symlink("elsewhere/missing.cfg", root / "to-nothing.cfg");
    fs::create_symlink("b", root / "a");
    fs::create_symlink("a", root / "b");
    EXPECT_EQ(FinalPathOf((root / "to-nothing.cfg").string()).cause, CFileException::accessDenied);
    EXPECT_EQ(FinalPathOf((root / "a").string()).cause, CFileException::badPath);
    EXPECT_EQ(FinalPathOf((root / "missing" / "file.cfg").string()).cause, CFileException::badPath);
    EXPECT_EQ(FinalPathOf((root / "folder" / "").string()).cause, CFileException::badPath);
    EXPECT_EQ(Testing::NamesIn(root), (std::vector<std::string>{"a", "b", "to-nothing.cfg"}));
}

// Whose link at the file's name is followed, in folders of each kind: the writer's own folder,
// one that a group shares and one that everyone may write, each with and without the sticky
// bit. Without it, anyone who may write the folder may have renamed any link, the writer's own
// too, to the file's name. The writer is another user than the folder's owner.
TEST(LinkRuleTest, ALinkInAFolderOthersMayWriteIsFollowedOnlyWhereNoOtherUserCanHavePutIt)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kWriter = Testing::kAnotherUser;
    constexpr uid_t kFolderOwner = 4400;
    constexpr uid_t kIntruder = 4321;
    Testing::TemporaryDirectory dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path target = fs::canonical(dir.Path()) / "target.cfg";
    Testing::WriteBytes(target, "target");
    struct Owner
    {
        const char* who;
        uid_t id;
    };
    const Owner owners[] = {{"the writer's", kWriter},
                            {"the folder owner's", kFolderOwner},
                            {"the administrator's", 0},
                            {"another user's", kIntruder}};
    struct Case
    {
        unsigned folderMode;
        // Whether the link of each owner above is followed.
        std::vector<bool> followed;
    };
    const Case cases[] = {
        {0755, {true, true, true, true}},     {02775, {false, false, false, false}},
        {0777, {false, false, false, false}}, {0757, {false, false, false, false}},
        {03775, {true, true, true, false}},   {01777, {true, true, true, false}},
    };
    for (const Case& c : cases)
    {
        const fs::path folder = dir.Path() / "folder";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        for (std::size_t at = 0; at < std::size(owners); ++at)
        {
            SCOPED_TRACE(std::to_string(c.folderMode) + ", " + owners[at].who + " link");
            const fs::path link = folder / "file.cfg";
            fs::create_symlink(target, link);
            ASSERT_EQ(::lchown(link.c_str(), owners[at].id, owners[at].id), 0);
            const int result =
                Testing::RunAsUser(kWriter, kWriter, {},
                                   [&]
                                   {
                                       const Answer answer = FinalPathOf(link.string());
                                       return answer.path == target.string()                 ? 0
                                              : answer.cause == CFileException::accessDenied ? 1
                                                                                             : 2;
                                   });
            EXPECT_EQ(result, c.followed[at] ? 0 : 1);
            fs::remove(link);
        }
        fs::remove_all(folder);
    }
}

} // namespace
