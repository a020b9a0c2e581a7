#include "Platform/posix/OwnershipRule.h"

#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"

#include <cerrno>
#include <cstdint>
#include <fstream>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// Where the kernel keeps a file's access control list, when it has more entries than its
// permission bits say.
constexpr char kAccessList[] = "system.posix_acl_access";

// The first number in the file at `path`, or `fallback` where there is none.
unsigned long long NumberIn(const char* path, unsigned long long fallback)
{
    std::ifstream file(path);
    unsigned long long number = fallback;
    file >> number;
    return file ? number : fallback;
}

} // namespace

bool MayReceiveSave(const struct stat& folder, const struct stat& file)
{
    return !OthersMayWrite(folder) || file.st_uid == ::geteuid() || file.st_uid == folder.st_uid ||
           file.st_uid == 0;
}

mode_t BitsForAnotherGroup(mode_t mode)
{
    const mode_t both = (mode >> 3) & mode & S_IRWXO;
    return (mode & ~(S_ISGID | S_IRWXG | S_IRWXO)) | (both << 3) | both;
}

bool ShowsUnmapped(unsigned id, bool group)
{
    if (id !=
        NumberIn(group ? "/proc/sys/kernel/overflowgid" : "/proc/sys/kernel/overflowuid", 65534))
    {
        return false;
    }
    std::ifstream map(group ? "/proc/self/gid_map" : "/proc/self/uid_map");
    unsigned long long inside = 0;
    unsigned long long outside = 0;
    unsigned long long count = 0;
    const bool identity = static_cast<bool>(map >> inside >> outside >> count) && inside == 0 &&
                          outside == 0 && count == 4294967295ULL && !(map >> inside);
    return !identity;
}

std::string AccessListOf(int handle)
{
    std::string list;
    for (;;)
    {
        const ssize_t size =
            RetryOnInterrupt([&] { return ::fgetxattr(handle, kAccessList, nullptr, 0); });
        if (size <= 0)
        {
            if (size < 0 && errno != ENODATA && errno != ENOTSUP)
            {
                FailFromErrno();
            }
            return std::string();
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = RetryOnInterrupt(
            [&] { return ::fgetxattr(handle, kAccessList, list.data(), list.size()); });
        if (got >= 0)
        {
            list.resize(static_cast<std::size_t>(got));
            return list;
        }
        // Grown meanwhile: asked again.
        if (errno != ERANGE)
        {
            FailFromErrno();
        }
    }
}

// The list is a version number of 4 bytes and entries of 8: a tag of 2 bytes, the permissions
// (2), the id (4), all little-endian.
bool NamesUnmapped(const std::string& list)
{
    constexpr std::uint16_t kNamedUser = 0x02;
    constexpr std::uint16_t kNamedGroup = 0x08;
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    for (std::size_t at = kHeader; at + kEntry <= list.size(); at += kEntry)
    {
        const auto byte = [&](std::size_t offset)
        {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(list[at + offset]));
        };
        const std::uint32_t tag = byte(0) | byte(1) << 8;
        const std::uint32_t id = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
        // The kernel may show an id that the namespace does not map as the overflow id or as
        // -1, which names no id at all.
        if ((tag == kNamedUser || tag == kNamedGroup) &&
            (id == kNoId || ShowsUnmapped(id, tag == kNamedGroup)))
        {
            return true;
        }
    }
    return false;
}

void SetAccessList(int handle, const std::string& list)
{
    const int result =
        list.empty()
            ? RetryOnInterrupt([&] { return ::fremovexattr(handle, kAccessList); })
            : RetryOnInterrupt(
                  [&] { return ::fsetxattr(handle, kAccessList, list.data(), list.size(), 0); });
    if (result != 0 && !(list.empty() && (errno == ENODATA || errno == ENOTSUP)))
    {
        FailFromErrno();
    }
}

} // namespace Platform
