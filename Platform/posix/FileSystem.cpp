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

bool ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    const FileDescriptor file(RetryOnInterrupt(
        [&] {
            return ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
    struct stat status;
    if (!file.IsOpen() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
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
