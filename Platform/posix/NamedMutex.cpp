/*
 * Builds a cross-process mutex from an exclusive flock on a lock file in the user's private
 * folder. The lock lasts while the State's descriptor stays open, so destroying the NamedMutex
 * releases it.
 */
#include "Platform/NamedMutex.h"

#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileStatus.h"
#include "Platform/posix/PrivateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{

struct NamedMutex::State
{
    // Held locked; closing it lets the mutex go.
    FileDescriptor file;
};

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name, Outcome& outcome)
{
    outcome = Outcome::Failed;
    std::string folder;
    if (!IsPlainName(name) || !UserPrivateFolder(folder))
    {
        return nullptr;
    }
    const std::string path = folder + "/" + NativePath(name) + ".lock";
    FileDescriptor file(RetryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    struct stat status;
    // The file must be a regular file owned by this user; O_NOFOLLOW already refuses a link at the
    // final name.
    if (!file.IsOpen() || StatusOf(file.Get(), status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::getuid())
    {
        return nullptr;
    }
    // Does not block: when another process holds the lock, the outcome is AlreadyExists, while any
    // other failure stays Failed.
    if (RetryOnInterrupt([&] { return ::flock(file.Get(), LOCK_EX | LOCK_NB); }) != 0)
    {
        if (errno == EWOULDBLOCK)
        {
            outcome = Outcome::AlreadyExists;
        }
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->file = std::move(file);
    outcome = Outcome::Created;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(state)));
}

NamedMutex::NamedMutex(std::unique_ptr<State> state) : m_state(std::move(state))
{
}

NamedMutex::~NamedMutex() = default;

} // namespace Platform
