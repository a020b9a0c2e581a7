#include "SystemControl/Framework/CTraceStream.h"

#include "Platform/LocalTime.h"
#include "Platform/Thread.h"
#include "SystemControl/Framework/CTraceIf.h"

#include <iterator>
#include <ostream>

namespace Common::SystemControl::Framework
{
namespace
{

// `value` with `digits` digits, zero-padded, at `out`; returns the position after them.
wchar_t* PutDigits(wchar_t* out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
    {
        out[i] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// The local time as DD.MM.YYYY hh:mm:ss.mmm.
void FormatTraceTimestamp(wchar_t (&text)[24])
{
    const Platform::LocalTime now = Platform::GetLocalTime();
    wchar_t* out = PutDigits(text, now.day, 2);
    *out++ = L'.';
    out = PutDigits(out, now.month, 2);
    *out++ = L'.';
    out = PutDigits(out, now.year, 4);
    *out++ = L' ';
    out = PutDigits(out, now.hour, 2);
    *out++ = L':';
    out = PutDigits(out, now.minute, 2);
    *out++ = L':';
    out = PutDigits(out, now.second, 2);
    *out++ = L'.';
    out = PutDigits(out, now.millisecond, 3);
    *out = L'\0';
}

// The level's name; a level without one is written as its number.
void PutLevelName(std::wostream& stream, int level)
{
    if (level >= 0 && level < static_cast<int>(std::size(TraceLevelNames)))
    {
        stream << TraceLevelNames[level];
    }
    else
    {
        stream << level;
    }
}

// Ends the line. A stream that could not take part of it (a console whose character set lacks
// a character of the text, say) is made usable again, before and after: one such line loses its
// own rest, not every line after it. (A stream that its owner left failed gets no line at all.)
void EndLine(std::wostream& stream)
{
    stream.clear();
    stream.put(stream.widen('\n'));
    stream.flush();
    stream.clear();
}

} // namespace

CTraceStream::CTraceStream(std::wostream* stream, int level, bool threadId)
    : m_stream(stream), m_level(level), m_threadId(threadId)
{
}

CTraceStream::~CTraceStream() = default;

void CTraceStream::AddModuleFilter(const std::wstring& module)
{
    m_moduleFilter.insert(module);
}

void CTraceStream::RemoveModuleFilter(const std::wstring& module)
{
    m_moduleFilter.erase(module);
}

void CTraceStream::Write(int level, const std::wstring& module, const wchar_t* text, bool forced)
{
    if (!m_moduleFilter.empty() && m_moduleFilter.find(module) == m_moduleFilter.end())
    {
        return;
    }
    if (!forced && m_level < level)
    {
        return;
    }
    std::wostream& out = *m_stream;
    if (!out)
    {
        return;
    }
    wchar_t timestamp[24];
    FormatTraceTimestamp(timestamp);
    out << L'[' << timestamp << L"] ";
    if (m_threadId)
    {
        out << Platform::CurrentThreadId() << L' ';
    }
    out << module << L", ";
    PutLevelName(out, level);
    out << L": " << text;
    EndLine(out);
}

void CTraceStream::WritePlain(int level, const wchar_t* text)
{
    if (!m_moduleFilter.empty() || m_level < level)
    {
        return;
    }
    std::wostream& out = *m_stream;
    if (!out)
    {
        return;
    }
    PutLevelName(out, level);
    out << L": " << text;
    EndLine(out);
}

} // namespace Common::SystemControl::Framework
