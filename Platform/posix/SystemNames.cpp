/*
 * Asks the system for the host name and for the name of the effective user, each as wide text, and
 * gives empty text when the call fails.
 */
#include "Platform/SystemNames.h"

#include "Platform/Text.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Platform
{

std::wstring ComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zeroed array keeps its last byte zero, so the name always
    // ends there even when cut short.
    if (::gethostname(name, sizeof name - 1) != 0)
    {
        return std::wstring();
    }
    return Utf8ToWide(name);
}

std::wstring UserName()
{
    // The entry's strings live in the buffer; grow it while the entry does not fit.
    constexpr std::size_t kLargestBuffer = 1 << 20;
    std::vector<char> buffer(1024);
    passwd entry{};
    passwd* found = nullptr;
    int result = 0;
    for (;;)
    {
        result = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (result != ERANGE || buffer.size() >= kLargestBuffer)
        {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (result != 0 || found == nullptr)
    {
        return std::wstring();
    }
    return Utf8ToWide(found->pw_name);
}

} // namespace Platform
