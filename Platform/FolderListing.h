#pragma once

#include <string>

namespace Platform
{

// The entries of one folder, read one by one in the order in which the file system lists them,
// "." and ".." included. Closes the folder when it ends.
class FolderListing
{
public:
    struct Entry
    {
        std::wstring name;
        // A folder itself; a symbolic link is not followed and counts as a file.
        bool isFolder = false;
    };

    // Opens the folder; IsOpen tells whether it can be listed.
    explicit FolderListing(const std::wstring& folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool IsOpen() const { return m_folder != nullptr; }

    // The next entry; false when no further entry is listed or the listing fails.
    bool Next(Entry& entry);

private:
    void* m_folder; // the open listing; null when the folder could not be opened
};

} // namespace Platform
