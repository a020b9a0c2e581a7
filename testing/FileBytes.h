#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace Testing
{

// The whole content of a file as bytes; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or empties the file and writes exactly `bytes` into it.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder below the folder, by its path relative to the folder: a file with its
// bytes, a folder with "(folder)". None when the folder cannot be listed. To compare trees whole.
inline std::map<std::string, std::string> TreeBytes(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(folder, error), end;
         !error && entry != end; entry.increment(error))
    {
        const std::string name = std::filesystem::relative(entry->path(), folder).string();
        tree[name] = entry->is_directory() ? "(folder)" : ReadBytes(entry->path());
    }
    return tree;
}

// The names in the folder, sorted: to see what a write left behind.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names in the folder, sorted, that end as the new files of the file layer's saves do: what
// a save that failed or was cut off would have left behind.
inline std::vector<std::string> NewFilesIn(const std::filesystem::path& folder)
{
    const std::string suffix = ".fenmoor-new";
    std::vector<std::string> names = NamesIn(folder);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name)
                               {
                                   return name.size() < suffix.size() ||
                                          name.compare(name.size() - suffix.size(), suffix.size(),
                                                       suffix) != 0;
                               }),
                names.end());
    return names;
}

// A file name of `size` bytes (5 or more) ending in ".cfg", made of characters of three bytes as
// far as they go: for names near a folder's limit, where a name cut anywhere may cut a character.
inline std::string NameOfBytes(std::size_t size)
{
    const std::size_t stem = size - 4;
    std::string name(stem % 3, 'a');
    for (std::size_t character = 0; character < stem / 3; ++character)
    {
        name += "\xE8\xAA\x9E";
    }
    return name + ".cfg";
}

} // namespace Testing
