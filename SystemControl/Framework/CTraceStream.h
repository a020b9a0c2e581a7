#pragma once

#include <iosfwd>
#include <set>
#include <string>

namespace Common::SystemControl::Framework
{

// One output of the trace: a stream that it does not own, a threshold, a module filter and
// whether module lines carry the writing thread's id.
class CTraceStream
{
public:
    CTraceStream(std::wostream* stream, int level, bool threadId);
    virtual ~CTraceStream();
    CTraceStream(const CTraceStream&) = delete;
    CTraceStream& operator=(const CTraceStream&) = delete;

    int GetLevel() const { return m_level; }
    void SetLevel(int level) { m_level = level; }
    void AddModuleFilter(const std::wstring& module);
    void RemoveModuleFilter(const std::wstring& module);

    // The module line "[timestamp] [thread id ]module, LEVEL: text", unless the filter
    // excludes the module or, when not `forced`, the threshold excludes the level.
    void Write(int level, const std::wstring& module, const wchar_t* text, bool forced);
    // The plain line "LEVEL: text", when the filter is empty and the threshold admits the level.
    void WritePlain(int level, const wchar_t* text);

private:
    std::wostream* m_stream;
    int m_level;
    // Empty: every module and every message without module. Otherwise the listed modules only.
    std::set<std::wstring, std::less<>> m_moduleFilter;
    bool m_threadId;
};

} // namespace Common::SystemControl::Framework
