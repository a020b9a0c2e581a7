/*
 * Maps the name of a named event to the user's private folder and its socket file. Open checks the
 * name, finds the folder, opens it as a descriptor and keeps its path, that descriptor and the
 * socket name "<name>.event" together. Address then builds a socket address for a file in that
 * folder, with the folder's descriptor as a short way in when the full path is too long.
 */
#include "Platform/posix/EventFolder.h"

#include "Platform/Text.h"
#include "Platform/posix/PrivateFolder.h"

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>

namespace Platform
{

std::unique_ptr<EventFolder> EventFolder::Open(const std::wstring& name)
{
    std::string path;
    if (!IsPlainName(name) || !UserPrivateFolder(path))
    {
        return nullptr;
    }
    // O_PATH gives a descriptor that only names the folder, so no read access to the folder is
    // needed; the /proc fallback in Address reaches files through it.
    FileDescriptor folder(
        RetryOnInterrupt([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.IsOpen())
    {
        return nullptr;
    }
    return std::unique_ptr<EventFolder>(
        new EventFolder(std::move(path), std::move(folder), NativePath(name) + ".event"));
}

EventFolder::EventFolder(std::string path, FileDescriptor folder, std::string socketName)
    : m_path(std::move(path)), m_folder(std::move(folder)), m_socketName(std::move(socketName))
{
}

bool EventFolder::Address(const std::string& fileName, sockaddr_un& address) const
{
    std::string path = m_path + "/" + fileName;
    // The >= leaves room for the terminating null: a path exactly as long as sun_path already
    // takes the /proc route.
    if (path.size() >= sizeof address.sun_path)
    {
        path = "/proc/self/fd/" + std::to_string(m_folder.Get()) + "/" + fileName;
    }
    // Zeroed first, so the bytes after the copied path are nulls.
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
    {
        return false;
    }
    // Copies the terminating null too; path.size() + 1 fits, as the check above proved path.size()
    // < sizeof sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace Platform
