/*
 * Finds the per-user and the shared data folders from the XDG variables, falling back to HOME plus
 * /.local/share and to /usr/local/share.
 */
#include "Platform/AppDataFolders.h"

#include "Platform/Text.h"

#include <cstdlib>

namespace Platform
{
namespace
{

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give an empty text, which AbsoluteFolder refuses.
    return value != nullptr ? std::string(value) : std::string();
}

// An absolute path without its trailing separators (the root stays "/"); false for a relative
// or empty one.
bool AbsoluteFolder(std::string path, std::wstring& folder)
{
    if (path.empty() || path.front() != '/')
    {
        return false;
    }
    // This stops at size 1, so "//" becomes "/" and not an empty path.
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    folder = WidePath(path);
    return true;
}

} // namespace

bool UserApplicationDataFolder(std::wstring& folder)
{
    if (AbsoluteFolder(Variable("XDG_DATA_HOME"), folder))
    {
        return true;
    }
    std::wstring home;
    if (!AbsoluteFolder(Variable("HOME"), home))
    {
        return false;
    }
    // A home of "/" gives "/.local/share" and not "//.local/share".
    folder = (home == L"/" ? std::wstring() : home) + L"/.local/share";
    return true;
}

bool CommonApplicationDataFolder(std::wstring& folder)
{
    const std::string folders = Variable("XDG_DATA_DIRS");
    if (folders.empty())
    {
        folder = L"/usr/local/share";
        return true;
    }
    // Only the first entry of the colon list counts. A relative first entry gives false, and later
    // entries are not tried.
    return AbsoluteFolder(folders.substr(0, folders.find(':')), folder);
}

} // namespace Platform
