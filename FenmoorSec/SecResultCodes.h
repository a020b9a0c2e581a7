#pragma once

// Result codes of the security library's operations: 0 is success. The log catalog numbers
// its security events 5000 plus the code. Constants only: the launcher, which binds the library
// by name at run time and never links it, shares this header.
enum SecResultCode : int
{
    SEC_OK = 0,
    // The key database object was not prepared.
    SEC_UNKNOWN = 1,
    // The library is not initialised, or not completely; the configuration store is not ready.
    SEC_NOT_INITILIZED = 2,
    // The library is initialised already, or a failed initialisation was not closed.
    SEC_ALREADY_INITILIZED = 3,
    // The buffer handed in for freeing, or the pointer to it, is null.
    SEC_NULL_PARAM = 4,
    // A required pointer argument is null, or the key database holds no key with the id.
    SEC_DLL_NA = 10,
    // The library lacks an export that a caller binds by name. The library itself never returns
    // it; the log catalog gives it an event of its own (5011), as it does the other codes here.
    SEC_DLL_METHOD_NA = 11,
    // The security service's ready event could not be opened in time.
    SEC_EVENT_ERROR = 15,
    // The ready event was not set in time, or the wait failed.
    SEC_WAIT_EVENT_ERROR = 16,
    // A key item is shorter than 32 or longer than 4096 bytes.
    SEC_KEY_LEN = 480,
    // A file is unavailable: it cannot be opened or created, or a read or write fails.
    SEC_FILE_NA = 600,
    // A container marker is wrong.
    SEC_SIGNATURE_ERROR = 700,
    // The AES key set-up failed, or encrypted data is malformed.
    SEC_ENC_ERROR = 800,
    // Memory is exhausted, a record would be 4 GiB or larger, or a data length is negative.
    SEC_MEM_ALLOC_FAIL = 950,
};
