#pragma once

#include <memory>
#include <string>

namespace Platform
{

// The entries of one folder, read one by one in the order in which the file system lists them,
// "." and ".." included. Closes the folder when it ends.
//
// A symbolic link is listed as what it leads to, as the listing of a system with folder links
// does: a link to a folder as a folder, a link to a file as a file. A walk down a tree of
// folders passes the listing of the enclosing folder to each listing below it, so that a
// folder reached again through a link back up the tree can be told (LeadsBack): walking into
// it would never end. A walk that writes a copy of the tree passes the listing of each folder
// it writes into as well, so that a link into the copy itself is told the same way.
class FolderListing
{
public:
    struct Entry
    {
        std::wstring name;
        // A folder, or a link to one.
        bool isFolder = false;
        // A symbolic link that leads nowhere: what it names is missing, or links loop.
        bool dangling = false;
        // Neither a file nor a folder (a pipe, a socket, a device): it has no content to copy,
        // and opening a pipe would wait for a writer.
        bool isSpecial = false;
    };

    // Opens the folder; IsOpen tells whether it can be listed. `enclosing`, when given, is the
    // open listing of the folder that this one was reached from, which outlives this one.
    explicit FolderListing(const std::wstring& folder, const FolderListing* enclosing = nullptr);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool IsOpen() const;

    // True when this folder is also the folder of an enclosing listing: a link led back to it.
    bool LeadsBack() const;

    // The next entry; false when no further entry is listed or the listing fails (Failed tells
    // which). A read that a signal interrupted is made again.
    bool Next(Entry& entry);

    // Whether Next stopped at a failure (an input/output error, say) rather than at the end of
    // the folder: the entries listed until then are not all of them.
    bool Failed() const;

private:
    // The open listing and what tells the folder apart from every other one, as the
    // implementation keeps them; defined there.
    struct State;

    std::unique_ptr<State> m_state;
    const FolderListing* m_enclosing;
};

} // namespace Platform
