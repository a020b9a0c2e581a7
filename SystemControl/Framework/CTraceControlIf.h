#pragma once

#include <iosfwd>

namespace Common::SystemControl::Framework
{

class CConfigurationIf;

// The set-up side of the diagnostic trace: modules, output streams, thresholds, module filters
// and the modules' own levels and outputs. Streams belong to whoever registers them and must
// outlive their registration; the trace never closes them. An operation that names a module
// or a stream that is not registered has no effect.
class CTraceControlIf
{
public:
    virtual ~CTraceControlIf() = default;

    // Registers a module, without own stream or own level; an existing module of that name is
    // replaced, and its own stream and own level are gone.
    virtual void AddModule(const wchar_t* name) = 0;
    virtual void RemoveModule(const wchar_t* name) = 0;
    // Gives the module its own output, which receives all its messages that `level` admits,
    // whatever the module's own level and the filters of the other streams say.
    virtual void SetModuleStream(const wchar_t* name, std::wostream* stream, int level,
                                 bool threadId) = 0;
    virtual void RemoveModuleStream(const wchar_t* name) = 0;
    // A stream with a non-empty filter receives the lines of the listed modules only, and no
    // message without module. The name need not be registered.
    virtual void AddStreamModuleFilter(std::wostream* stream, const wchar_t* module) = 0;
    virtual void RemoveStreamModuleFilter(std::wostream* stream, const wchar_t* module) = 0;
    // While set, the module's own level decides about its messages in place of the
    // thresholds of the registered streams.
    virtual void SetModuleLevel(const wchar_t* name, int level) = 0;
    // Makes the own level inactive; its value stays.
    virtual void ResetModuleLevel(const wchar_t* name) = 0;
    // Registers the stream with that threshold and an empty filter; `threadId` puts the
    // writing thread's id into its module lines. A stream registered before starts over.
    virtual void AddStream(std::wostream* stream, int level, bool threadId) = 0;
    virtual void RemoveStream(std::wostream* stream) = 0;
    virtual void SetStreamLevel(std::wostream* stream, int level) = 0;
    // The threshold of the stream; 0 for a stream that is not registered.
    virtual int GetStreamLevel(std::wostream* stream) = 0;
    // Adds the output streams and modules that the configuration lists (keys relative to it):
    //   UseTimestamps           true: every trace file name starts with YYYYMMDD_hhmm_
    //   File.<n>.TraceFile      path of a trace file; empty or absent means the console
    //   File.<n>.TraceLevel     "OFF", "ERROR", "WARNING", "INFO", "DEBUG" or "TRACE"; any
    //                           other text (or none) skips entry n
    //   Module.<m>.ModuleName   a module to register
    // Trace files are created or emptied, and stay open until the trace ends. What was set up
    // before stays as it was.
    virtual void Configure(CConfigurationIf& configuration) = 0;
    // Whether the streams that Configure adds from now on put the thread id into module lines.
    virtual void SetThreadIdEnabled(bool enabled) = 0;
};

} // namespace Common::SystemControl::Framework
