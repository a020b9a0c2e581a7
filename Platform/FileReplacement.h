#pragma once

#include "Platform/CFile.h"
#include "Platform/CFileException.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Platform
{

// The new content of a file, written into a new file beside it and then put in its place in one
// step, so that readers see either the old content whole or the new content whole, also after a
// crash or a power cut.
//
// A path that names a symbolic link stands for the file the link leads to: the new file is made
// in that file's folder and takes that file's place, and the link stays a link. A link that
// leads to nothing is refused. The new file is named after the file with kNewFileSuffix
// appended; where the folder takes no name that long, the name is shortened and a digest of the
// whole name keeps it the file's own. It is created afresh and held exclusively (no other handle
// of this layer can open it) until it takes the file's name; one that an earlier writer left
// behind, and that nobody holds, is removed first, and one that is only a second name of the
// file itself loses that name.
//
// A folder that may be entered and written but not listed takes the new file as any other; its
// entries cannot be synced, so there a power cut right after the commit may lose the new name.
//
// Unless it was committed, the new file is removed when the object ends. That removal needs no
// memory, so it also happens when the writing failed because memory ran out.
class FileReplacement
{
public:
    // The end of the new file's name. It is this layer's own, so that no file of the user's (a
    // "settings.cfg.new" of their own, say) is ever taken for one that an earlier writer left.
    static constexpr wchar_t kNewFileSuffix[] = L".fenmoor-new";

    // Permission bits for a file of secrets that had no predecessor.
    static constexpr unsigned kPrivateMode = 0600;
    // Permission bits for an ordinary user file that had no predecessor (the umask applies).
    static constexpr unsigned kUserFileMode = 0666;

    // What CommitAsNew did.
    enum class Placement
    {
        placed,
        // Another file has the name: it stays as it is, and the new file goes again.
        nameTaken,
        failed,
    };

    // Takes note of `path`; nothing happens on disk yet.
    explicit FileReplacement(const std::wstring& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the new file, empty and open for reading and writing. `newFileMode` gives the
    // permission bits the file gets when nothing has its name at the commit (less the
    // process's umask); a file that is replaced passes its own bits on. False when the new file
    // cannot be made, with the cause in `error` when one is given: accessDenied when the folder
    // may not be written, the file there may not be written by this process, or the path leads
    // to something other than a regular file or to nothing through a link; badPath when the
    // folder is missing or links loop; sharingViolation when another writer is filling it.
    bool Open(unsigned newFileMode, CFileException* error = nullptr);

    // After a failed Open: true when a file that the process may write has the name but the
    // folder would not take the new file, because the process may not write there: the one
    // failure after which rewriting the file in place might still work.
    bool FolderRefused() const;

    // The new file, to be written through while open; it may be read and moved around in too.
    CFile& File();

    // Puts the new file in the place of the file: it gets the permission bits (and the owner
    // and group, where the process may set them) of the file it replaces, reaches the storage
    // device, takes the file's name, and the folder's new entry reaches the device. False when
    // any step fails; the file is then as it was, and the new file is removed when the object
    // ends. The one exception: a folder whose entry could not be synced after the rename, where
    // the new content has the name but might not survive a power cut.
    bool Commit(CFileException* error = nullptr);

    // As Commit, but the new file takes the name only while no file has it; one that does stays
    // as it is. For creating a file that another process may be creating at the same time.
    Placement CommitAsNew(CFileException* error = nullptr);

private:
    // The path, the new file and where it lies, as the implementation keeps them; defined
    // there.
    struct State;

    std::unique_ptr<State> m_state;
};

// Replaces the content of the file at `path` by the `size` bytes at `data`, through a
// FileReplacement. Where the folder refuses the new file but the file itself may be written, the
// file is rewritten in place instead, and a write cut off part-way can then leave it damaged.
// False when neither works, with the file as it was; the cause is then in `error` when one is
// given.
bool ReplaceFileContents(const std::wstring& path, const void* data, std::size_t size,
                         unsigned newFileMode, CFileException* error = nullptr);

} // namespace Platform
