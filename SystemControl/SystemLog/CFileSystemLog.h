#pragma once

#include "SystemControl/Framework/CLock.h"
#include "SystemControl/Framework/CSystemLogIf.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_messages.pb.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SystemControl::SystemLog
{

// The launcher's system log. Each event, a catalog number with typed parameters, becomes one
// line appended to a UTF-8 text file:
//   [<ctime text of the commit>, <computer>, <user>]: <catalog text, placeholders filled>
// and the file is renamed into numbered copies (name_1.log newest) when it grows beyond the
// configured size. The file is opened and closed for every event, so other programs may read
// or move it in between.
// An event number without a catalog row is written with the catalog's text for unknown events,
// "Unknown log event ID was encountered (<number>)!".
//
// BeginMessage takes the log's lock and CommitMessage releases it: one thread at a time
// assembles and writes an event, and a thread commits each event before it begins the next.
class CFileSystemLog : public Common::SystemControl::Framework::CSystemLogIf
{
public:
    // `sizeUnit` is "KB" or "GB" in any case; any other text means megabytes. A maximum file
    // size or a maximum number of files of 0 or less turns rotation off. Touches no file.
    CFileSystemLog(const std::wstring& logPath, const std::wstring& sizeUnit, int maxFileSize,
                   int maxFiles);
    // Writes nothing, also not an event that was begun and not committed.
    ~CFileSystemLog() override;
    CFileSystemLog(const CFileSystemLog&) = delete;
    CFileSystemLog& operator=(const CFileSystemLog&) = delete;

    using CSystemLogIf::AddParameter;
    // Text parameters keep the low 8 bits of each character. `value` must not be null.
    CSystemLogIf& AddParameter(const wchar_t* value) override;
    CSystemLogIf& AddParameter(const std::wstring& value) override;
    CSystemLogIf& AddParameter(bool value) override;
    CSystemLogIf& AddParameter(double value) override;
    CSystemLogIf& AddParameter(float value) override;
    CSystemLogIf& AddParameter(std::int64_t value) override;
    CSystemLogIf& AddParameter(int value) override;
    void BeginMessage(int eventNumber) override;
    void CommitMessage() override;

protected:
    // Where the three texts at the start of a line come from, read anew for every event: the
    // current local time as ctime text without its newline, and the computer's and the
    // user's names (empty when unavailable).
    virtual std::wstring ReadTimeText() const;
    virtual std::wstring ReadComputerName() const;
    virtual std::wstring ReadUserName() const;

private:
    // Replaces every "{index}" in `text` with `value`; the search goes on after the inserted
    // value, so a value is never searched for its own placeholder. True when it replaced one.
    static bool ReplacePlaceholder(std::wstring& text, int index, const std::wstring& value);
    // Shifts the copies up by one and makes the log file copy 1; true when that last move
    // succeeded.
    bool RotateLogFiles() const;
    // The numbers of the copies that exist, from the highest down. A folder that may be entered
    // but not read cannot be listed: then the copies are those CopiesFromOneUp finds by name, as
    // they are where its listing fails part-way.
    std::vector<int> ExistingCopies() const;
    // The copies from 1 up to the last before the first missing one (at most the maximum
    // number of files), from the highest down: copies above a gap are not found, and stay
    // where they are.
    std::vector<int> CopiesFromOneUp() const;
    // The log path with "_<copyNumber>" inserted before its last ".", or appended when it has
    // none.
    std::wstring RotatedFileName(int copyNumber) const;
    // Where RotatedFileName inserts the number.
    std::size_t CopyNumberPosition() const;

    logprotos::LogMessage m_pendingEvent;
    Common::SystemControl::Framework::CLock m_lock;
    const std::wstring m_logPath;
    const std::wstring m_sizeUnit;
    const int m_maxFileSize;
    const int m_maxFiles;
};

} // namespace SystemControl::SystemLog
