#pragma once

namespace Platform
{

// Raised by the operations of CFile and CMemFile when the file system refuses them, and
// returned through Open. The cause tells what went wrong; its numbers are fixed, since the
// database layer maps them to its own result codes.
class CFileException
{
public:
    enum Cause
    {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none) : m_cause(cause) {}

    int GetCause() const { return m_cause; }

private:
    int m_cause;
};

} // namespace Platform
