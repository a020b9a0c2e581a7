#pragma once

#include "Platform/CFile.h"

#include <filesystem>
#include <string>
#include <system_error>

// Adds `bytes` as the input `name` to a fuzzer's working corpus: the first folder on its
// command line, where it keeps the inputs it finds. For seeds too large to keep in the source
// tree; a corpus that holds the name already keeps its own.
inline void AddToWorkingCorpus(int argc, char** argv, const char* name, const std::string& bytes)
{
    for (int i = 1; i < argc; ++i)
    {
        std::error_code error;
        if (argv[i][0] == '-' || !std::filesystem::is_directory(argv[i], error))
        {
            continue;
        }
        const std::filesystem::path path = std::filesystem::path(argv[i]) / name;
        Platform::CFile file;
        if (!std::filesystem::exists(path, error) &&
            file.Open(path.wstring(), Platform::CFile::modeCreate | Platform::CFile::modeWrite |
                                          Platform::CFile::shareExclusive))
        {
            file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        return;
    }
}
