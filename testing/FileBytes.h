#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

} // namespace Testing
