#include "Platform/Folders.h"

#include "Platform/FolderListing.h"
#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

constexpr mode_t kPrivateFolderMode = 0700;

bool IsFolder(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CopyBytes(int from, int to)
{
    char buffer[1 << 16];
    for (;;)
    {
        const ssize_t read = ::read(from, buffer, sizeof buffer);
        if (read == 0)
        {
            return true;
        }
        if (read < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        if (!WriteAll(to, buffer, static_cast<std::size_t>(read)))
        {
            return false;
        }
    }
}

// Opens a regular file (or what a link names) for reading; -1 for a folder.
int OpenSourceFile(const std::string& path, mode_t& mode)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return -1;
    }
    mode = status.st_mode & 0777;
    return fd;
}

// Copies a file over `target` (created or replaced); `exclusive` refuses an existing target
// and removes a new one that could not be written whole.
bool CopyFile(const std::string& source, const std::string& target, bool exclusive)
{
    mode_t mode = 0;
    FileDescriptor from(OpenSourceFile(source, mode));
    if (from.Get() < 0)
    {
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    FileDescriptor to(::open(target.c_str(), flags, mode));
    if (to.Get() < 0)
    {
        return false;
    }
    if (CopyBytes(from.Get(), to.Get()) && to.Close())
    {
        return true;
    }
    if (exclusive)
    {
        ::unlink(target.c_str());
    }
    return false;
}

} // namespace

FolderCreation CreateFolderPath(const std::wstring& path)
{
    const std::string folder = NativePath(path);
    if (folder.empty())
    {
        return FolderCreation::Failed;
    }
    struct stat status;
    if (::stat(folder.c_str(), &status) == 0)
    {
        return S_ISDIR(status.st_mode) ? FolderCreation::ExistedAlready : FolderCreation::Failed;
    }
    if (errno != ENOENT)
    {
        return FolderCreation::Failed;
    }
    // The folders above it, from the top; one that cannot be made fails the last step below.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
    {
        ::mkdir(folder.substr(0, slash).c_str(), kPrivateFolderMode);
    }
    if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0)
    {
        return FolderCreation::CreatedNow;
    }
    // Another process may have made it in the meantime.
    return errno == EEXIST && IsFolder(folder) ? FolderCreation::ExistedAlready
                                               : FolderCreation::Failed;
}

bool CopyFolderContents(const std::wstring& source, const std::wstring& target)
{
    if (CreateFolderPath(target) == FolderCreation::Failed)
    {
        return false;
    }
    FolderListing listing(source);
    if (!listing.IsOpen())
    {
        return false;
    }
    FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        if (entry.name == L"." || entry.name == L"..")
        {
            continue;
        }
        const std::wstring from = source + L"/" + entry.name;
        const std::wstring to = target + L"/" + entry.name;
        const bool copied = entry.isFolder
                                ? CopyFolderContents(from, to)
                                : CopyFile(NativePath(from), NativePath(to), /*exclusive=*/false);
        if (!copied)
        {
            return false;
        }
    }
    return true;
}

bool FileIsMissing(const std::wstring& path)
{
    const std::string file = NativePath(path);
    struct stat status;
    if (::lstat(file.c_str(), &status) == 0 || errno != ENOENT)
    {
        return false;
    }
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : file.substr(0, slash);
    return IsFolder(folder);
}

bool CopyFileIfMissing(const std::wstring& source, const std::wstring& target)
{
    return CopyFile(NativePath(source), NativePath(target), /*exclusive=*/true);
}

bool ChangeCurrentDirectory(const std::wstring& path)
{
    return ::chdir(NativePath(path).c_str()) == 0;
}

} // namespace Platform
