#include "Platform/NamedMutex.h"

#include "Platform/Text.h"
#include "Platform/posix/PrivateFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name, Outcome& outcome)
{
    outcome = Outcome::Failed;
    std::string folder;
    if (!IsPlainName(name) || !UserPrivateFolder(folder))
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
