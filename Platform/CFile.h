#pragma once

#include "Platform/CFileException.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Platform
{

// A file opened by name, with an access mode and a share mode.
//
// The share mode says what other handles of the same file may do while this one is open, and
// it is enforced between all handles, in this process and in every other process that opens
// the file through this class: an open that would break the share mode of a handle already
// open, or whose own share mode an open handle already breaks, fails with sharingViolation.
// A handle that only reads a file the process may not write (one of another user's) takes no
// part: it neither denies nor is denied anything, so that no other user who may read the file
// can hold its readers up with a lock of their own.
//
// Open reports failure through its result. Every other operation raises CFileException when
// the file system refuses it.
class CFile
{
public:
    enum OpenFlags : unsigned
    {
        // Access: exactly one of these.
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        // Share mode: exactly one of these. shareCompat is the same as shareExclusive: other
        // handles may neither read nor write.
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyNone = 0x0040,
        // Creates the file when it is missing and empties it when it exists.
        modeCreate = 0x1000,
        // With modeCreate: an existing file is opened as it is, not emptied.
        modeNoTruncate = 0x10000,
    };

    enum SeekPosition
    {
        begin,
        current,
        end,
    };

    CFile();
    // Closes an open file; errors of that close are not reported.
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens `path` with the flags above, closing first any file this object has open. False
    // when the file cannot be opened; the cause is then stored in `error` when one is given.
    virtual bool Open(const std::wstring& path, unsigned flags, CFileException* error = nullptr);

    // Reads up to `count` bytes at the current position; fewer only at the end of the file.
    virtual std::uint32_t Read(void* buffer, std::uint32_t count);
    // Writes all `count` bytes at the current position.
    virtual void Write(const void* buffer, std::uint32_t count);
    // Moves the position and returns it, counted from the start. A position before the start
    // raises badSeek; one after the end is allowed.
    virtual std::uint64_t Seek(std::int64_t offset, SeekPosition from);
    virtual std::uint64_t GetLength() const;
    // Cuts the file or extends it with zero bytes; the position does not move.
    virtual void SetLength(std::uint64_t length);
    // Returns once everything written has reached the storage device.
    virtual void Flush();
    // Closes the file; nothing happens when none is open.
    virtual void Close();

    void SeekToBegin() { Seek(0, begin); }
    std::uint64_t SeekToEnd() { return Seek(0, end); }

    // Gives the file `from` the name `to`, replacing a file of that name in one step (unlike
    // RenameFile of FileSystem.h, which never replaces). False on failure, with the cause in
    // `error` when one is given.
    static bool Rename(const std::wstring& from, const std::wstring& to,
                       CFileException* error = nullptr);

private:
    friend class FileReplacement;

    // The open file, as the implementation keeps it; defined there.
    struct State;

    // Makes the file that `state` holds, opened with the access of the flags it holds, this
    // object's open file once the share mode of those flags allows it; it is closed when that
    // fails, which raises CFileException.
    void Attach(std::unique_ptr<State> state);
    // The open file; raises invalidFile while none is open.
    State& Opened() const;

    std::unique_ptr<State> m_state; // null while no file is open
};

} // namespace Platform
