#pragma once

// Result codes of the security library's operations: 0 is success. The log catalog numbers
// its security events 5000 plus the code.
enum SecResultCode : int
{
    SEC_OK = 0,
    // A file is unavailable: it cannot be opened or created, or a read or write fails.
    SEC_FILE_NA = 600,
    // A container marker is wrong.
    SEC_SIGNATURE_ERROR = 700,
    // The AES key set-up failed, or encrypted data is malformed.
    SEC_ENC_ERROR = 800,
    // Memory is exhausted, or a record would be 4 GiB or larger.
    SEC_MEM_ALLOC_FAIL = 950,
};
