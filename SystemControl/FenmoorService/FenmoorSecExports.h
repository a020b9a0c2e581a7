#pragma once

#include "FenmoorSec/SecResultCodes.h"

#include <cstdint>

// What the launcher binds of the security library: where it is loaded from and the exports it
// calls, looked up by name. All of them return SEC_OK for success, else a result code of the
// library. The launcher never links the library: it shares only the header of those codes.

// The library, a bare name looked for in the folder below, relative to the current folder.
constexpr wchar_t kSecurityLibraryFolder[] = L"./bin/Win32";
constexpr wchar_t kSecurityLibraryName[] = L"libFenmoorSec.so";
// The file in which the library keeps a folder's configuration store.
constexpr wchar_t kSecureStoreFileName[] = L"sconf.dat";

// Initialises the library on `dir`, which ends in a separator: the library appends its file
// names to it.
using InitializeSecFunction = int (*)(const std::uint8_t* block, int blockLength,
                                      const wchar_t* dir);
// Closes the library state.
using UninitializeSecFunction = int (*)();
// Releases a buffer that the library handed out and sets the pointer to null.
using DLLFunc3Function = int (*)(void** buffer);
// Hands out the plain text of the configuration store in a new buffer of the library.
using DLLFunc4Function = int (*)(std::uint8_t** out, int* outLength);
// Encrypts the bytes as the new content of the configuration store.
using DLLFunc5Function = int (*)(const std::uint8_t* data, int length);
// Waits until the security service program reports that it is ready.
using DLLFunc7Function = int (*)();
