#include "Platform/TextFile.h"

#include "Platform/FileReplacement.h"
#include "Platform/Text.h"

#include <cstdio>
#include <memory>

namespace Platform
{
namespace
{

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = sizeof(kByteOrderMark) - 1;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Drops the CR of every CR LF pair, in place.
void CrLfToLf(std::wstring& text)
{
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in)
    {
        if (!(text[in] == L'\r' && in + 1 < text.size() && text[in + 1] == L'\n'))
        {
            text[out++] = text[in];
        }
    }
    text.resize(out);
}

} // namespace

bool ReadUtf8TextFile(const std::wstring& path, std::wstring& text)
{
    FilePtr file(std::fopen(NativePath(path).c_str(), "rb"));
    if (!file)
    {
        return false;
    }
    std::string bytes;
    char buffer[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    {
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get()))
    {
        return false;
    }
    if (bytes.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0)
    {
        bytes.erase(0, kByteOrderMarkSize);
    }
    std::wstring wide = Utf8ToWide(bytes);
    CrLfToLf(wide);
    text = std::move(wide);
    return true;
}

bool WriteUtf8TextFile(const std::wstring& path, const std::wstring& text)
{
    std::string bytes(kByteOrderMark);
    bytes.reserve(kByteOrderMarkSize + text.size() + text.size() / 16);
    AppendUtf8(bytes, text, /*crlf=*/true);
    return ReplaceFileContents(path, bytes.data(), bytes.size(), FileReplacement::kUserFileMode);
}

} // namespace Platform
