#pragma once

#include <string>

// The names that the new files of a file get, for the moment between giving the new file a name
// and renaming it over the file: the file's name (shortened, where the folder takes no name that
// long, with a digest of the whole name), a dot, 16 random hexadecimal digits and
// FileReplacement::kNewFileSuffix. Such a name tells every later writer of the file that the new
// file there is one that a writer of the same file may have left behind.
namespace Platform
{

class NewFileNames
{
public:
    // No names yet: for a replacement whose folder is not open.
    NewFileNames() = default;
    // The names of the new files of the file `name` in the folder open as `folder`.
    NewFileNames(int folder, const std::string& name);

    // A name with a random part of its own, which no other writer of the moment picks; one that
    // is taken all the same is found so when the file is made, and another is drawn.
    std::string Draw() const;

    // Whether `entry` is a name of a new file of this file: one that Draw gives, or the file's
    // name with only the suffix, which earlier versions gave every new file.
    bool IsNewFileName(const std::string& entry) const;

private:
    // What the names begin with, before their random part.
    std::string m_base;
    // The one name that earlier versions gave every new file of this file.
    std::string m_fixed;
    std::string m_suffix;
};

} // namespace Platform
