/*
 * Keeps one process-wide search folder behind a mutex; LoadSharedLibrary tries a bare library name
 * in that folder first, then passes the chosen path to SharedLibrary.
 */
#include "Platform/LibrarySearchFolder.h"

#include "Platform/FileSystem.h"

#include <mutex>

namespace Platform
{
namespace
{

std::mutex& SearchFolderLock()
{
    static std::mutex lock;
    return lock;
}

std::wstring& SearchFolder()
{
    static std::wstring folder;
    return folder;
}

std::wstring CurrentSearchFolder()
{
    std::lock_guard<std::mutex> guard(SearchFolderLock());
    return SearchFolder();
}

} // namespace

void SetLibrarySearchFolder(const std::wstring& folder)
{
    std::lock_guard<std::mutex> guard(SearchFolderLock());
    SearchFolder() = folder;
}

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::wstring& name, SystemError* error)
{
    if (name.empty())
    {
        if (error != nullptr)
        {
            *error = SystemError{0, "no library name"};
        }
        return nullptr;
    }
    std::wstring path = name;
    // Copied under the lock, so a concurrent SetLibrarySearchFolder cannot change it while it is
    // in use.
    const std::wstring folder = CurrentSearchFolder();
    // Only a name without a slash is tried in the folder, and only when that file exists there.
    if (name.find(L'/') == std::wstring::npos && !folder.empty() &&
        PathExists(folder + L"/" + name))
    {
        path = folder + L"/" + name;
    }
    auto library = std::make_unique<SharedLibrary>(path, error);
    if (!library->IsLoaded())
    {
        return nullptr;
    }
    return library;
}

} // namespace Platform
