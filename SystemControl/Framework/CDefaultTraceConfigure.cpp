/*
 * Holds CDefaultTrace's path helpers and Configure, which reads "File" sections to add output
 * streams and "Module" sections to register modules. Each file section gives a path and a level
 * name. With UseTimestamps set, the path gets a date-time prefix. An empty path means std::wcout.
 * File objects stay in m_openedFiles, so the stream entries that point at them stay valid until
 * the trace ends.
 */
#include "Platform/LocalTime.h"
#include "Platform/Text.h"
#include "SystemControl/Framework/CConfigurationIf.h"
#include "SystemControl/Framework/CDefaultTrace.h"
#include "SystemControl/Framework/CScopedLock.h"

#include <iostream>
#include <iterator>
#include <list>

namespace Common::SystemControl::Framework
{
namespace
{

constexpr char kSeparators[] = "\\/";

void AppendDigits(std::string& text, int value, int digits)
{
    // Pads on the left with zeros but never truncates: value 7 with digits 2 gives "07", and 12345
    // with digits 4 stays "12345".
    std::string number = std::to_string(value);
    if (number.size() < static_cast<std::size_t>(digits))
    {
        text.append(static_cast<std::size_t>(digits) - number.size(), '0');
    }
    text += number;
}

// The level of an exact, case-sensitive level name; false for any other text.
bool LevelFromName(const std::wstring& name, int& level)
{
    for (int i = 0; i < static_cast<int>(std::size(TraceLevelNames)); ++i)
    {
        if (name == TraceLevelNames[i])
        {
            // The level is the name's index in TraceLevelNames.
            level = i;
            return true;
        }
    }
    return false;
}

} // namespace

std::string CDefaultTrace::GetDirectoryPart(const std::string& path)
{
    const std::size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string CDefaultTrace::GetFileNamePart(const std::string& path)
{
    const std::size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string CDefaultTrace::MakeTimestampedFileName(const std::string& path)
{
    const Platform::LocalTime now = Platform::GetLocalTime();
    std::string stamp;
    AppendDigits(stamp, now.year, 4);
    AppendDigits(stamp, now.month, 2);
    AppendDigits(stamp, now.day, 2);
    stamp += '_';
    AppendDigits(stamp, now.hour, 2);
    AppendDigits(stamp, now.minute, 2);
    stamp += '_';
    if (path.find_first_of(kSeparators) == std::string::npos)
    {
        // A bare file name only gets the prefix: "trace.log" becomes "YYYYMMDD_hhmm_trace.log".
        return stamp + path;
    }
    // The directory part is joined with "/" even when the path used "\".
    return GetDirectoryPart(path) + "/" + stamp + GetFileNamePart(path);
}

void CDefaultTrace::SetThreadIdEnabled(bool enabled)
{
    CScopedLock guard(m_lock);
    m_threadIdForConfiguredStreams = enabled;
}

// The configuration is read without the trace's lock; each addition takes it.
void CDefaultTrace::Configure(CConfigurationIf& configuration)
{
    const bool useTimestamps = configuration.GetValue(L"UseTimestamps", false);

    std::list<std::wstring> files;
    configuration.GetSections(L"File", files);
    for (const std::wstring& entry : files)
    {
        std::wstring path =
            configuration.GetValue(L"File." + entry + L".TraceFile", std::wstring());
        if (useTimestamps && !path.empty())
        {
            // The wide path goes through 8-bit text for the helper and is widened back.
            path = Platform::WidenString(MakeTimestampedFileName(Platform::NarrowString(path)));
        }
        int level = TRACE_LEVEL_OFF;
        if (!LevelFromName(
                configuration.GetValue(L"File." + entry + L".TraceLevel", std::wstring()), level))
        {
            // A missing or unknown level name skips the whole section, so its file is never
            // opened.
            continue;
        }
        CScopedLock guard(m_lock);
        if (path.empty())
        {
            // Several sections with an empty path each add std::wcout again, and the last one's
            // level and thread-id setting win.
            AddStream(&std::wcout, level, m_threadIdForConfiguredStreams);
            continue;
        }
        // Kept even when it cannot be opened; the trace closes its files when it ends.
        m_openedFiles.push_back(std::make_unique<Platform::TraceFileStream>());
        Platform::TraceFileStream& file = *m_openedFiles.back();
        if (file.Open(path))
        {
            AddStream(&file, level, m_threadIdForConfiguredStreams);
        }
    }

    std::list<std::wstring> modules;
    configuration.GetSections(L"Module", modules);
    for (const std::wstring& entry : modules)
    {
        const std::wstring name =
            configuration.GetValue(L"Module." + entry + L".ModuleName", std::wstring());
        // An empty name is skipped. A repeated name registers the module again, resetting it.
        if (!name.empty())
        {
            AddModule(name.c_str());
        }
    }
}

} // namespace Common::SystemControl::Framework
