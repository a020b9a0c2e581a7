#include "Platform/Folders.h"

#include "Platform/FileReplacement.h"
#include "Platform/FolderListing.h"
#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileStatus.h"

#include <cerrno>
#include <string_view>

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
    return StatusOfPath(path.c_str(), status) == 0 && S_ISDIR(status.st_mode);
}

// Copies the rest of the file `from` into `to`.
bool CopyBytes(int from, CFile& to)
{
    char buffer[1 << 16];
    try
    {
        for (;;)
        {
            const ssize_t read =
                RetryOnInterrupt([&] { return ::read(from, buffer, sizeof buffer); });
            if (read <= 0)
            {
                return read == 0;
            }
            to.Write(buffer, static_cast<std::uint32_t>(read));
        }
    }
    catch (const CFileException&)
    {
        return false;
    }
}

// Opens a regular file (or what a link names) for reading; none for anything else. The open
// does not wait: a pipe put in the file's place would otherwise hold the copy until a writer
// came.
FileDescriptor OpenSourceFile(const std::string& path, mode_t& mode)
{
    FileDescriptor file(
        RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    struct stat status;
    if (!file.IsOpen() || StatusOf(file.Get(), status) != 0 || !S_ISREG(status.st_mode))
    {
        return FileDescriptor();
    }
    mode = status.st_mode & 0777;
    return file;
}

// Copies the file `source` (what a link names) into a new file beside `target`, which then
// takes the target's name: a file under that name is always whole, and a copy that fails part
// way leaves nothing behind. With `exclusive` the new file takes the name only while no file
// has it; otherwise it replaces a file of that name. A new target gets the source's permission
// bits with read and write for the user added, since the copy is the user's own data that later
// starts bring up to date (a read-only source would otherwise lock them out of it); a replaced
// one keeps its own.
bool CopyFile(const std::wstring& source, const std::wstring& target, bool exclusive)
{
    mode_t mode = 0;
    const FileDescriptor from = OpenSourceFile(NativePath(source), mode);
    if (!from.IsOpen())
    {
        return false;
    }
    FileReplacement replacement(target);
    if (!replacement.Open(mode | S_IRUSR | S_IWUSR) || !CopyBytes(from.Get(), replacement.File()))
    {
        return false;
    }
    return exclusive ? replacement.CommitAsNew() == FileReplacement::Placement::placed
                     : replacement.Commit();
}

// The new file that a FileReplacement writes beside the file it replaces; its name ends with
// the suffix also where it had to be shortened. One that a walk finds was left by a writer that
// was cut off (a tool interrupted, a power cut): never data of the folder, and often private to
// whoever wrote it, so that another user could not even read it to copy it.
bool IsLeftNewFile(const std::wstring& name)
{
    const std::wstring_view suffix = FileReplacement::kNewFileSuffix;
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// WalkFolderTree for a folder reached from the listing `enclosing` (null at the top).
bool WalkTree(const std::wstring& source, const std::wstring& target, bool skipDotNames,
              const FolderTreeVisit& visitFile, const FolderListing* enclosing)
{
    FolderListing listing(source, enclosing);
    if (!listing.IsOpen())
    {
        return false;
    }
    // A link back up the tree: the folder is being walked already.
    if (listing.LeadsBack())
    {
        return true;
    }
    if (CreateFolderPath(target) == FolderCreation::Failed)
    {
        return false;
    }
    // A link that leads into the target tree itself counts as a link back up the tree too.
    const FolderListing written(target, &listing);
    FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        const bool skipped = entry.name.empty() || entry.name == L"." || entry.name == L".." ||
                             (skipDotNames && entry.name.front() == L'.');
        if (skipped || entry.dangling || entry.isSpecial ||
            (!entry.isFolder && IsLeftNewFile(entry.name)))
        {
            continue;
        }
        const std::wstring from = source + L"/" + entry.name;
        const std::wstring to = target + L"/" + entry.name;
        const bool walked = entry.isFolder ? WalkTree(from, to, skipDotNames, visitFile, &written)
                                           : visitFile(entry.name, from, to);
        if (!walked)
        {
            return false;
        }
    }
    // A listing that fails part-way has not given every entry: the walk is not whole.
    return !listing.Failed();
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
    if (StatusOfPath(folder.c_str(), status) == 0)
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
        const std::string above = folder.substr(0, slash);
        RetryOnInterrupt([&] { return ::mkdir(above.c_str(), kPrivateFolderMode); });
    }
    if (RetryOnInterrupt([&] { return ::mkdir(folder.c_str(), kPrivateFolderMode); }) == 0)
    {
        return FolderCreation::CreatedNow;
    }
    // Another process may have made it in the meantime.
    return errno == EEXIST && IsFolder(folder) ? FolderCreation::ExistedAlready
                                               : FolderCreation::Failed;
}

bool WalkFolderTree(const std::wstring& source, const std::wstring& target, bool skipDotNames,
                    const FolderTreeVisit& visitFile)
{
    return WalkTree(source, target, skipDotNames, visitFile, nullptr);
}

bool CopyFolderContents(const std::wstring& source, const std::wstring& target)
{
    return WalkFolderTree(source, target, /*skipDotNames=*/false,
                          [](const std::wstring&, const std::wstring& from, const std::wstring& to)
                          { return CopyFile(from, to, /*exclusive=*/false); });
}

bool FileIsMissing(const std::wstring& path)
{
    const std::string file = NativePath(path);
    struct stat status;
    if (LinkStatusOfPath(file.c_str(), status) == 0 || errno != ENOENT)
    {
        return false;
    }
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : file.substr(0, slash);
    return IsFolder(folder);
}

bool FileIsEmpty(const std::wstring& path)
{
    struct stat status;
    return StatusOfPath(NativePath(path).c_str(), status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size == 0;
}

bool CopyFileIfMissing(const std::wstring& source, const std::wstring& target)
{
    return CopyFile(source, target, /*exclusive=*/true);
}

bool ChangeCurrentDirectory(const std::wstring& path)
{
    const std::string folder = NativePath(path);
    return RetryOnInterrupt([&] { return ::chdir(folder.c_str()); }) == 0;
}

} // namespace Platform
