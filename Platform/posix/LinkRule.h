#pragma once

#include <string>

#include <sys/stat.h>

// Which file a save of a path writes: the link rule of the file layer.
//
// A symbolic link at the end of the path stands for the file it leads to, as often as links
// follow one another: that file is written in its own folder and the link stays a link. A name
// that nothing has yet is its own end. A link that leads to nothing is refused, like anything
// else that is not a regular file: writing through it would make a file wherever it points,
// outside the folder the caller named. So is a link at the file's name in a folder that other
// users may write, unless it is the writer's, the folder owner's or the administrator's: another
// user could have put it there in the place of the writer's file, to make a save write over a
// file of the writer's elsewhere. Links among the folders of the path are followed as the
// system follows them.
namespace Platform
{

// The folder of `path`, as a path: "." for a name without a folder, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Whether the link `link` at `path` may be followed (see above).
bool MayFollow(const std::string& path, const struct stat& link);

// The path of the file that `path` leads to. Raises CFileException: accessDenied for a link that
// is refused, badPath for links that loop, and the cause of a call that fails on the way.
std::string FinalPath(std::string path);

} // namespace Platform
