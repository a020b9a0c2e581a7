#include "SystemControl/FenmoorService/UserDataFolder.h"
#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "testing/AnotherUser.h"
#include "testing/AnotherUsersFolderOnASmallDisk.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using namespace LauncherTestSupport;
using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;

using SyncFolderFullDiskTest = Testing::AnotherUsersFolderOnASmallDisk;

// The user's folder, theirs but closed to new files (0500), on a full file system of the
// test's own, holding a .cfg that they may write and that gains keys from the all-users one:
// the merge can save it only in place, and the disk has no room for what it gains.
TEST_F(SyncFolderFullDiskTest, AMergeThatCannotBeSavedInPlaceLeavesTheUsersFileAsItWas)
{
    const fs::path source = m_dir.Path() / "all users";
    // Merged, the user's file needs more than the one page it has now.
    std::string allUsersConfig;
    for (int key = 0; key < 200; ++key)
    {
        allUsersConfig += "A.Key" + std::to_string(key) + "=\"the all-users value " +
                          std::to_string(key) + "\"\r\n";
    }
    WriteFile(source / "settings.cfg", allUsersConfig);
    const fs::path target = m_folder;
    const fs::path userFile = target / "settings.cfg";
    const std::string userConfig = "# the user's own\r\nA.Key0=\"the user's value\"\r\n";
    WriteFile(userFile, userConfig);
    fs::permissions(userFile, static_cast<fs::perms>(0600));
    ASSERT_TRUE(GiveFolderToAnotherUser());
    FillUp();
    const auto asAnotherUser = [](const std::function<bool()>& task)
    {
        return Testing::RunAsAnotherUser([&] { return task() ? 0 : 1; });
    };
    const auto sync = [&]
    {
        return syncFolder(source.wstring(), target.wstring());
    };

    // The save of the merged entries reports that it failed...
    EXPECT_EQ(asAnotherUser(
                  [&]
                  {
                      CFileConfiguration allUsers;
                      CFileConfiguration user;
                      return allUsers.LoadFile((source / "settings.cfg").wstring()) &&
                             user.LoadWholeFile(userFile.wstring()) ==
                                 CFileConfiguration::WholeFileRead::Exact &&
                             mergeMissingKeys(allUsers, user) && !user.SaveFile(userFile.wstring());
                  }),
              0);
    EXPECT_TRUE(ReadBytes(userFile) == userConfig) << ReadBytes(userFile).size() << " bytes";
    // ...and the start goes on: the next start tries again.
    EXPECT_EQ(asAnotherUser(sync), 0);
    EXPECT_TRUE(ReadBytes(userFile) == userConfig) << ReadBytes(userFile).size() << " bytes";
    EXPECT_EQ(Testing::NamesIn(target), std::vector<std::string>{"settings.cfg"});

    // With room again, the merge is saved.
    MakeRoom();
    EXPECT_EQ(asAnotherUser(sync), 0);
    CFileConfiguration merged;
    ASSERT_TRUE(merged.LoadFile(userFile.wstring()));
    EXPECT_EQ(merged.GetValue(L"A.Key0", std::wstring()), L"the user's value");
    EXPECT_EQ(merged.GetValue(L"A.Key199", std::wstring()), L"the all-users value 199");
}

} // namespace
