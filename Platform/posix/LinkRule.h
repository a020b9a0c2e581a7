#pragma once

#include "Platform/posix/FileDescriptor.h"

#include <string>

#include <sys/stat.h>

// Which file a save of a path writes: the link rule of the file layer.
//
// A symbolic link at the end of the path stands for the file it leads to, as often as links
// follow one another: that file is written in its own folder and the link stays a link. A name
// that nothing has yet is its own end. A link that leads to nothing is refused, like anything
// else that is not a regular file: writing through it would make a file wherever it points,
// outside the folder the caller named. So is a link at the file's name in a folder that other
// users may write, where another user could have put it in the place of the writer's file, to
// make a save write over a file of the writer's elsewhere: in such a folder without the sticky
// bit, where anyone may rename any entry, no link at the file's name is followed; in one with it,
// only a link of the writer's, of the folder owner's or of the administrator's, as the kernel
// does. Links among the folders of the path are followed as the system follows them.
//
// Each link is judged and read through one handle of it, in a folder held from the moment it is
// found: a link that another user swaps in at the name meanwhile is never read for one that was
// judged, nor is a relative link's target looked for in a folder moved in meanwhile.
namespace Platform
{

// The folder of `path`, as a path: "." for a name without a folder, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Whether a link whose status is `link`, in the folder whose status is `folder`, may be
// followed (see above).
bool MayFollow(const struct stat& folder, const struct stat& link);

// Where a path leads: the folder of the file it leads to and the file's name there.
struct FinalName
{
    // The folder, held: open only to name it (O_PATH).
    FileDescriptor folder;
    std::string name;
    // What had the name when it was looked at, held as it was (O_PATH, a link not followed):
    // a file, a folder or anything else but a link. Not open where nothing had the name.
    FileDescriptor entry;
};

// Where `path` leads, relative to the current folder. Raises CFileException: accessDenied for a
// link that is refused, badPath for a folder that is missing, a path that names no file and
// links that loop, and the cause of a call that fails on the way.
FinalName FindFinalName(const std::string& path);

} // namespace Platform
