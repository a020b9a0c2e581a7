#pragma once

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

// What the new content of a file keeps of the owner, group, permission bits and access control
// list of the file it replaces: the ownership rule of the file layer.
//
// A save never gives a file another owner, and gives nobody access through it that they did not
// have. Nor does it write a file that another user may have put at the name in a shared folder,
// nor give what it writes there more access than a new file of its own would have. Only a
// privileged process may give a file away, an owner may give a file only to a group of their
// own, and a user namespace may give neither an id that it does not map; where the new content
// cannot have the file's group, it keeps the group it was made with, and that group and everyone
// else get only what the file gave both its group and everyone else (and its named groups, where
// it has an access control list). The new content takes over the file's access control list,
// narrowed so where its group changes, or has none where the file had none.
//
// In a folder that others may write (its group or everyone may), whoever may write it may have
// put the file at the name: renamed there from another name, of this folder or of another folder
// of the same file system, where they could read it. So there the new content of a save gets no
// more access than a new file of that save would get: the file's permission bits, and its access
// control list, are narrowed to the mode that the save makes new files with, less the process's
// umask (BitsForSharedFolder, NarrowForSharedFolder). Where the umask cannot be read (no /proc),
// it counts as 077, which leaves nobody but the owner anything. In a folder that only its owner
// may write, access is kept as it was.
namespace Platform
{

// Whether a save of this process may write the file whose status is `file`, in the folder whose
// status is `folder`, at all, where the save makes new files with `newFileMode`. In a folder
// that others may write without the sticky bit, anyone there may rename any entry, so the owner
// of a file at the name says nothing of who put it there: only a file of the writer's own is
// written. With the sticky bit only a file's owner, the folder's owner and the administrator may
// rename it, so a file of the folder owner's or of the administrator's is written too, where
// its permission bits give nobody more than a new file of the save would get
// (BitsForSharedFolder leaves them as they are): the save keeps its owner, and so its bits,
// which are the owner's to set, not the writer's. A file there of any other user's is theirs:
// they may read it, and they keep it whichever way it is written, so a save into it would hand
// them what the writer saves. Such files are never written. Elsewhere any file may be.
bool MayReceiveSave(const struct stat& folder, const struct stat& file, mode_t newFileMode);

// The permission bits `mode` of a file in the folder whose status is `folder`, for its new
// content where the save makes new files with `newFileMode`: in a folder that others may write,
// narrowed to `newFileMode` less the umask (0644 becomes 0600 for new files of mode 0600, 0666
// becomes 0644 for new files of mode 0666 under the umask 022); the set-user-id, set-group-id
// and sticky bits stay. Elsewhere `mode` as it is.
mode_t BitsForSharedFolder(const struct stat& folder, mode_t mode, mode_t newFileMode);

// The permission bits `mode` of a file, for its new content with another group than the file
// had: the new group, and everyone else, get only what the old group and everyone else both had
// (0644 stays 0644, 0664 becomes 0644, 0640 and 0604 become 0600). So nobody gains access: not
// a member of the new group, whichever other groups they are in, nor a member of the old one,
// who falls to the bits for everyone else now. The set-group-id bit, which would now stand for
// another group, goes.
mode_t BitsForAnotherGroup(mode_t mode);

// Whether `id`, a user's (an owner) or a group's, is one that the process's user namespace
// does not map. There every such id shows as the overflow id, whatever it is, and a change of
// owner or group to that id would give the file to whichever id the namespace maps the
// overflow id to, if any (a container's own nobody). Outside a user namespace every id is
// mapped: the overflow id is then a real one.
bool ShowsUnmapped(unsigned id, bool group);

// The access control list of the file open as `handle`, as the kernel keeps it; empty where it
// has none beyond its permission bits (or the file system keeps none). Raises CFileException
// when it cannot be read.
std::string AccessListOf(int handle);

// Whether the access control list `list` names a user or a group (beside the owner and the
// group of the file) that the process's user namespace does not map: set on another file, the
// entry would name another id, or none.
bool NamesUnmapped(const std::string& list);

// The permission bits and access control list that the new content of a file gets where it has
// another group than the file had.
struct NarrowedAccess
{
    mode_t mode;
    std::string list;
};

// The permission bits `mode` and access control list `list` (empty for none) of a file, for its
// new content with another group than the file had, such that nobody gains access. Without a
// list: BitsForAnotherGroup. With one: the owner, the named users and groups and the mask keep
// their entries, so that those named keep their access; the new group gets only what the old
// group, everyone else and every named group all gave, as a member of it may also be in a named
// group, which decided for them before (it may keep out whom everyone else's entry lets in); a
// member of the old group falls to everyone else's entry now, which gives only what the old
// group, bounded by the mask, and everyone else both gave. The set-group-id bit goes, and the
// permission bits say what the list says.
NarrowedAccess NarrowForAnotherGroup(mode_t mode, const std::string& list);

// The permission bits and access control list `access` of a file in the folder whose status is
// `folder` (with another group, as NarrowForAnotherGroup gives them), for its new content where
// the save makes new files with `newFileMode`: the bits as BitsForSharedFolder gives them,
// and the list's entries of the owner, the mask (the group's, where it has no mask) and everyone
// else narrowed the same way, as a change of the permission bits narrows them. The mask bounds
// what the named users, the named groups and the group get, so nobody gets more than before,
// nor more than the class of the permission bits they fall in.
NarrowedAccess NarrowForSharedFolder(const struct stat& folder, const NarrowedAccess& access,
                                     mode_t newFileMode);

// Gives the file open as `handle` the access control list `list`, or none beyond its permission
// bits where `list` is empty: a new file takes over the default list of its folder, which the
// file it replaces need not have had. Raises CFileException when it cannot be given.
void SetAccessList(int handle, const std::string& list);

} // namespace Platform
