#include "Platform/FolderListing.h"

#include "Platform/Text.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Platform
{

FolderListing::FolderListing(const std::wstring& folder)
    : m_folder(::opendir(NativePath(folder).c_str()))
{
}

FolderListing::~FolderListing()
{
    if (m_folder != nullptr)
    {
        ::closedir(static_cast<DIR*>(m_folder));
    }
}

bool FolderListing::Next(Entry& entry)
{
    if (m_folder == nullptr)
    {
        return false;
    }
    DIR* folder = static_cast<DIR*>(m_folder);
    errno = 0;
    const dirent* found = ::readdir(folder);
    if (found == nullptr)
    {
        return false;
    }
    bool isFolder = found->d_type == DT_DIR;
    if (found->d_type == DT_UNKNOWN)
    {
        // Some file systems do not say in the listing: ask for the entry itself.
        struct stat status;
        isFolder = ::fstatat(::dirfd(folder), found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(status.st_mode);
    }
    entry.name = WidePath(found->d_name);
    entry.isFolder = isFolder;
    return true;
}

} // namespace Platform
