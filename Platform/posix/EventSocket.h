#pragma once

#include <string>

#include <sys/un.h>

namespace Platform
{

// The address of the socket that stands for the named event `name`: "<name>.event" in the
// user's private folder (PrivateFolder.h). False when the name is not plain, when there is no
// private folder, or when the path does not fit into a socket address. Internal to the platform
// layer.
bool EventSocketAddress(const std::wstring& name, sockaddr_un& address);

} // namespace Platform
