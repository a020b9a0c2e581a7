#pragma once

namespace Common::SystemControl::Framework
{

// Trace levels. A smaller number is more severe; a threshold admits the messages whose level
// is at most the threshold, so TRACE_LEVEL_TRACE admits every message and TRACE_LEVEL_OFF only
// those given level 0.
enum TraceLevel : int
{
    TRACE_LEVEL_OFF = 0,
    TRACE_LEVEL_ERROR = 1,
    TRACE_LEVEL_WARNING = 2,
    TRACE_LEVEL_INFO = 3,
    TRACE_LEVEL_DEBUG = 4,
    TRACE_LEVEL_TRACE = 5,
};

// The names of the levels 0 to 5, as trace lines and the trace configuration spell them.
inline constexpr const wchar_t* TraceLevelNames[] = {L"OFF",  L"ERROR", L"WARNING",
                                                     L"INFO", L"DEBUG", L"TRACE"};

// The writing side of the diagnostic trace. Every message is a printf format for wide text
// with its arguments, read with the wide-string rule: %s takes a wide string (const wchar_t*),
// %c a wide character, %d an int.
class CTraceIf
{
public:
    virtual ~CTraceIf() = default;

    // A message without module at TRACE, ERROR, WARNING, INFO and DEBUG.
    virtual void Trace(const wchar_t* format, ...) = 0;
    virtual void Error(const wchar_t* format, ...) = 0;
    virtual void Warning(const wchar_t* format, ...) = 0;
    virtual void Info(const wchar_t* format, ...) = 0;
    virtual void Debug(const wchar_t* format, ...) = 0;
    // A message of `module` at `level`; a null module makes it a message without module.
    virtual void TraceModule(const wchar_t* module, int level, const wchar_t* format, ...) = 0;
};

} // namespace Common::SystemControl::Framework
