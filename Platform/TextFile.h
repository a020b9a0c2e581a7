#pragma once

#include <string>

// Whole-file reading and writing of wide text in the UTF-8 text-file form: a byte-order mark
// at the start of the file and CR LF line ends on disk, LF alone in memory.
namespace Platform
{

// Reads the whole file. A leading UTF-8 byte-order mark is not part of the text and every
// CR LF becomes LF. False when the file cannot be opened or read; `text` is then untouched.
bool ReadUtf8TextFile(const std::wstring& path, std::wstring& text);

// Creates or empties the file and writes the byte-order mark, then the text with every LF
// written as CR LF. False when the file cannot be opened or written.
bool WriteUtf8TextFile(const std::wstring& path, const std::wstring& text);

} // namespace Platform
