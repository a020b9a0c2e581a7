#include "SystemControl/SystemLog/CFileSystemLog.h"

#include "Platform/FileSystem.h"
#include "Platform/FolderListing.h"
#include "Platform/SystemNames.h"
#include "Platform/Text.h"
#include "Platform/TimeText.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_extensions.pb.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types.pb.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types2.pb.h"

#include <algorithm>
#include <functional>
#include <locale>
#include <sstream>

namespace SystemControl::SystemLog
{
namespace
{

using Common::SystemControl::Framework::CSystemLogIf;
using logprotos::LogMessage_Parameter;

// The catalog text of an event, through the schema's descriptors: the number is looked up in
// LogType2 when it is one of its values, else in LogType. False for a number of neither.
bool LookUpEventText(int eventNumber, std::string& text)
{
    const google::protobuf::EnumDescriptor* catalog = logprotos::LogType2_IsValid(eventNumber)
                                                          ? logprotos::LogType2_descriptor()
                                                          : logprotos::LogType_descriptor();
    const google::protobuf::EnumValueDescriptor* row = catalog->FindValueByNumber(eventNumber);
    if (row == nullptr)
    {
        return false;
    }
    text = row->options().GetExtension(logprotos::default_message);
    return true;
}

// The text that fills a parameter's placeholders: numbers as a wide stream writes them by
// default (printf's %g with 6 digits for floating point), "1" or "0" for bool, and the stored
// bytes of a string widened one by one.
std::wstring ValueText(const LogMessage_Parameter& parameter)
{
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    switch (parameter.parameter_type())
    {
    case LogMessage_Parameter::INTEGER:
        stream << parameter.int_value();
        break;
    case LogMessage_Parameter::LONG:
        stream << parameter.long_value();
        break;
    case LogMessage_Parameter::FLOAT:
        stream << parameter.float_value();
        break;
    case LogMessage_Parameter::DOUBLE:
        stream << parameter.double_value();
        break;
    case LogMessage_Parameter::BOOLEAN:
        stream << parameter.boolean_value();
        break;
    case LogMessage_Parameter::STRING:
        return Platform::WidenString(parameter.string_value());
    }
    return stream.str();
}

// A two-letter unit compared without regard to case, as the C locale does: only the letters
// a to z have another case.
bool IsUnit(const std::wstring& unit, const wchar_t (&name)[3])
{
    const auto upper = [](wchar_t c)
    {
        return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c;
    };
    return unit.size() == 2 && upper(unit[0]) == name[0] && upper(unit[1]) == name[1];
}

// The size limit in bytes: the maximum file size in kilobytes for "KB", in gigabytes for "GB"
// and in megabytes for any other unit. 64 bits hold every limit.
std::int64_t SizeLimit(const std::wstring& unit, int maxFileSize)
{
    std::int64_t unitBytes = std::int64_t{1} << 20;
    if (IsUnit(unit, L"KB"))
    {
        unitBytes = std::int64_t{1} << 10;
    }
    else if (IsUnit(unit, L"GB"))
    {
        unitBytes = std::int64_t{1} << 30;
    }
    return static_cast<std::int64_t>(maxFileSize) * unitBytes;
}

// The copy number in `name` when the name is `before`, then a number from 1 to `maxFiles` in
// decimal without leading zeros (as a copy's name has it), then `after`.
bool CopyNumberIn(const std::wstring& name, const std::wstring& before, const std::wstring& after,
                  int maxFiles, int& copy)
{
    if (name.size() <= before.size() + after.size() ||
        name.compare(0, before.size(), before) != 0 ||
        name.compare(name.size() - after.size(), after.size(), after) != 0)
    {
        return false;
    }
    const std::wstring digits =
        name.substr(before.size(), name.size() - before.size() - after.size());
    if (digits.size() > std::to_wstring(maxFiles).size() || digits.front() == L'0' ||
        !std::all_of(digits.begin(), digits.end(),
                     [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
    {
        return false;
    }
    const long long number = std::stoll(digits);
    if (number > maxFiles)
    {
        return false;
    }
    copy = static_cast<int>(number);
    return true;
}

} // namespace

CFileSystemLog::CFileSystemLog(const std::wstring& logPath, const std::wstring& sizeUnit,
                               int maxFileSize, int maxFiles)
    : m_logPath(logPath), m_sizeUnit(sizeUnit), m_maxFileSize(maxFileSize), m_maxFiles(maxFiles)
{
}

CFileSystemLog::~CFileSystemLog() = default;

CSystemLogIf& CFileSystemLog::AddParameter(const wchar_t* value)
{
    return AddParameter(std::wstring(value));
}

CSystemLogIf& CFileSystemLog::AddParameter(const std::wstring& value)
{
    LogMessage_Parameter* parameter = m_pendingEvent.add_parameters();
    parameter->set_parameter_type(LogMessage_Parameter::STRING);
    parameter->set_string_value(Platform::NarrowString(value));
    return *this;
}

CSystemLogIf& CFileSystemLog::AddParameter(bool value)
{
    LogMessage_Parameter* parameter = m_pendingEvent.add_parameters();
    parameter->set_parameter_type(LogMessage_Parameter::BOOLEAN);
    parameter->set_boolean_value(value);
    return *this;
}

CSystemLogIf& CFileSystemLog::AddParameter(double value)
{
    LogMessage_Parameter* parameter = m_pendingEvent.add_parameters();
    parameter->set_parameter_type(LogMessage_Parameter::DOUBLE);
    parameter->set_double_value(value);
    return *this;
}

CSystemLogIf& CFileSystemLog::AddParameter(float value)
{
    LogMessage_Parameter* parameter = m_pendingEvent.add_parameters();
    parameter->set_parameter_type(LogMessage_Parameter::FLOAT);
    parameter->set_float_value(value);
    return *this;
}

CSystemLogIf& CFileSystemLog::AddParameter(std::int64_t value)
{
    LogMessage_Parameter* parameter = m_pendingEvent.add_parameters();
    parameter->set_parameter_type(LogMessage_Parameter::LONG);
    parameter->set_long_value(value);
    return *this;
}

CSystemLogIf& CFileSystemLog::AddParameter(int value)
{
    LogMessage_Parameter* parameter = m_pendingEvent.add_parameters();
    parameter->set_parameter_type(LogMessage_Parameter::INTEGER);
    parameter->set_int_value(value);
    return *this;
}

void CFileSystemLog::BeginMessage(int eventNumber)
{
    m_lock.Lock();
    m_pendingEvent.set_type(eventNumber);
}

void CFileSystemLog::CommitMessage()
{
    // However the commit ends, the pending event is emptied and the lock released.
    struct EndOfEvent
    {
        CFileSystemLog& log;
        ~EndOfEvent()
        {
            log.m_pendingEvent.clear_parameters();
            log.m_pendingEvent.clear_type();
            log.m_lock.Unlock();
        }
    } endOfEvent{*this};

    const std::wstring timeText = ReadTimeText();

    const int eventNumber = m_pendingEvent.type();
    std::string catalogText;
    std::wstring text;
    if (LookUpEventText(eventNumber, catalogText))
    {
        text = Platform::WidenString(catalogText);
    }
    else
    {
        // A number without a catalog row is written as the catalog's unknown-event row.
        LookUpEventText(logprotos::SCI_SYSTEM_LOG_UNKNOWN_LOG_TYPE, catalogText);
        text = Platform::WidenString(catalogText);
        ReplacePlaceholder(text, 0, std::to_wstring(eventNumber));
    }
    // Filling stops at the first index without a placeholder; later parameters are dropped.
    for (int i = 0; i < m_pendingEvent.parameters_size(); ++i)
    {
        if (!ReplacePlaceholder(text, i, ValueText(m_pendingEvent.parameters(i))))
        {
            break;
        }
    }

    const std::wstring line = L"[" + timeText + L", " + ReadComputerName() + L", " +
                              ReadUserName() + L"]: " + text + L"\n";
    std::int64_t fileSize = 0;
    if (!Platform::AppendUtf8Text(m_logPath, line, fileSize))
    {
        return;
    }
    if (m_maxFiles >= 1 && m_maxFileSize >= 1 && fileSize > SizeLimit(m_sizeUnit, m_maxFileSize))
    {
        RotateLogFiles();
    }
}

std::wstring CFileSystemLog::ReadTimeText() const
{
    return Platform::WidenString(Platform::CurrentTimeText());
}

std::wstring CFileSystemLog::ReadComputerName() const
{
    return Platform::ComputerName();
}

std::wstring CFileSystemLog::ReadUserName() const
{
    return Platform::UserName();
}

bool CFileSystemLog::ReplacePlaceholder(std::wstring& text, int index, const std::wstring& value)
{
    const std::wstring placeholder = L"{" + std::to_wstring(index) + L"}";
    bool replaced = false;
    for (std::size_t at = text.find(placeholder); at != std::wstring::npos;
         at = text.find(placeholder, at + value.size()))
    {
        text.replace(at, placeholder.size(), value);
        replaced = true;
    }
    return replaced;
}

bool CFileSystemLog::RotateLogFiles() const
{
    if (Platform::RenameFile(m_logPath, RotatedFileName(1)))
    {
        return true;
    }
    // Copy 1 exists: make room by dropping the oldest copy and shifting the others up. When
    // the oldest cannot go, every file stays as it is and a later event tries again.
    std::vector<int> copies = ExistingCopies();
    if (!copies.empty() && copies.front() == m_maxFiles)
    {
        if (!Platform::RemoveFile(RotatedFileName(m_maxFiles)))
        {
            return false;
        }
        copies.erase(copies.begin());
    }
    for (const int copy : copies)
    {
        // A copy that cannot move stays where it is.
        Platform::RenameFile(RotatedFileName(copy), RotatedFileName(copy + 1));
    }
    return Platform::RenameFile(m_logPath, RotatedFileName(1));
}

std::vector<int> CFileSystemLog::ExistingCopies() const
{
    // However many copies the settings allow, only those that exist cost anything: the names
    // of the copies differ in one part of the path, so the folder that holds that part is
    // listed once, and each name that fits is checked as a whole.
    const std::size_t at = CopyNumberPosition();
    const std::size_t slash = at == 0 ? std::wstring::npos : m_logPath.rfind(L'/', at - 1);
    const std::wstring folder = slash == std::wstring::npos ? L"."
                                : slash == 0                ? L"/"
                                                            : m_logPath.substr(0, slash);
    Platform::FolderListing listing(folder);
    if (!listing.IsOpen())
    {
        return CopiesFromOneUp();
    }
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const std::size_t end = std::min(m_logPath.find(L'/', at), m_logPath.size());
    const std::wstring before = m_logPath.substr(start, at - start) + L"_";
    const std::wstring after = m_logPath.substr(at, end - at);

    std::vector<int> copies;
    Platform::FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        int copy = 0;
        if (CopyNumberIn(entry.name, before, after, m_maxFiles, copy) &&
            Platform::PathExists(RotatedFileName(copy)))
        {
            copies.push_back(copy);
        }
    }
    // A listing that failed part-way may have left copies out: they are found by name instead.
    if (listing.Failed())
    {
        return CopiesFromOneUp();
    }
    std::sort(copies.begin(), copies.end(), std::greater<int>());
    return copies;
}

std::vector<int> CFileSystemLog::CopiesFromOneUp() const
{
    // Stopping at the first missing copy keeps the cost to the copies that exist, however many
    // the settings allow; counting stays below the maximum, so the count cannot overflow.
    int count = 0;
    while (count < m_maxFiles && Platform::PathExists(RotatedFileName(count + 1)))
    {
        ++count;
    }
    std::vector<int> copies;
    for (int copy = count; copy >= 1; --copy)
    {
        copies.push_back(copy);
    }
    return copies;
}

std::wstring CFileSystemLog::RotatedFileName(int copyNumber) const
{
    std::wstring name = m_logPath;
    name.insert(CopyNumberPosition(), L"_" + std::to_wstring(copyNumber));
    return name;
}

std::size_t CFileSystemLog::CopyNumberPosition() const
{
    const std::size_t dot = m_logPath.rfind(L'.');
    return dot == std::wstring::npos ? m_logPath.size() : dot;
}

} // namespace SystemControl::SystemLog
