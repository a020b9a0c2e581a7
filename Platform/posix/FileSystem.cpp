#include "Platform/FileSystem.h"

#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/RenameWithoutReplacing.h"

#include <fcntl.h>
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
    return RenameWithoutReplacing(AT_FDCWD, NativePath(from).c_str(), AT_FDCWD,
                                  NativePath(to).c_str());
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
