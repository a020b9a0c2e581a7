#include "Platform/FileSystem.h"

#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

bool AppendUtf8Text(const std::wstring& path, const std::wstring& text, std::int64_t& fileSize)
{
    FileDescriptor file(
        ::open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file.IsOpen())
    {
        return false;
    }
    struct stat status;
    if (::fstat(file.Get(), &status) != 0)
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
    const off_t end = ::lseek(file.Get(), 0, SEEK_END);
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
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    {
        return true;
    }
    // EINVAL: the file system cannot rename without replacing; ENOSYS: the call is missing;
    // EPERM: a sandbox filters it out. A hard link refuses an existing name just the same.
    if ((errno != EINVAL && errno != ENOSYS && errno != EPERM) ||
        ::link(source.c_str(), target.c_str()) != 0)
    {
        return false;
    }
    if (::unlink(source.c_str()) == 0)
    {
        return true;
    }
    ::unlink(target.c_str());
    return false;
}

bool RemoveFile(const std::wstring& path)
{
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool PathExists(const std::wstring& path)
{
    return ::access(NativePath(path).c_str(), F_OK) == 0;
}

} // namespace Platform
