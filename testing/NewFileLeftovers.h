#pragma once

#include "Platform/FileReplacement.h"
#include "testing/FileBytes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Testing
{

// The new files that writers of one file, ended before their commit, left in its folder. Each
// one noted is held by a descriptor that takes no lock and cannot write, so that its inode is
// not given to another file meanwhile and a later look tells whether that very file still has
// its name.
class NewFileLeftovers
{
public:
    NewFileLeftovers(const std::filesystem::path& folder, const std::string& name)
        : m_folder(folder), m_name(name)
    {
    }
    ~NewFileLeftovers() { Forget(); }
    NewFileLeftovers(const NewFileLeftovers&) = delete;
    NewFileLeftovers& operator=(const NewFileLeftovers&) = delete;

    // Forgets the files noted before and notes the new files now in the folder. Returns the
    // entries that are neither the file, nor one of its new files, nor one of `others`.
    std::vector<std::string> Note(const std::vector<std::string>& others)
    {
        Forget();
        std::vector<std::string> strangers;
        for (const std::string& entry : NamesIn(m_folder))
        {
            if (entry == m_name || std::find(others.begin(), others.end(), entry) != others.end())
            {
                continue;
            }
            if (!IsNewFileName(entry))
            {
                strangers.push_back(entry);
                continue;
            }
            const int held = ::open((m_folder / entry).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (held >= 0)
            {
                m_noted.emplace_back(entry, held);
            }
        }
        return strangers;
    }

    // The names of the files noted before that still lead to them.
    std::vector<std::string> StillThere() const
    {
        std::vector<std::string> names;
        for (const auto& [entry, held] : m_noted)
        {
            struct stat heldStatus;
            struct stat namedStatus;
            if (::fstat(held, &heldStatus) == 0 &&
                ::lstat((m_folder / entry).c_str(), &namedStatus) == 0 &&
                heldStatus.st_dev == namedStatus.st_dev && heldStatus.st_ino == namedStatus.st_ino)
            {
                names.push_back(entry);
            }
        }
        return names;
    }

private:
    // Whether `entry` is a name that the file layer gives a new file of the file: the file's
    // name and the suffix, or the file's name, a dot, 16 hexadecimal digits and the suffix.
    bool IsNewFileName(const std::string& entry) const
    {
        const std::wstring wideSuffix = Platform::FileReplacement::kNewFileSuffix;
        const std::string suffix(wideSuffix.begin(), wideSuffix.end());
        if (entry == m_name + suffix)
        {
            return true;
        }
        const std::size_t digits = m_name.size() + 1;
        return entry.size() == digits + 16 + suffix.size() &&
               entry.compare(0, digits - 1, m_name) == 0 && entry[digits - 1] == '.' &&
               std::all_of(entry.begin() + static_cast<long>(digits),
                           entry.begin() + static_cast<long>(digits + 16),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
               entry.compare(digits + 16, suffix.size(), suffix) == 0;
    }

    void Forget()
    {
        for (const auto& noted : m_noted)
        {
            ::close(noted.second);
        }
        m_noted.clear();
    }

    std::filesystem::path m_folder;
    std::string m_name;
    std::vector<std::pair<std::string, int>> m_noted;
};

} // namespace Testing
