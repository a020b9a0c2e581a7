// Holds a file open for the share-mode tests from a second process.
//
// Usage: PlatformShareHelper <path> <open flags>
// Opens the file, writes "opened" or "failed <cause>" as one line, keeps the file open until
// its standard input ends, and exits.

#include "Platform/CFile.h"
#include "Platform/Text.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <path> <open flags>\n", argv[0]);
        return 2;
    }
    Platform::CFile file;
    Platform::CFileException error;
    const auto flags = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
    if (file.Open(Platform::Utf8ToWide(argv[1]), flags, &error))
    {
        std::printf("opened\n");
    }
    else
    {
        std::printf("failed %d\n", error.GetCause());
    }
    std::fflush(stdout);
    while (std::getchar() != EOF)
    {
    }
    return 0;
}
