#pragma once

#include "Platform/posix/FileDescriptor.h"

#include <memory>
#include <string>

#include <sys/un.h>

namespace Platform
{

// The user's private folder (PrivateFolder.h) as the home of the socket that stands for a
// named event, held open so that the socket can be reached through the folder's descriptor.
// Internal to the platform layer.
class EventFolder
{
public:
    // The folder of the event `name`. Null when the name is not plain or when there is no
    // private folder.
    static std::unique_ptr<EventFolder> Open(const std::wstring& name);

    int Descriptor() const { return m_folder.Get(); }
    const std::string& Path() const { return m_path; }
    // The file name of the event's socket: "<name>.event".
    const std::string& SocketName() const { return m_socketName; }

    // The socket address of the file `fileName` in the folder: its path when that fits into a
    // socket address, else the same file reached through the folder's descriptor
    // ("/proc/self/fd/<descriptor>/<fileName>"), which stays short however long the folder's
    // path is. False when not even that fits.
    bool Address(const std::string& fileName, sockaddr_un& address) const;

private:
    EventFolder(std::string path, FileDescriptor folder, std::string socketName);

    std::string m_path;
    FileDescriptor m_folder;
    std::string m_socketName;
};

} // namespace Platform
