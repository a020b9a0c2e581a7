#pragma once

#include <cstdint>
#include <string>

// Files by path: appending text, renaming, removing and testing for existence.
namespace Platform
{

// Appends `text` to the file as UTF-8 with every LF written as CR LF, creating the file when it
// is missing; a new or empty file first gets the UTF-8 byte-order mark. The text goes out in
// one write, so lines appended by other processes never interleave with it. On success
// `fileSize` holds the size of the file in bytes after the write. False when the file cannot
// be opened or the text not written whole.
bool AppendUtf8Text(const std::wstring& path, const std::wstring& text, std::int64_t& fileSize);

// Gives the file `from` the name `to`. Never replaces: when something already has the name
// `to`, it fails and both stay as they were.
bool RenameFile(const std::wstring& from, const std::wstring& to);

// Deletes a file; fails for a folder and for a missing path.
bool RemoveFile(const std::wstring& path);

// True when a file or folder exists at `path`.
bool PathExists(const std::wstring& path);

} // namespace Platform
