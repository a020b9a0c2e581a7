#include "Platform/posix/PrivateFolder.h"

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
    if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &status) != 0)
    {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

bool UserPrivateFolder(std::string& folder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && IsPrivateFolder(runtime))
    {
        folder = runtime;
        return true;
    }
    const char* temporary = std::getenv("TMPDIR");
    const std::string base =
        temporary != nullptr && temporary[0] == '/' ? std::string(temporary) : "/tmp";
    folder = base + "/fenmoor-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return IsPrivateFolder(folder);
}

bool IsPlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." &&
           name.find(L'/') == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

} // namespace Platform
