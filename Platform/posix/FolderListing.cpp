/*
 * Lists a folder's entries one at a time through readdir. The constructor opens the folder and
 * records its device and inode, and LeadsBack compares these with the chain of enclosing listings
 * to find a link back up a walked tree. Next resolves an entry that the listing marks as a link or
 * as unknown through a status call on its name. Next returns false both at the end and on a failed
 * read, and Failed tells these apart.
 */
#include "Platform/FolderListing.h"

#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileStatus.h"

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
    // Only the types the listing names directly; a link or an unknown type is settled in Next.
    return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

struct FolderCloser
{
    void operator()(DIR* folder) const { ::closedir(folder); }
};

} // namespace

struct FolderListing::State
{
    std::unique_ptr<DIR, FolderCloser> folder; // null when the folder could not be opened
    // Device and inode stay 0 when the status call fails.
    dev_t device = 0;
    ino_t inode = 0;
    bool failed = false; // a read of the listing failed before its end
};

FolderListing::FolderListing(const std::wstring& folder, const FolderListing* enclosing)
    : m_state(std::make_unique<State>()), m_enclosing(enclosing)
{
    const std::string path = NativePath(folder);
    m_state->folder.reset(RetryNullOnInterrupt([&] { return ::opendir(path.c_str()); }));
    struct stat status;
    if (IsOpen() && StatusOf(::dirfd(m_state->folder.get()), status) == 0)
    {
        m_state->device = status.st_dev;
        m_state->inode = status.st_ino;
    }
}

FolderListing::~FolderListing() = default;

bool FolderListing::IsOpen() const
{
    return m_state->folder != nullptr;
}

bool FolderListing::Failed() const
{
    return m_state->failed;
}

// The enclosing listings must outlive this one, as each is reached through its stored pointer.
bool FolderListing::LeadsBack() const
{
    for (const FolderListing* outer = m_enclosing; outer != nullptr; outer = outer->m_enclosing)
    {
        if (outer->m_state->device == m_state->device && outer->m_state->inode == m_state->inode)
        {
            return true;
        }
    }
    return false;
}

bool FolderListing::Next(Entry& entry)
{
    DIR* folder = m_state->folder.get();
    if (folder == nullptr)
    {
        return false;
    }
    const dirent* found = RetryNullOnInterrupt([&] { return ::readdir(folder); });
    if (found == nullptr)
    {
        // A non-zero errno marks a failed read rather than the end of the listing.
        m_state->failed = errno != 0;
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
        if (StatusAt(::dirfd(folder), found->d_name, status, 0) == 0)
        {
            entry.isFolder = S_ISDIR(status.st_mode);
            // Anything that is neither a folder nor a regular file counts as special.
            entry.isSpecial = !entry.isFolder && !S_ISREG(status.st_mode);
        }
        else
        {
            // Only a link whose target is missing or loops is dangling; another error, such as
            // EACCES, keeps the listing's own type.
            const bool leadsNowhere = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
            entry.dangling =
                leadsNowhere &&
                StatusAt(::dirfd(folder), found->d_name, status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode);
        }
    }
    return true;
}

} // namespace Platform
