#pragma once

#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace Testing
{

// A fixture for saves on a full disk: the folder m_folder on a small file system of the test's
// own (256 KiB), where the test puts files that, once GiveFolderToAnotherUser has run, belong to
// another user who may write them but may add no file beside them: a save of theirs can only
// rewrite a file in place. Skips the test where it cannot act as another user or mount a file
// system.
class AnotherUsersFolderOnASmallDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = WhyNoOtherUser(); !why.empty())
        {
            GTEST_SKIP() << why;
        }
        // The other user passes through the folders on the way to theirs.
        std::filesystem::permissions(m_dir.Path(), static_cast<std::filesystem::perms>(0755));
        m_fileSystem = std::make_unique<SmallFileSystem>(m_disk, 256 * 1024);
        if (!m_fileSystem->SkipReason().empty())
        {
            GTEST_SKIP() << m_fileSystem->SkipReason();
        }
        std::filesystem::permissions(m_disk, static_cast<std::filesystem::perms>(0755));
        std::filesystem::create_directory(m_folder);
    }

    // Gives the folder and every file in it to the other user, and closes the folder to new
    // files (0500). False when one of them could not be given.
    bool GiveFolderToAnotherUser() const
    {
        for (const std::string& name : NamesIn(m_folder))
        {
            if (!GiveToAnotherUser(m_folder / name))
            {
                return false;
            }
        }
        if (!GiveToAnotherUser(m_folder))
        {
            return false;
        }
        std::filesystem::permissions(m_folder, static_cast<std::filesystem::perms>(0500));
        return true;
    }

    // Fills the file system up to its last byte.
    void FillUp() const { m_fileSystem->FillUp("filler", 0); }
    // Gives the file system its room back.
    void MakeRoom() const { std::filesystem::remove(m_disk / "filler"); }

    TemporaryDirectory m_dir;
    const std::filesystem::path m_disk = m_dir.Path() / "disk";
    const std::filesystem::path m_folder = m_disk / "user";

private:
    std::unique_ptr<SmallFileSystem> m_fileSystem;
};

} // namespace Testing
