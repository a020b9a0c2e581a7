#include "Platform/posix/OwnershipRule.h"

#include "Platform/posix/FileDescriptor.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <vector>

#include <fcntl.h>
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

// An entry of an access control list. The kernel keeps a list as a version number of 4 bytes
// and entries of 8: a tag of 2 bytes, the permissions (2), the id (4), all little-endian.
struct Entry
{
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

constexpr std::size_t kListHeader = 4;
constexpr std::size_t kEntrySize = 8;
// The tags: the owner, a named user, the file's group, a named group, the mask that bounds the
// three before it, everyone else.
constexpr std::uint16_t kOwnerEntry = 0x01;
constexpr std::uint16_t kNamedUser = 0x02;
constexpr std::uint16_t kGroupEntry = 0x04;
constexpr std::uint16_t kNamedGroup = 0x08;
constexpr std::uint16_t kMaskEntry = 0x10;
constexpr std::uint16_t kOthersEntry = 0x20;
// The permissions of an entry: read, write and execute, as in the permission bits.
constexpr std::uint16_t kAll = 07;

std::vector<Entry> EntriesOf(const std::string& list)
{
    std::vector<Entry> entries;
    for (std::size_t at = kListHeader; at + kEntrySize <= list.size(); at += kEntrySize)
    {
        const auto byte = [&](std::size_t offset)
        {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(list[at + offset]));
        };
        entries.push_back({static_cast<std::uint16_t>(byte(0) | byte(1) << 8),
                           static_cast<std::uint16_t>(byte(2) | byte(3) << 8),
                           byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24});
    }
    return entries;
}

// The list with the version number of `list` and `entries`.
std::string ListOf(const std::string& list, const std::vector<Entry>& entries)
{
    std::string bytes = list.substr(0, kListHeader);
    for (const Entry& entry : entries)
    {
        for (const std::uint32_t value :
             {std::uint32_t{entry.tag}, std::uint32_t{entry.permissions}})
        {
            bytes += static_cast<char>(value & 0xFF);
            bytes += static_cast<char>(value >> 8 & 0xFF);
        }
        for (int shift = 0; shift < 32; shift += 8)
        {
            bytes += static_cast<char>(entry.id >> shift & 0xFF);
        }
    }
    return bytes;
}

// The text of the small file at `path` (a file of /proc); empty where it cannot be read.
std::string TextOf(const char* path)
{
    const FileDescriptor file(RetryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while (file.IsOpen() &&
           (got = RetryOnInterrupt([&] { return ::read(file.Get(), buffer, sizeof buffer); })) > 0)
    {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return got == 0 ? text : std::string();
}

// The first number in the file at `path`, or `fallback` where there is none.
unsigned long long NumberIn(const char* path, unsigned long long fallback)
{
    std::istringstream text(TextOf(path));
    unsigned long long number = fallback;
    text >> number;
    return text ? number : fallback;
}

// The permission bits that a new file made with `mode` gets: `mode` less the process's umask
// (077 where it cannot be read).
mode_t NewFileBits(mode_t mode)
{
    // The process's umask, as the kernel shows it in its status: "Umask:", a tab and octal
    // digits.
    const std::string status = TextOf("/proc/self/status");
    constexpr char kLabel[] = "\nUmask:";
    const auto at = status.find(kLabel);
    std::istringstream digits(at == std::string::npos ? std::string()
                                                      : status.substr(at + sizeof kLabel - 1));
    unsigned mask = 077;
    digits >> std::oct >> mask;
    return mode & ~static_cast<mode_t>(digits ? mask : 077) & 0777;
}

} // namespace

bool MayReceiveSave(const struct stat& folder, const struct stat& file, mode_t newFileMode)
{
    if (!OthersMayWrite(folder) || file.st_uid == ::geteuid())
    {
        return true;
    }
    const mode_t mode = file.st_mode & 07777;
    return (folder.st_mode & S_ISVTX) != 0 && (file.st_uid == folder.st_uid || file.st_uid == 0) &&
           BitsForSharedFolder(folder, mode, newFileMode) == mode;
}

mode_t BitsForSharedFolder(const struct stat& folder, mode_t mode, mode_t newFileMode)
{
    return OthersMayWrite(folder) ? mode & (NewFileBits(newFileMode) | S_ISUID | S_ISGID | S_ISVTX)
                                  : mode;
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
    std::istringstream map(TextOf(group ? "/proc/self/gid_map" : "/proc/self/uid_map"));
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

bool NamesUnmapped(const std::string& list)
{
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    for (const Entry& entry : EntriesOf(list))
    {
        // The kernel may show an id that the namespace does not map as the overflow id or as
        // -1, which names no id at all.
        if ((entry.tag == kNamedUser || entry.tag == kNamedGroup) &&
            (entry.id == kNoId || ShowsUnmapped(entry.id, entry.tag == kNamedGroup)))
        {
            return true;
        }
    }
    return false;
}

NarrowedAccess NarrowForAnotherGroup(mode_t mode, const std::string& list)
{
    if (list.empty())
    {
        return {BitsForAnotherGroup(mode), list};
    }
    std::vector<Entry> entries = EntriesOf(list);
    std::uint16_t owner = 0;
    std::uint16_t group = 0;
    std::uint16_t others = 0;
    std::uint16_t mask = kAll;
    bool masked = false;
    // What every named group gives its members.
    std::uint16_t everyNamedGroup = kAll;
    for (const Entry& entry : entries)
    {
        switch (entry.tag)
        {
        case kOwnerEntry:
            owner = entry.permissions & kAll;
            break;
        case kGroupEntry:
            group = entry.permissions & kAll;
            break;
        case kOthersEntry:
            others = entry.permissions & kAll;
            break;
        case kMaskEntry:
            mask = entry.permissions & kAll;
            masked = true;
            break;
        case kNamedGroup:
            everyNamedGroup &= entry.permissions;
            break;
        default:
            break;
        }
    }
    // The members of the new group get what the old group, everyone else and every named group
    // gave, bounded by the mask as before; everyone else gets what the old group (bounded by the
    // mask) and everyone else gave. The mask and the named entries stay as they were.
    const std::uint16_t newGroup = group & others & everyNamedGroup;
    const std::uint16_t newOthers = group & mask & others;
    for (Entry& entry : entries)
    {
        if (entry.tag == kGroupEntry)
        {
            entry.permissions = newGroup;
        }
        else if (entry.tag == kOthersEntry)
        {
            entry.permissions = newOthers;
        }
    }
    // The permission bits say what the list says: the owner's entry, the mask (or the group's
    // entry, where there is no mask) and everyone else's entry.
    const mode_t bits =
        static_cast<mode_t>(owner << 6 | (masked ? mask : newGroup) << 3 | newOthers);
    return {(mode & (S_ISUID | S_ISVTX)) | bits, ListOf(list, entries)};
}

NarrowedAccess NarrowForSharedFolder(const struct stat& folder, const NarrowedAccess& access,
                                     mode_t newFileMode)
{
    const mode_t bits = BitsForSharedFolder(folder, access.mode, newFileMode);
    if (bits == access.mode || access.list.empty())
    {
        return {bits, access.list};
    }
    std::vector<Entry> entries = EntriesOf(access.list);
    const bool masked = std::any_of(entries.begin(), entries.end(),
                                    [](const Entry& entry) { return entry.tag == kMaskEntry; });
    for (Entry& entry : entries)
    {
        if (entry.tag == kOwnerEntry)
        {
            entry.permissions &= static_cast<std::uint16_t>(bits >> 6 & kAll);
        }
        else if (entry.tag == (masked ? kMaskEntry : kGroupEntry))
        {
            entry.permissions &= static_cast<std::uint16_t>(bits >> 3 & kAll);
        }
        else if (entry.tag == kOthersEntry)
        {
            entry.permissions &= static_cast<std::uint16_t>(bits & kAll);
        }
    }
    return {bits, ListOf(access.list, entries)};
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
