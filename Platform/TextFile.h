#pragma once

#include <string>

// Whole-file reading and writing of wide text in the UTF-8 text-file form: a byte-order mark
// at the start of the file and CR LF line ends on disk, LF alone in memory.
namespace Platform
{

// Reads the whole file. A leading UTF-8 byte-order mark is not part of the text and every
// CR LF becomes LF. False when the file cannot be opened or read; `text` is then untouched.
bool ReadUtf8TextFile(const std::wstring& path, std::wstring& text);

// Replaces the file's content, or creates the file, with the byte-order mark and then the text
// with every LF written as CR LF. The new content is written beside the file and takes its
// place whole (see FileReplacement): a file reached through a symbolic link keeps the link, a
// file keeps its permission bits, and on any failure the file stays as it was and false is
// returned.
bool WriteUtf8TextFile(const std::wstring& path, const std::wstring& text);

} // namespace Platform
