#include "SystemControl/FenmoorService/UserDataFolder.h"

#include "Platform/AppDataFolders.h"
#include "Platform/Folders.h"
#include "SystemControl/FenmoorService/FenmoorEvents.h"
#include "SystemControl/FenmoorService/SecureStoreSync.h"
#include "SystemControl/Framework/CFileConfiguration.h"

#include <list>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Common::SystemControl::Framework::CConfigurationIf;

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

// Adds the keys that the target file lacks; rewrites it when it gained any. False when either
// file cannot be read, and when the target file gained keys but was not read exactly (see
// LoadWholeFile): written back, it would lose or change what it holds. A file that gains
// nothing is not written, so how exactly it was read does not matter then.
bool mergeConfigurationFile(const std::wstring& source, const std::wstring& target)
{
    CFileConfiguration sourceConfiguration;
    CFileConfiguration targetConfiguration;
    if (!sourceConfiguration.LoadFile(source))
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
    // Nor is a file written that would not read back as the entries it is to hold (a key of
    // the all-users file that the form cannot carry, say).
    if (targetRead != CFileConfiguration::WholeFileRead::Exact ||
        !targetConfiguration.ReadsBackAsWritten())
    {
        return false;
    }
    // A file that cannot be written keeps its old content; the next start tries again.
    targetConfiguration.SaveFile(target);
    return true;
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

bool mergeMissingKeys(CConfigurationIf& source, CConfigurationIf& target)
{
    std::list<std::wstring> keys;
    source.GetKeys(std::wstring(), keys);
    bool added = false;
    for (const std::wstring& key : keys)
    {
        if (!target.HasKey(key))
        {
            target.SetValue(key, source.GetValue(key, std::wstring(L"N/A")));
            added = true;
        }
    }
    return added;
}
