#pragma once

#include "Platform/CFile.h"

#include <cstdint>
#include <functional>
#include <string>

// Helpers for code that keeps its own encrypted file. Those that work on a caller's CFile give
// 600 (SEC_FILE_NA) for failure and 0 for success.

// Pauses the calling thread: what the helpers take between attempts unless handed another pause.
void sleepMilliseconds(unsigned milliseconds);
// Runs `attempt` until it returns true, in up to 10 attempts; after failed attempt k (0 to 9)
// `sleep` is handed 20 + 50 * k ms, 2450 ms in all. For waiting on a file that another process
// is about to make available. Whether an attempt returned true.
bool inReadAttempts(const std::function<bool()>& attempt,
                    const std::function<void(unsigned)>& sleep);

// Opens `file` at `path` for reading as CDBFile::OpenFile does (with no sharing at all when
// `exclusive`), in the attempts of inReadAttempts. On success *length is the file's length; it
// stays 0 until then.
int openFileForRead(std::uint64_t* length, Platform::CFile* file, const std::wstring& path,
                    bool exclusive);
// The same, with the pauses between attempts handed to `sleep` (in milliseconds).
int openFileForRead(std::uint64_t* length, Platform::CFile* file, const std::wstring& path,
                    bool exclusive, const std::function<void(unsigned)>& sleep);
// Writes `length` bytes at the current position.
int writeToFile(Platform::CFile* file, const std::uint8_t* data, std::uint32_t length);
// Closes the file; 0.
int closeFile(Platform::CFile* file);
