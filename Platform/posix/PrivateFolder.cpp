#include "Platform/posix/PrivateFolder.h"

#include "Platform/Folders.h"
#include "Platform/Text.h"
#include "Platform/posix/FileStatus.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

bool IsPrivateFolder(const std::string& path)
{
    struct stat status;
    if (path.empty() || path.front() != '/' || LinkStatusOfPath(path.c_str(), status) != 0)
    {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The absolute path in the environment variable `name`; empty when there is none.
std::string AbsolutePath(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The user's folder in a folder that others may write to as well: "fenmoor-<user id>".
std::string UserFolderName()
{
    return "fenmoor-" + std::to_string(::getuid());
}

// The user's folder in the user's state folder ($XDG_STATE_HOME, else $HOME/.local/state),
// where no other user can make anything; empty when neither variable holds an absolute path.
std::string StateFolder()
{
    const std::string state = AbsolutePath("XDG_STATE_HOME");
    if (!state.empty())
    {
        return state + "/" + UserFolderName();
    }
    const std::string home = AbsolutePath("HOME");
    return home.empty() ? home : home + "/.local/state/" + UserFolderName();
}

} // namespace

bool UserPrivateFolder(std::string& folder)
{
    const std::string runtime = AbsolutePath("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(runtime))
    {
        folder = runtime;
        return true;
    }
    // Once the folder in the state folder exists, it stays the one: every process of the user
    // keeps finding the same folder, also after another user gave up the name it had taken in
    // the temporary folder.
    const std::string state = StateFolder();
    if (IsPrivateFolder(state))
    {
        folder = state;
        return true;
    }
    const std::string temporary = AbsolutePath("TMPDIR");
    folder = (temporary.empty() ? std::string("/tmp") : temporary) + "/" + UserFolderName();
    RetryOnInterrupt([&] { return ::mkdir(folder.c_str(), 0700); });
    if (IsPrivateFolder(folder))
    {
        return true;
    }
    // Anyone may make a folder in the temporary folder, also under this user's folder name.
    folder = state;
    return !state.empty() && CreateFolderPath(WidePath(state)) != FolderCreation::Failed &&
           IsPrivateFolder(state);
}

bool IsPlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." &&
           name.find(L'/') == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

} // namespace Platform
