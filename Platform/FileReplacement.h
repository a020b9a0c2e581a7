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
// crash, a power cut or the failure of any call on the way.
//
// A path that names a symbolic link stands for the file the link leads to: the new file is made
// in that file's folder and takes that file's place, and the link stays a link. A link that
// leads to nothing is refused, and so is a link at the file's name that another user may have
// put there: in a folder that other users may write, any link without the sticky bit, and with
// it any but the writer's, the folder owner's or the administrator's (links among the folders of
// the path are followed as the system follows them; see Platform/posix/LinkRule.h).
//
// In a folder that other users may write, whoever may write it may have put the file at the name
// (see Platform/posix/OwnershipRule.h): only a file of the writer's own is written there, and
// where the folder has the sticky bit one of the folder owner's or of the administrator's whose
// permission bits give nobody more than a new file of the save would get; any other file is
// never written, nor opened for writing: the open fails. There the new content, replaced whole
// or rewritten in place, gets no more access than a new file of the save would: the permission
// bits and the access control list it takes over are narrowed to that. Any other file that has
// the name when the replacement opens is opened for writing then: that open is the test that the
// process may write it, and the permission bits, owner and group that the new file takes over
// come from that handle. A save never gives a file another
// owner: where the new file cannot be given it, the file is to be rewritten in place instead. Where
// the new file cannot be given the file's group (an owner may give a file only to a group of their
// own), it keeps the group it was made with, and that group and everyone else get only what the
// file gave both its group and everyone else, without the set-group-id bit: nobody gains access.
// The new file takes over the file's access control list, narrowed so where the group changes (the
// users and groups it names keep their entries), or has none where the file had none; a list
// that names an id the user namespace does not map cannot be given, and such a file is to be
// rewritten in place. The new file has no name while it is written, so no other writer and no
// reader can reach it, and a writer that ends early leaves nothing behind. It gets a name of its
// own only at the commit, right before it is renamed over the file; that name is the file's name
// (shortened, where the folder takes no name that long, with a digest of the whole name), a dot, 16
// random hexadecimal digits and kNewFileSuffix, and the new file is held with an exclusive share
// mode as long as it has it, which writers of other users see as well. Where the file system cannot
// make a file without a name, it is made under that name from the start. Every writer removes the
// new files of the same file that no live writer holds any more: those a writer left behind when it
// ended between giving its file a name and renaming it (and the file's name with only
// kNewFileSuffix, which earlier versions used for every new file).
//
// Several writers of one file may work at once: each writes a file of its own, and the last
// commit wins.
//
// A folder that may be entered and written but not listed takes the new file as any other; its
// entries cannot be synced, so there a power cut right after the commit may lose the new name.
//
// Unless it was committed, the new file is removed when the object ends. That removal needs no
// memory, so it also happens when the writing failed because memory ran out.
class FileReplacement
{
public:
    // The end of every new file's name. It is this layer's own, so that no file of the user's (a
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
    // permission bits the file gets when nothing had its name at the open (less the process's
    // umask); a file that is replaced passes its own bits on, in a folder that other users may
    // write narrowed to those. False when the new file cannot be made, with the cause in `error`
    // when one is given: accessDenied when the folder may not be written, the file there may not
    // be written by this process or by no save (one that another user may have put there in a
    // shared folder), a link on the way is refused, or the path leads to something other than a
    // regular file or to nothing through a link; badPath when the folder is missing or links
    // loop.
    bool Open(unsigned newFileMode, CFileException* error = nullptr);

    // After a failed Open: true when a file that the process may write has the name, but a new
    // file cannot take its place as it is: the folder would not take the new file, because the
    // process may not write there, or the new file could not be given the file's owner, which
    // only a privileged process may give away, or its access control list. The one failure
    // after which RewriteInPlace may still work.
    bool MustRewriteInPlace() const;

    // After an Open that failed with MustRewriteInPlace: replaces the content of the file that had
    // the name at the open, through the handle opened then, by the `size` bytes at `data`. The
    // new length is reserved on the storage device before the first byte is overwritten, so a
    // full disk leaves the file as it was; a later failure writes the old content back. The file
    // keeps its bits; in a folder that other users may write they are narrowed first, as for a
    // file replaced whole, and given back when the rewrite fails. False
    // on failure, with the cause in `error` when one is given: sharingViolation while another
    // writer rewrites the same file in place, accessDenied when the file cannot also be read.
    // Readers that take no share mode may see the file part-way while it is rewritten, and
    // where the file system can reserve no space a full disk can still cut it.
    bool RewriteInPlace(const void* data, std::size_t size, CFileException* error = nullptr);

    // The new file, to be written through while open; it may be read and moved around in too.
    CFile& File();

    // Puts the new file in the place of the file: it gets the permission bits of the file it
    // replaces (the owner and group it got at the open), reaches the storage
    // device, takes the file's name, and the folder's new entry reaches the device. False when
    // any step before the rename fails; the file is then as it was, the new file is removed
    // when the object ends, and no later commit of this object puts anything in place. Once the
    // new file has the name the commit counts as done: a folder whose entry then cannot be
    // synced keeps the new content, which a power cut might undo.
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
// FileReplacement. Where a new file cannot take the file's place as it is (MustRewriteInPlace),
// the file is rewritten in place instead (RewriteInPlace). False when neither works, with the
// file as it was; the cause is then in `error` when one is given.
bool ReplaceFileContents(const std::wstring& path, const void* data, std::size_t size,
                         unsigned newFileMode, CFileException* error = nullptr);

// Whether a save of `path` with `newFileMode` (ReplaceFileContents) would write the file there: a
// regular file that the process may write, reached through no link that a save refuses, and not
// one that a save refuses in a shared folder, nor one with the immutable or the append-only
// attribute. It asks the system whether the process may write the file, without opening it for
// writing, so that no other process can tell (a lease of theirs stays, a watcher is told of no
// write); where a sandbox refuses that question, the permission bits tell (see
// Platform/posix/WriteAccess.h). A lease that another process holds on the file counts as
// writable, as a save replaces the file all the same. False for anything else, and when the
// file cannot be looked at.
bool MayWriteFile(const std::wstring& path, unsigned newFileMode);

} // namespace Platform
