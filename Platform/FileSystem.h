#pragma once

#include <cstdint>
#include <string>

// Files by path: reading and appending, renaming, removing and testing for existence.
namespace Platform
{

// Reads the whole content of the regular file at `path` into `bytes`. The file is opened
// without waiting, so that a pipe or a device at the path is refused at once instead of holding
// the caller up until something writes to it, and read without any lock or share mode, so that
// nothing another process holds can make the read wait or fail. False, with `bytes` untouched,
// when the file cannot be opened, is not a regular file, or a read fails.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);

// Appends `text` to the file as UTF-8 with every LF written as CR LF, creating the file when it
// is missing; a new or empty file first gets the UTF-8 byte-order mark. The text goes out in
// one write, so lines appended by other processes never interleave with it. Once the file is
// open, `fileSize` gets the size of the file in bytes after the write, also when the text could
// not be written whole (a full disk, a file size limit): part of it may be in the file then.
// A symbolic link at the file's name is followed as a save follows one: a link that another
// user may have put there in a folder they may write, or one that leads to nothing, is refused.
// False, with `fileSize` untouched, when the file cannot be opened (a link refused too) or its
// size not be taken.
bool AppendUtf8Text(const std::wstring& path, const std::wstring& text, std::int64_t& fileSize);

// Gives the file `from` the name `to`. Never replaces: when something already has the name
// `to`, it fails and both stay as they were. Where the system cannot rename without replacing
// (a file system without that kind of rename, or the call missing or filtered out by a
// sandbox), the file gets the new name as a second link and loses the old one, where the old
// one can be removed. Where links are refused too, it is renamed after a look that nothing has
// the name: for files of one process only, which no other process names meanwhile.
bool RenameFile(const std::wstring& from, const std::wstring& to);

// Deletes a file; fails for a folder and for a missing path.
bool RemoveFile(const std::wstring& path);

// True when a file or folder exists at `path`.
bool PathExists(const std::wstring& path);

} // namespace Platform
