#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whole-file reading and writing of wide text in the text-file form: UTF-8 with a byte-order
// mark at the start of the file and CR LF line ends on disk, LF alone in memory.
namespace Platform
{

// How ReadTextFile went.
enum class TextFileRead
{
    // Read, and the text is exactly what the file holds: only the byte-order mark and the CR of
    // each CR LF are left out, which the written form puts back.
    Exact,
    // Read, but the file holds bytes that are no text in its encoding, and each such sequence
    // became U+FFFD: written back, the text would not be what the file held where they stood.
    Repaired,
    // Not read: the file cannot be opened (missing, not readable, not a regular file) or a read
    // failed. The text is then untouched.
    Failed,
};

// Reads the whole file as text. A file that begins with the UTF-16 byte-order mark is UTF-16,
// little-endian after FF FE and big-endian after FE FF; a byte left over at its end, like a
// surrogate without its partner, is not text. Any other file is UTF-8, where a leading
// byte-order mark is not part of the text. Every CR LF becomes LF. The file is read as
// ReadWholeFile reads it: without waiting for a pipe or a device at the path, and without any
// lock, so no share mode or lock another process holds keeps it from being read.
// `replacements` gets the position in the text of each U+FFFD that stands for bytes that are no
// text, in increasing order: a caller can tell what the file held as text from what it did not.
TextFileRead ReadTextFile(const std::wstring& path, std::wstring& text,
                          std::vector<std::size_t>& replacements);

// Replaces the file's content, or creates the file, with the byte-order mark and then the text
// with every LF written as CR LF. The new content is written beside the file and takes its
// place whole (see FileReplacement): a file reached through a symbolic link keeps the link, a
// file keeps its permission bits, and on any failure the file stays as it was and false is
// returned.
bool WriteUtf8TextFile(const std::wstring& path, const std::wstring& text);

} // namespace Platform
