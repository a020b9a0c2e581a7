#pragma once

// Result codes of the database file layer. 1 is success; these codes stay inside the library.
enum DBResult : int
{
    DB_FILE_ERROR = 0, // a file error of a cause without a code of its own
    DB_OK = 1,
    DB_NOT_WRITABLE = 2,
    DB_WRITABLE = 3,
    DB_BAD_PATH = 4,
    DB_ACCESS_DENIED = 5,
    DB_NO_ITEM = 7,
    DB_FILE_NOT_FOUND = 8,
    DB_BAD_VERSION = 9,
    DB_BAD_HEADER = 10, // header too short or of another database; also a bad extra area
    DB_BAD_RECORD = 11, // record size field wrong; also a count or digest that does not fit
    DB_SHARING_VIOLATION = 13,
};
