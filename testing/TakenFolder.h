#pragma once

#include "testing/AnotherUser.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace Testing
{

// The name of the user's folder for named objects in a temporary folder: "fenmoor-<user id>".
inline std::string UserFolderName()
{
    return "fenmoor-" + std::to_string(::getuid());
}

// Makes the folder `path` as another local user would, to take its name first: owned by that
// user and closed to everyone else when the test runs as root. A test that does not run as
// root cannot act as another user; the folder is then the test user's own but open to every
// user, which makes it no private folder of the user either. False when it cannot be made.
inline bool MakeTakenFolder(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
    {
        return false;
    }
    if (::getuid() == 0)
    {
        fs::permissions(path, fs::perms::owner_all, error);
        return !error && GiveToAnotherUser(path);
    }
    std::printf("not root: %s is taken by the test's own user, open to every user\n", path.c_str());
    fs::permissions(path, fs::perms::owner_all | fs::perms::others_all, error);
    return !error;
}

} // namespace Testing
