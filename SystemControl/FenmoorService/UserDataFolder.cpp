#include "SystemControl/FenmoorService/UserDataFolder.h"

#include "Platform/AppDataFolders.h"
#include "Platform/FolderListing.h"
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
// file cannot be loaded, or the target file only in part: written back, it would lose the
// entries that were not read.
bool mergeConfigurationFile(const std::wstring& source, const std::wstring& target)
{
    CFileConfiguration sourceConfiguration;
    CFileConfiguration targetConfiguration;
    if (!sourceConfiguration.LoadFile(source) || !targetConfiguration.LoadWholeFile(target))
    {
        return false;
    }
    if (mergeMissingKeys(sourceConfiguration, targetConfiguration))
    {
        // A file that cannot be written keeps its old content; the next start tries again.
        targetConfiguration.SaveFile(target);
    }
    return true;
}

// syncFolder for a folder reached from the listing `enclosing` (null at the top). A folder
// that the user's copy lacks is made, so that its files are added too.
bool syncFolderTree(const std::wstring& source, const std::wstring& target,
                    const Platform::FolderListing* enclosing)
{
    Platform::FolderListing listing(source, enclosing);
    if (!listing.IsOpen())
    {
        return false;
    }
    // A link back up the tree: the folder is being walked already.
    if (listing.LeadsBack())
    {
        return true;
    }
    if (Platform::CreateFolderPath(target) == Platform::FolderCreation::Failed)
    {
        return false;
    }
    // A link that leads into the user's folder itself counts as a link back up the tree too.
    const Platform::FolderListing written(target, &listing);
    Platform::FolderListing::Entry entry;
    while (listing.Next(entry))
    {
        if (entry.name.empty() || entry.name.front() == L'.' || entry.dangling || entry.isSpecial)
        {
            continue;
        }
        const std::wstring sourcePath = source + L"/" + entry.name;
        const std::wstring targetPath = target + L"/" + entry.name;
        if (entry.isFolder)
        {
            if (!syncFolderTree(sourcePath, targetPath, &written))
            {
                return false;
            }
        }
        else if (Platform::FileIsMissing(targetPath))
        {
            if (!Platform::CopyFileIfMissing(sourcePath, targetPath))
            {
                return false;
            }
        }
        else if (IsConfigurationFile(entry.name) && !mergeConfigurationFile(sourcePath, targetPath))
        {
            return false;
        }
    }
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
    return syncFolderTree(source, target, nullptr);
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
