#include "SystemControl/FenmoorService/UserDataFolder.h"

#include "Platform/AppDataFolders.h"
#include "Platform/FileReplacement.h"
#include "Platform/Folders.h"
#include "SystemControl/FenmoorService/FenmoorEvents.h"
#include "SystemControl/FenmoorService/SecureStoreSync.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CTraceIf.h"

#include <list>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Common::SystemControl::Framework::CConfiguration;
using Common::SystemControl::Framework::CSystemControl;

namespace
{

constexpr wchar_t kDatabaseFolder[] = L"/db";

// The name of a configuration file: more than the extension, which must be lower case.
bool IsConfigurationFile(const std::wstring& name)
{
    const std::wstring extension = L".cfg";
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// The key as a trace line shows it whole: a control character (a zero character would end the
// text, a CR break the line) as "\x" and two hexadecimal digits, a backslash doubled.
std::wstring ShownKey(const std::wstring& key)
{
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring shown;
    for (const wchar_t c : key)
    {
        if (c < L' ')
        {
            shown += L"\\x";
            shown += kDigits[c / 16];
            shown += kDigits[c % 16];
        }
        else
        {
            shown += c;
            if (c == L'\\')
            {
                shown += c;
            }
        }
    }
    return shown;
}

// Adds the keys that the target file lacks; rewrites it when it gained any. False when either
// file cannot be read, or the source file holds a quote never closed, and when the target file
// gained keys but a rewrite would lose or change what it holds (it was not read exactly, see
// LoadWholeFile, or would not read back as the entries it is to hold) while the process may
// write it. A file that gains nothing, or that the process may not write, is not written, so
// how exactly it was read does not matter then.
bool mergeConfigurationFile(const std::wstring& source, const std::wstring& target)
{
    CFileConfiguration sourceConfiguration;
    CFileConfiguration targetConfiguration;
    const CFileConfiguration::WholeFileRead sourceRead = sourceConfiguration.LoadWholeFile(source);
    if (sourceRead == CFileConfiguration::WholeFileRead::Failed ||
        sourceRead == CFileConfiguration::WholeFileRead::Unclosed)
    {
        return false;
    }
    const CFileConfiguration::WholeFileRead targetRead = targetConfiguration.LoadWholeFile(target);
    if (targetRead == CFileConfiguration::WholeFileRead::Failed)
    {
        return false;
    }
    if (!mergeMissingKeys(sourceConfiguration, targetConfiguration))
    {
        return true;
    }
    if (targetRead == CFileConfiguration::WholeFileRead::Exact &&
        targetConfiguration.ReadsBackAsWritten())
    {
        // A file that cannot be written keeps its old content; the next start tries again.
        targetConfiguration.SaveFile(target);
        return true;
    }
    // It is left as it is. That ends the start only where a save would have written it: the
    // user would not get the keys until the file is mended. One that the process may not write
    // keeps its content either way.
    return !Platform::MayWriteFile(target, Platform::FileReplacement::kUserFileMode);
}

// Why the entry of a source key that the target lacks is left out of the merge; null when it is
// merged.
const wchar_t* WhyLeftOut(const CFileConfiguration& source, const std::wstring& key,
                          const std::wstring& value)
{
    // The string form of SetValue stores the text with its quotes doubled.
    if (!CFileConfiguration::CarriesEntry(key, CConfiguration::EscapeQuotes(value)))
    {
        return L"the configuration text form cannot hold it";
    }
    if (!source.EntryReadExactly(key))
    {
        return L"its line was not read exactly";
    }
    return nullptr;
}

} // namespace

bool prepareUserDataFolder()
{
    std::wstring userApplicationData;
    if (!Platform::UserApplicationDataFolder(userApplicationData))
    {
        return failWithStep(ServiceErrorStep::UserFolderUnknown);
    }
    const std::wstring userData = userApplicationData + kDataFolder;
    const std::wstring userDatabase = userData + kDatabaseFolder;

    std::wstring commonApplicationData;
    if (!Platform::CommonApplicationDataFolder(commonApplicationData))
    {
        return failWithStep(ServiceErrorStep::CommonFolderUnknown);
    }
    const std::wstring allUsersData = commonApplicationData + kDataFolder;
    const std::wstring allUsersDatabase = allUsersData + kDatabaseFolder;

    switch (Platform::CreateFolderPath(userDatabase))
    {
    case Platform::FolderCreation::CreatedNow:
        // First run: the copy brings the all-users database folder along.
        if (!copyFolderContents(allUsersData, userData))
        {
            return failWithStep(ServiceErrorStep::FirstCopyFailed);
        }
        return true;
    case Platform::FolderCreation::ExistedAlready:
        if (!syncFolder(allUsersData, userData))
        {
            return failWithStep(ServiceErrorStep::FolderSyncFailed);
        }
        if (!syncSecureStore(allUsersDatabase, userDatabase))
        {
            return failWithStep(ServiceErrorStep::SecureStoreSyncFailed);
        }
        return true;
    case Platform::FolderCreation::Failed:
        break;
    }
    return failWithStep(ServiceErrorStep::DatabaseFolderFailed);
}

bool copyFolderContents(const std::wstring& source, const std::wstring& target)
{
    return Platform::CopyFolderContents(source, target);
}

bool syncFolder(const std::wstring& source, const std::wstring& target)
{
    return Platform::WalkFolderTree(
        source, target, /*skipDotNames=*/true,
        [](const std::wstring& name, const std::wstring& from, const std::wstring& to)
        {
            if (Platform::FileIsMissing(to))
            {
                return Platform::CopyFileIfMissing(from, to);
            }
            return !IsConfigurationFile(name) || mergeConfigurationFile(from, to);
        });
}

bool mergeMissingKeys(const CFileConfiguration& source, CFileConfiguration& target)
{
    std::list<std::wstring> keys;
    source.GetKeys(std::wstring(), keys);
    bool added = false;
    for (const std::wstring& key : keys)
    {
        if (target.HasKey(key))
        {
            continue;
        }
        const std::wstring value = source.GetValue(key, std::wstring(L"N/A"));
        // A key that the target cannot carry, or whose value may not be the one its source
        // file meant, was never the user's: leaving it out loses nothing of theirs, while
        // taking it in would keep the whole target from being written, and every start from
        // going on, until the all-users copy is mended, or would give the user a value that
        // stays theirs once the administrator mends it.
        if (const wchar_t* why = WhyLeftOut(source, key, value); why != nullptr)
        {
            CSystemControl::GetTrace()->Warning(L"Key \"%s\" left out of the merge: %s.",
                                                ShownKey(key).c_str(), why);
            continue;
        }
        target.SetValue(key, value);
        added = true;
    }
    return added;
}
