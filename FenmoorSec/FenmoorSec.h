#pragma once

// The C interface of libFenmoorSec.so, the library's only exported symbols. Every function
// returns 0 for success or a result code (FenmoorSec/SecResultCodes.h) and never lets an
// exception out.
//
// InitializeSec to DLLFunc5 run one at a time in the process: each holds the library's lock
// from its first test to its return. DLLFunc7 takes no lock and works in every state.

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define FENMOOR_SEC_C_FUNCTION extern "C"
#else
#define FENMOOR_SEC_C_FUNCTION
#endif

// Initialises the library on `dir`, which ends in a separator: the key database is dir +
// "fmk.db" and the configuration store dir + "sconf.dat" (a null dir is the empty directory,
// so both are then relative to the current folder). A missing key database is created empty;
// an existing one that cannot be loaded is left as it is. `block` and `blockLength` are not
// examined. 0; 3 when the library is initialised already or a failed initialisation was not
// closed with UninitializeSec; 1, 600 or 950 when the key database cannot be prepared, loaded
// or created, or memory runs out: the library then stays initialised without working, and
// only UninitializeSec lets it be initialised again.
FENMOOR_SEC_C_FUNCTION int InitializeSec(const uint8_t* block, int blockLength, const wchar_t* dir);

// Closes the library state, in every state. 0.
FENMOOR_SEC_C_FUNCTION int UninitializeSec(void);

// Encrypts the `dataLength` bytes at `data` into one record with the terminal data key (22),
// whose first bytes are combined with the `maskLength` bytes at `mask` (null for none) by
// exclusive or. 0 with the new record in *out and its length in *outLength; 2 when the library
// is not initialised; 10 when data, out or outLength is null or the key database has no key
// 22; 480 when that key's length is not 32 to 4096; 600 when the key database cannot be
// loaded; 950 for a negative dataLength or a record longer than an int can tell, or when
// memory runs out; 800 when the cipher fails. On failure *out and *outLength are left alone.
FENMOOR_SEC_C_FUNCTION int DLLFunc1(const uint8_t* mask, const uint8_t* data, int dataLength,
                                    int maskLength, uint8_t** out, int* outLength);

// Decrypts the record of `dataLength` bytes at `data` with the masked terminal data key, as
// DLLFunc1 encrypts: the plain bytes in *out, their number in *outLength. Results as DLLFunc1;
// 800 also for a malformed record.
FENMOOR_SEC_C_FUNCTION int DLLFunc2(const uint8_t* mask, const uint8_t* data, int dataLength,
                                    int maskLength, uint8_t** out, int* outLength);

// Releases a buffer that DLLFunc1, DLLFunc2 or DLLFunc4 handed out and sets *buffer to null.
// 0; 2 when the library is not initialised (nothing is released); 4 when buffer or *buffer is
// null.
FENMOOR_SEC_C_FUNCTION int DLLFunc3(void** buffer);

// Hands out the content of the configuration store: 0 with a new buffer in *out (not null,
// also for empty content) and its length in *outLength. 2 when the library is not
// initialised; 10 when out or outLength is null or the key database has no key 33; 480, 600
// as DLLFunc1; 600 also when "sconf.dat" cannot be opened alone within 10 attempts (about
// 2.5 s) or read; 800 when it is malformed; 950 when memory runs out. Once the key has been
// read, *out is null and *outLength 0 on every failure.
FENMOOR_SEC_C_FUNCTION int DLLFunc4(uint8_t** out, int* outLength);

// Replaces the content of the configuration store by the `length` bytes at `data`. A write
// that fails leaves the previous content in place. 0; 2 when the library is not initialised;
// 10 when data is null or the key database has no key 33; 480, 600 as DLLFunc1; 600 also when
// "sconf.dat" is held by another handle that denies writing or cannot be written; 950 for a
// negative length or when memory runs out.
FENMOOR_SEC_C_FUNCTION int DLLFunc5(const uint8_t* data, int length);

// Waits for the security service program to report that it is ready: up to 100 attempts 100
// ms apart to open its ready event, then up to 20000 ms until the event is set. 0 when it is
// set; 15 when it could not be opened; 16 when it was not set in time or the service went
// away before setting it.
FENMOOR_SEC_C_FUNCTION int DLLFunc7(void);
