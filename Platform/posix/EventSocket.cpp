/*
 * Builds a named event's socket address from the private folder's full path, with no shorter route
 * through a descriptor, so a folder with a long path fails here.
 */
#include "Platform/posix/EventSocket.h"

#include "Platform/Text.h"
#include "Platform/posix/PrivateFolder.h"

#include <cstring>

#include <sys/socket.h>

namespace Platform
{

bool EventSocketAddress(const std::wstring& name, sockaddr_un& address)
{
    std::string folder;
    if (!IsPlainName(name) || !UserPrivateFolder(folder))
    {
        return false;
    }
    const std::string path = folder + "/" + NativePath(name) + ".event";
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path itself leaves no room for the null.
    if (path.size() >= sizeof address.sun_path)
    {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace Platform
