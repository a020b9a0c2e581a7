#include "Platform/FolderListing.h"

#include "Platform/Text.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Platform
{
namespace
{

bool IsSpecialType(unsigned char type)
{
    return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

} // namespace

FolderListing::FolderListing(const std::wstring& folder, const FolderListing* enclosing)
    : m_folder(::opendir(NativePath(folder).c_str())), m_enclosing(enclosing)
{
    struct stat status;
    if (m_folder != nullptr && ::fstat(::dirfd(static_cast<DIR*>(m_folder)), &status) == 0)
    {
        m_device = status.st_dev;
        m_inode = status.st_ino;
    }
}

bool FolderListing::LeadsBack() const
{
    for (const FolderListing* outer = m_enclosing; outer != nullptr; outer = outer->m_enclosing)
    {
        if (outer->m_device == m_device && outer->m_inode == m_inode)
        {
            return true;
        }
    }
    return false;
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
    entry.name = WidePath(found->d_name);
    entry.isFolder = found->d_type == DT_DIR;
    entry.dangling = false;
    entry.isSpecial = IsSpecialType(found->d_type);
    if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN)
    {
        // A link counts as what it leads to; some file systems do not say in the listing at
        // all. Ask for the entry itself.
        struct stat status;
        if (::fstatat(::dirfd(folder), found->d_name, &status, 0) == 0)
        {
            entry.isFolder = S_ISDIR(status.st_mode);
            entry.isSpecial = !entry.isFolder && !S_ISREG(status.st_mode);
        }
        else
        {
            const bool leadsNowhere = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
            entry.dangling =
                leadsNowhere &&
                ::fstatat(::dirfd(folder), found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode);
        }
    }
    return true;
}

} // namespace Platform
