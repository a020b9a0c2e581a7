#pragma once

#include "Platform/TraceFileStream.h"
#include "SystemControl/Framework/CLock.h"
#include "SystemControl/Framework/CModule.h"
#include "SystemControl/Framework/CTraceControlIf.h"
#include "SystemControl/Framework/CTraceIf.h"
#include "SystemControl/Framework/CTraceStream.h"

#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Common::SystemControl::Framework
{

// The trace: both faces in one object. Every operation holds the trace's one lock for its
// whole run, so the lines of one message reach all streams before those of the next one and
// never interleave on a stream; the text of a message is formatted before the lock is taken.
//
// A message without module goes, as "LEVEL: text", to every registered stream whose filter is
// empty and whose threshold admits it. A message of a registered module goes, as
// "[DD.MM.YYYY hh:mm:ss.mmm] module, LEVEL: text", to every registered stream that its filter
// and threshold admit (while the module's own level is active, that level decides instead of
// the thresholds), and then to the module's own stream. Streams are served in ascending order
// of their addresses, each line is flushed at once, and a message of a module that is not
// registered is written nowhere.
class CDefaultTrace : public CTraceIf, public CTraceControlIf
{
public:
    CDefaultTrace();
    ~CDefaultTrace() override;
    CDefaultTrace(const CDefaultTrace&) = delete;
    CDefaultTrace& operator=(const CDefaultTrace&) = delete;

    void Trace(const wchar_t* format, ...) override;
    void Error(const wchar_t* format, ...) override;
    void Warning(const wchar_t* format, ...) override;
    void Info(const wchar_t* format, ...) override;
    void Debug(const wchar_t* format, ...) override;
    void TraceModule(const wchar_t* module, int level, const wchar_t* format, ...) override;

    void AddModule(const wchar_t* name) override;
    void RemoveModule(const wchar_t* name) override;
    void SetModuleStream(const wchar_t* name, std::wostream* stream, int level,
                         bool threadId) override;
    void RemoveModuleStream(const wchar_t* name) override;
    void AddStreamModuleFilter(std::wostream* stream, const wchar_t* module) override;
    void RemoveStreamModuleFilter(std::wostream* stream, const wchar_t* module) override;
    void SetModuleLevel(const wchar_t* name, int level) override;
    void ResetModuleLevel(const wchar_t* name) override;
    void AddStream(std::wostream* stream, int level, bool threadId) override;
    void RemoveStream(std::wostream* stream) override;
    void SetStreamLevel(std::wostream* stream, int level) override;
    int GetStreamLevel(std::wostream* stream) override;
    void Configure(CConfigurationIf& configuration) override;
    // False until first set.
    void SetThreadIdEnabled(bool enabled) override;

    // Path helpers of the trace configuration, on 8-bit path text. A separator is "\" or "/".
    // The path with YYYYMMDD_hhmm_ (the local time now) before its file name part, joined to
    // its directory part with "/": C:\logs\trace.log -> C:\logs/20240703_0905_trace.log.
    static std::string MakeTimestampedFileName(const std::string& path);
    // What comes before the last separator; empty when there is none.
    static std::string GetDirectoryPart(const std::string& path);
    // What comes after the last separator; the whole path when there is none.
    static std::string GetFileNamePart(const std::string& path);

protected:
    // The text of one message in an array of exactly the needed size. A format or argument
    // that the count rejects gives an empty text; a failed allocation gives null.
    static std::unique_ptr<wchar_t[]> FormatTraceText(const wchar_t* format, va_list args);
    // Writes one message to the registered streams and, for a module, to its own stream. A
    // null text (its allocation failed) goes out as "Memory allocation failed in
    // CDefaultTrace" at ERROR.
    void DispatchTrace(int level, const wchar_t* module, const wchar_t* text);

private:
    // Formats outside the lock, then dispatches. Consumes `args`.
    void FormatAndDispatch(int level, const wchar_t* module, const wchar_t* format, va_list args);
    CModule* FindModule(const wchar_t* name);
    CTraceStream* FindStream(std::wostream* stream);

    std::map<std::wstring, std::unique_ptr<CModule>, std::less<>> m_modules;
    std::map<std::wostream*, std::unique_ptr<CTraceStream>> m_streams;
    CLock m_lock;
    // The trace files that Configure opened (or failed to open), in opening order.
    std::vector<std::unique_ptr<Platform::TraceFileStream>> m_openedFiles;
    bool m_threadIdForConfiguredStreams = false;
};

} // namespace Common::SystemControl::Framework
