#include "Platform/NamedMutex.h"

#include "Platform/Text.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// A folder of this user that no other user can enter, so that no one else can plant, open or
// lock a file in it.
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

bool LockFolder(std::string& folder)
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

} // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name, Outcome& outcome)
{
    outcome = Outcome::Failed;
    std::string folder;
    if (!IsPlainName(name) || !LockFolder(folder))
    {
        return nullptr;
    }
    const std::string path = folder + "/" + NativePath(name) + ".lock";
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
    {
        return nullptr;
    }
    struct stat status;
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid())
    {
        ::close(file);
        return nullptr;
    }
    int locked = -1;
    do
    {
        locked = ::flock(file, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        if (errno == EWOULDBLOCK)
        {
            outcome = Outcome::AlreadyExists;
        }
        ::close(file);
        return nullptr;
    }
    outcome = Outcome::Created;
    return std::unique_ptr<NamedMutex>(new NamedMutex(file));
}

NamedMutex::NamedMutex(int file) : m_file(file)
{
}

NamedMutex::~NamedMutex()
{
    ::close(m_file);
}

} // namespace Platform
