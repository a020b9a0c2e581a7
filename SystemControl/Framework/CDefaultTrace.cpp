/*
 * Each public entry point captures its variadic arguments and hands them to FormatAndDispatch,
 * which formats them into a heap buffer and passes it to DispatchTrace. The control methods each
 * take m_lock, look the module or stream up by its key and change that entry in place. A lookup
 * that misses changes nothing. FindModule and FindStream take no lock of their own, and every
 * caller shown holds m_lock while it calls them.
 */
#include "SystemControl/Framework/CDefaultTrace.h"

#include "Platform/WideFormat.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <new>

namespace Common::SystemControl::Framework
{
namespace
{

constexpr const wchar_t* kAllocationFailedText = L"Memory allocation failed in CDefaultTrace";

} // namespace

CDefaultTrace::CDefaultTrace() = default;

CDefaultTrace::~CDefaultTrace()
{
    // The explicit clears run before the files close. Otherwise members go in reverse declaration
    // order, so m_openedFiles would go before m_streams and the streams would point at files
    // already destroyed.
    m_streams.clear();
    m_modules.clear();
    for (auto& file : m_openedFiles)
    {
        file.reset();
    }
}

std::unique_ptr<wchar_t[]> CDefaultTrace::FormatTraceText(const wchar_t* format, va_list args)
{
    // A bad_alloc thrown while building the format helper or counting gives the same null as the
    // nothrow allocation below.
    try
    {
        const Platform::WideFormat wideFormat(format);
        va_list countArgs;
        // The count uses up its own copy, so `args` is still unread when Write uses it below.
        va_copy(countArgs, args);
        const int count = wideFormat.Count(countArgs);
        va_end(countArgs);
        // A count of 12 gives a 13-character buffer, room for the text and its terminator. A
        // negative count still gets one character, which holds only the terminator.
        const std::size_t size = count < 0 ? 1 : static_cast<std::size_t>(count) + 1;
        std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[size]);
        if (!text)
        {
            return nullptr;
        }
        text[0] = L'\0';
        // Write runs only after a successful count. If it fails anyway, the partly written text is
        // cut back to empty.
        if (count >= 0 && wideFormat.Write(text.get(), size, args) < 0)
        {
            text[0] = L'\0';
        }
        return text;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void CDefaultTrace::DispatchTrace(int level, const wchar_t* module, const wchar_t* text)
{
    if (text == nullptr)
    {
        level = TRACE_LEVEL_ERROR;
        text = kAllocationFailedText;
    }
    CScopedLock guard(m_lock);
    // A message without module ignores every module registration and every module's own level.
    if (module == nullptr)
    {
        for (const auto& entry : m_streams)
        {
            entry.second->WritePlain(level, text);
        }
        return;
    }
    const CModule* registered = FindModule(module);
    if (registered == nullptr)
    {
        return;
    }
    // An active own level decides in place of the streams' thresholds ("forced" lines).
    const bool forced = registered->IsOwnLevelActive();
    // With own level 3 active, a level-4 message gives false here. It skips the shared streams but
    // still reaches the module's own stream. A level-2 message goes to the shared streams with
    // forced set. With no own level active, each stream's threshold decides.
    if (!forced || registered->GetOwnLevel() >= level)
    {
        for (const auto& entry : m_streams)
        {
            entry.second->Write(level, registered->GetName(), text, forced);
        }
    }
    // The own stream always gets forced false, so its own threshold applies whatever the module's
    // own level is.
    if (CTraceStream* own = registered->GetOwnStream())
    {
        own->Write(level, registered->GetName(), text, /*forced=*/false);
    }
}

void CDefaultTrace::FormatAndDispatch(int level, const wchar_t* module, const wchar_t* format,
                                      va_list args)
{
    // The buffer lives until DispatchTrace returns. A null from a failed allocation passes
    // straight through.
    const std::unique_ptr<wchar_t[]> text = FormatTraceText(format, args);
    DispatchTrace(level, module, text.get());
}

void CDefaultTrace::Trace(const wchar_t* format, ...)
{
    va_list args;
    // Each of these front ends only fixes the level and passes no module.
    va_start(args, format);
    FormatAndDispatch(TRACE_LEVEL_TRACE, nullptr, format, args);
    va_end(args);
}

void CDefaultTrace::Error(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatAndDispatch(TRACE_LEVEL_ERROR, nullptr, format, args);
    va_end(args);
}

void CDefaultTrace::Warning(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatAndDispatch(TRACE_LEVEL_WARNING, nullptr, format, args);
    va_end(args);
}

void CDefaultTrace::Info(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatAndDispatch(TRACE_LEVEL_INFO, nullptr, format, args);
    va_end(args);
}

void CDefaultTrace::Debug(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatAndDispatch(TRACE_LEVEL_DEBUG, nullptr, format, args);
    va_end(args);
}

void CDefaultTrace::TraceModule(const wchar_t* module, int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // Unlike the front ends above, the caller chooses the level here.
    FormatAndDispatch(level, module, format, args);
    va_end(args);
}

CModule* CDefaultTrace::FindModule(const wchar_t* name)
{
    const auto found = m_modules.find(name);
    return found == m_modules.end() ? nullptr : found->second.get();
}

CTraceStream* CDefaultTrace::FindStream(std::wostream* stream)
{
    const auto found = m_streams.find(stream);
    return found == m_streams.end() ? nullptr : found->second.get();
}

void CDefaultTrace::AddModule(const wchar_t* name)
{
    CScopedLock guard(m_lock);
    // Adding a name again replaces its CModule, which discards the earlier entry's own stream and
    // own level.
    m_modules[name] = std::make_unique<CModule>(name);
}

void CDefaultTrace::RemoveModule(const wchar_t* name)
{
    CScopedLock guard(m_lock);
    const auto found = m_modules.find(name);
    if (found != m_modules.end())
    {
        m_modules.erase(found);
    }
}

void CDefaultTrace::SetModuleStream(const wchar_t* name, std::wostream* stream, int level,
                                    bool threadId)
{
    CScopedLock guard(m_lock);
    if (CModule* module = FindModule(name))
    {
        // This replaces any own stream the module had. An unregistered name is ignored, so the
        // module must be added first.
        module->SetOwnStream(std::make_unique<CTraceStream>(stream, level, threadId));
    }
}

void CDefaultTrace::RemoveModuleStream(const wchar_t* name)
{
    CScopedLock guard(m_lock);
    if (CModule* module = FindModule(name))
    {
        module->SetOwnStream(nullptr);
    }
}

void CDefaultTrace::AddStreamModuleFilter(std::wostream* stream, const wchar_t* module)
{
    CScopedLock guard(m_lock);
    if (CTraceStream* traceStream = FindStream(stream))
    {
        // Filters attach only to a stream already added. RemoveStream or adding the stream again
        // discards them.
        traceStream->AddModuleFilter(module);
    }
}

void CDefaultTrace::RemoveStreamModuleFilter(std::wostream* stream, const wchar_t* module)
{
    CScopedLock guard(m_lock);
    if (CTraceStream* traceStream = FindStream(stream))
    {
        traceStream->RemoveModuleFilter(module);
    }
}

void CDefaultTrace::SetModuleLevel(const wchar_t* name, int level)
{
    CScopedLock guard(m_lock);
    if (CModule* module = FindModule(name))
    {
        module->SetOwnLevel(level);
    }
}

void CDefaultTrace::ResetModuleLevel(const wchar_t* name)
{
    CScopedLock guard(m_lock);
    if (CModule* module = FindModule(name))
    {
        module->ResetOwnLevel();
    }
}

void CDefaultTrace::AddStream(std::wostream* stream, int level, bool threadId)
{
    CScopedLock guard(m_lock);
    // Adding the same stream again replaces its entry, dropping its earlier filters and level.
    m_streams[stream] = std::make_unique<CTraceStream>(stream, level, threadId);
}

void CDefaultTrace::RemoveStream(std::wostream* stream)
{
    CScopedLock guard(m_lock);
    m_streams.erase(stream);
}

void CDefaultTrace::SetStreamLevel(std::wostream* stream, int level)
{
    CScopedLock guard(m_lock);
    if (CTraceStream* traceStream = FindStream(stream))
    {
        traceStream->SetLevel(level);
    }
}

int CDefaultTrace::GetStreamLevel(std::wostream* stream)
{
    CScopedLock guard(m_lock);
    const CTraceStream* traceStream = FindStream(stream);
    // An unknown stream gives 0, the same as a stream whose level is 0.
    return traceStream == nullptr ? 0 : traceStream->GetLevel();
}

} // namespace Common::SystemControl::Framework
