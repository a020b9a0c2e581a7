#pragma once

#include <functional>
#include <string>

// Folders and the files in them: creating folder paths, copying folders and files, telling a
// missing or an empty file, and the process's current folder.
namespace Platform
{

enum class FolderCreation
{
    CreatedNow,     // the folder did not exist and has been created
    ExistedAlready, // a folder of that name was there before
    Failed,         // it could not be created, or something that is not a folder has the name
};

// Creates the folder `path` together with every missing folder above it. New folders are
// created with access for the user only: they hold the user's private data.
FolderCreation CreateFolderPath(const std::wstring& path);

// A file met by WalkFolderTree: its name, its path in the tree walked and the path of its
// place in the other tree. True to walk on, false to stop the walk as failed.
using FolderTreeVisit = std::function<bool(const std::wstring& name, const std::wstring& source,
                                           const std::wstring& target)>;

// Walks the folder tree `source` together with the folder `target`, for work that brings the
// one into the other: makes `target` and, below it, each folder of the tree at its place, when
// missing, and hands each file of the tree to `visitFile`. A symbolic link counts as what it
// leads to. Left out are "." and ".." (with `skipDotNames`, every name that begins with "."),
// links that lead nowhere, pipes, sockets and devices (no content to bring over), files whose
// name ends with FileReplacement::kNewFileSuffix (the new file of a write that was cut off),
// and a link back to a folder being walked or into the target tree itself, whose walk would
// never end.
// True when every folder was listed and made and every visit returned true; the walk stops at
// the first failure.
bool WalkFolderTree(const std::wstring& source, const std::wstring& target, bool skipDotNames,
                    const FolderTreeVisit& visitFile);

// Copies every entry of the folder `source`, files and folders with all their contents, into
// the folder `target`, which is created when it is missing. Target folders are created as
// needed and target files of the same name are replaced. Each file is written beside its
// target and takes the target's name only once it is whole, so a file under its final name is
// never a part. A symbolic link is copied as what it leads to: a link to a folder as a folder
// with its contents, a link to a file as the file's content. A link that leads nowhere is
// skipped, and so is a link back to a folder that is being copied, whose copy would never end,
// and the new file of a write that was cut off (as WalkFolderTree leaves it out).
// True when every entry was copied; the copy stops at the first failure and keeps what it
// copied before.
bool CopyFolderContents(const std::wstring& source, const std::wstring& target);

// True only when the folder that `path` names a file in exists and holds no entry of that name.
// A path whose folder is missing, an existing entry of any kind and every failure to look give
// false.
bool FileIsMissing(const std::wstring& path);

// True only when `path` names a regular file (or a link to one) that holds no byte.
bool FileIsEmpty(const std::wstring& path);

// Copies the file `source` to a new file `target`, written beside it and given the name only
// once it is whole. Fails, replacing nothing, when `target` exists; a copy that fails part way
// leaves nothing behind.
bool CopyFileIfMissing(const std::wstring& source, const std::wstring& target);

// Makes `path` the process's current folder; relative paths resolve against it from then on.
bool ChangeCurrentDirectory(const std::wstring& path);

} // namespace Platform
