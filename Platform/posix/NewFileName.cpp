#include "Platform/posix/NewFileName.h"

#include "Platform/FileReplacement.h"
#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/random.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// The hexadecimal digits of the random part of a new file's name, and of a long name's digest.
constexpr std::size_t kHexDigits = 16;

// The digits of a number in hexadecimal, as many as the number has bytes times two.
std::string Hex(std::uint64_t value)
{
    char text[kHexDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The beginning of the names of the new files of the file `name` in `folder`, when `tail` more
// bytes follow it: the name itself where the whole fits the folder's limit. Where it would not,
// as much of the name as fits, cut between characters, with a digest of the whole name, so that
// two files whose long names begin alike still have new files of their own.
std::string NameBase(int folder, const std::string& name, std::size_t tail)
{
    // Without a limit, -1 leaves errno as it was.
    const long limit = RetryOnInterrupt(
        [&]
        {
            errno = 0;
            return ::fpathconf(folder, _PC_NAME_MAX);
        });
    const std::size_t longest = static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX);
    // "~" and the digest's digits.
    constexpr std::size_t kDigestSize = 1 + kHexDigits;
    if (name.size() + tail <= longest || longest < tail + kDigestSize)
    {
        return name;
    }
    // FNV-1a: it need not be secret, only tell long names with the same beginning apart.
    std::uint64_t digest = 0xcbf29ce484222325;
    for (const char byte : name)
    {
        digest = (digest ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    }
    std::size_t kept = longest - tail - kDigestSize;
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
    {
        --kept;
    }
    return name.substr(0, kept) + "~" + Hex(digest);
}

// A number that no other writer of the moment picks for its new file's name.
std::uint64_t RandomNumber()
{
    std::uint64_t value = 0;
    if (RetryOnInterrupt([&] { return ::getrandom(&value, sizeof value, GRND_NONBLOCK); }) ==
        sizeof value)
    {
        return value;
    }
    // Without the kernel's random numbers: the process and a count of its own draws.
    static std::atomic<std::uint64_t> draws{0};
    return (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++draws;
}

} // namespace

NewFileNames::NewFileNames(int folder, const std::string& name)
    : m_suffix(NativePath(FileReplacement::kNewFileSuffix))
{
    m_base = NameBase(folder, name, 1 + kHexDigits + m_suffix.size());
    m_fixed = NameBase(folder, name, m_suffix.size()) + m_suffix;
}

std::string NewFileNames::Draw() const
{
    return m_base + "." + Hex(RandomNumber()) + m_suffix;
}

bool NewFileNames::IsNewFileName(const std::string& entry) const
{
    if (entry == m_fixed)
    {
        return true;
    }
    const std::size_t digits = m_base.size() + 1;
    return entry.size() == digits + kHexDigits + m_suffix.size() &&
           entry.compare(0, m_base.size(), m_base) == 0 && entry[m_base.size()] == '.' &&
           entry.compare(digits + kHexDigits, m_suffix.size(), m_suffix) == 0 &&
           std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(digits),
                       entry.begin() + static_cast<std::ptrdiff_t>(digits + kHexDigits),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace Platform
