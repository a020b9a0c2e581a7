#include "Platform/FileSystem.h"

#include "Platform/CFileException.h"
#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"
#include "Platform/posix/LinkRule.h"
#include "Platform/posix/RenameWithoutReplacing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Opens the file that `path` leads to for appending, creating it where nothing has the name.
// The file is found as a save finds its file (LinkRule.h), so that a link that another user put
// at the name in a folder they may write never takes the text elsewhere; the name is then
// opened in the folder held since, without following a link, so that a link put there
// meanwhile is refused too. None where the path is refused or the open fails.
FileDescriptor OpenToAppend(const std::string& path)
{
    try
    {
        const FinalName found = FindFinalName(path);
        return FileDescriptor(RetryOnInterrupt(
            [&]
            {
                return ::openat(found.folder.Get(), found.name.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            }));
    }
    catch (const CFileException&)
    {
        return FileDescriptor();
    }
}

} // namespace

bool ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    const FileDescriptor file(RetryOnInterrupt(
        [&] {
            return ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
    struct stat status;
    if (!file.IsOpen() || StatusOf(file.Get(), status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[64 * 1024];
    for (;;)
    {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::read(file.Get(), buffer, sizeof buffer); });
        if (got < 0)
        {
            return false;
        }
        if (got == 0)
        {
            bytes = std::move(content);
            return true;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool AppendUtf8Text(const std::wstring& path, const std::wstring& text, std::int64_t& fileSize)
{
    const FileDescriptor file = OpenToAppend(NativePath(path));
    if (!file.IsOpen())
    {
        return false;
    }
    struct stat status;
    if (StatusOf(file.Get(), status) != 0)
    {
        return false;
    }
    std::string bytes;
    if (status.st_size == 0)
    {
        bytes = kByteOrderMark;
    }
    AppendUtf8(bytes, text, /*crlf=*/true);
    // A write that fails part-way may still have added to the file: the size is taken anyway.
    WriteAll(file.Get(), bytes.data(), bytes.size());
    const off_t end = RetryOnInterrupt([&] { return ::lseek(file.Get(), 0, SEEK_END); });
    if (end < 0)
    {
        return false;
    }
    fileSize = static_cast<std::int64_t>(end);
    return true;
}

bool RenameFile(const std::wstring& from, const std::wstring& to)
{
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    if (RenameWithoutReplacing(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str()))
    {
        return true;
    }
    // Neither a rename that never replaces nor a link is to be had (a sandbox that refuses
    // both): a plain rename where nothing has the name, which holds for the files of the one
    // process that owns them, the log's copies say.
    struct stat status;
    if (!NotAvailableHere(errno) || LinkStatusOfPath(target.c_str(), status) == 0 ||
        errno != ENOENT)
    {
        return false;
    }
    return RetryOnInterrupt([&] { return ::rename(source.c_str(), target.c_str()); }) == 0;
}

bool RemoveFile(const std::wstring& path)
{
    const std::string native = NativePath(path);
    return RetryOnInterrupt([&] { return ::unlink(native.c_str()); }) == 0;
}

bool PathExists(const std::wstring& path)
{
    const std::string native = NativePath(path);
    return RetryOnInterrupt([&] { return ::access(native.c_str(), F_OK); }) == 0;
}

} // namespace Platform
