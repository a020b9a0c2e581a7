#include "Platform/FileReplacement.h"

#include "Platform/Text.h"
#include "Platform/posix/CFileState.h"
#include "Platform/posix/FileErrorCause.h"
#include "Platform/posix/FileStatus.h"
#include "Platform/posix/LinkRule.h"
#include "Platform/posix/NewFileName.h"
#include "Platform/posix/OwnershipRule.h"
#include "Platform/posix/RenameWithoutReplacing.h"
#include "Platform/posix/WriteAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// How often a new file's name is drawn again when another file has it.
constexpr int kNameDraws = 64;

// Where the calling thread's descriptor is found by a path: in the thread's own table, which
// need not be the process's. A file without a name gets one through it, the only way open to
// an unprivileged process.
std::string EntryOfDescriptor(int descriptor)
{
    return "/proc/thread-self/fd/" + std::to_string(descriptor);
}

// Whether a file without a name can be given one (see EntryOfDescriptor).
bool CanNameUnnamedFiles()
{
    static const bool can = []
    {
        struct stat status;
        return StatusOfPath("/proc/thread-self/fd", status) == 0 && S_ISDIR(status.st_mode);
    }();
    return can;
}

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Writes the `size` bytes at `data` to `handle` from the offset `at`, raising the failure.
void WriteAt(int handle, const char* data, std::size_t size, off_t at)
{
    while (size > 0)
    {
        const ssize_t written = RetryOnInterrupt([&] { return ::pwrite(handle, data, size, at); });
        if (written <= 0)
        {
            Fail(written < 0 ? CauseFromErrno(errno) : CFileException::diskFull);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        at += written;
    }
}

// The whole content of the file open as `handle`, raising a failure to read it.
std::string ReadWhole(int handle)
{
    std::string content;
    char buffer[1 << 16];
    for (off_t at = 0;;)
    {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::pread(handle, buffer, sizeof buffer, at); });
        if (got < 0)
        {
            FailFromErrno();
        }
        if (got == 0)
        {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Gives the file open as `handle`, at most `length` bytes long, the `size` bytes at `data` as its
// whole content, durably. It is cut only where it may be longer than that content, so that a
// content that is not shorter never depends on the cut.
void WriteContent(int handle, const char* data, std::size_t size, std::size_t length)
{
    WriteAt(handle, data, size, 0);
    if ((size < length &&
         RetryOnInterrupt([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }) != 0) ||
        RetryOnInterrupt([&] { return ::fsync(handle); }) != 0)
    {
        FailFromErrno();
    }
}

// Writes the `size` bytes at `data` to `file`, raising the failure.
void WriteWhole(CFile& file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t done = 0; done < size; done += kPiece)
    {
        file.Write(bytes + done, static_cast<std::uint32_t>(std::min(size - done, kPiece)));
    }
}

// Runs `step`, which raises CFileException on failure, and returns its result; a raised failure
// gives `failed`, with the cause in `error` when one is given.
template <typename Result, typename Step>
Result Reporting(CFileException* error, Result failed, Step step)
{
    try
    {
        return step();
    }
    catch (const CFileException& failure)
    {
        if (error != nullptr)
        {
            *error = failure;
        }
        return failed;
    }
}

// Runs `step`, which raises CFileException on failure: true when it ran through, else false
// with the cause in `error` when one is given.
template <typename Step> bool Succeeds(CFileException* error, Step step)
{
    return Reporting(error, false,
                     [&]
                     {
                         step();
                         return true;
                     });
}

} // namespace

struct FileReplacement::State
{
    explicit State(const std::wstring& file) : path(file) {}
    // Removes a new file that has a name and did not take the file's.
    ~State()
    {
        if (ownsNewName)
        {
            RetryOnInterrupt([&] { return ::unlinkat(folder.Get(), newName.c_str(), 0); });
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Raises the cause of the failed call on the folder that set errno, taking note of a
    // refusal to let the process make a file there while the file itself may be written: it
    // can still be rewritten in place.
    [[noreturn]] void FailInFolder()
    {
        mustRewriteInPlace =
            present.IsOpen() && (errno == EACCES || errno == EPERM || errno == EROFS);
        FailFromErrno();
    }

    // FileReplacement::Open, raising its failure.
    void Open(mode_t mode);
    // Commit, raising its failure.
    void Commit();
    // CommitAsNew, raising its failure.
    Placement CommitAsNew();
    // Runs `commit`, Commit or CommitAsNew, where there is a new file to commit. One that
    // failed may have left the new file holding part of the content (a copy into a named file
    // cut off): no later commit of this object puts anything in place.
    template <typename Step> auto Committing(Step commit)
    {
        if (!file.m_state)
        {
            Fail(CFileException::invalidFile);
        }
        if (commitFailed)
        {
            Fail(CFileException::genericException);
        }
        try
        {
            return commit();
        }
        catch (...)
        {
            commitFailed = true;
            throw;
        }
    }
    // RewriteInPlace, raising its failure.
    void RewriteInPlace(const char* data, std::size_t size);

    // Opens the folder of the file the path leads to and takes note of the names.
    void OpenFolder();
    // Opens the file that has the name for writing, when there is one.
    void OpenPresent();
    // Removes the new files of this file that writers left behind.
    void RemoveLeftOvers();
    void RemoveIfLeftOver(const std::string& leftOver);
    // Creates the new file, held exclusively: without a name where the file system allows it.
    void CreateNewFile(mode_t mode);
    // Gives the new file the owner and group of the file it is to replace; where they do not
    // take, the file can keep them only by being rewritten in place.
    void TakeOverPresent();
    // Creates the new file under a name of its own, drawn until one is free.
    void CreateNamedFiles(mode_t mode);
    // Creates the new file under a name of its own; false when a remover of left-behind files
    // took it before it was held, so that another must be made.
    bool CreateNamedFile(mode_t mode);
    // Gives the new file a name of its own, when it has none; false when the system gives no
    // file a second name.
    bool NameNewFile();
    // Moves the content of the new file, which has no name, into a new file made under a name
    // of its own, for a system that gives no file a second name.
    void MoveIntoNamedFile();
    // Gives the new file the permission bits of the file it replaces and makes it reach the
    // storage device.
    void PrepareForName();
    // Takes note that the new file has the file's name now, closes it and makes the folder's
    // entries reach the storage device where that can be done.
    void Settle();

    std::wstring path;
    // The new file, open while it is written.
    CFile file;
    // The folder of the file the path leads to, open from the open on.
    FileDescriptor folder;
    std::string name;
    // The names of this file's new files.
    NewFileNames newFileNames;
    // The new file's name; empty while it has none.
    std::string newName;
    // The file that had the name at the open, open for writing (for reading only while another
    // process holds a lease on it); not open when there was none.
    FileDescriptor present;
    // True when `present` may be read and written: it can be rewritten in place.
    bool presentRewritable = false;
    // The mode that this save makes new files with, and the status of `folder` when `present` was
    // opened: in a folder that others may write, the new content gets no more access than
    // such a file (see OwnershipRule.h).
    struct stat folderStatus = {};
    mode_t newFileMode = 0;
    // True while the new file has a name that is this object's to remove.
    bool ownsNewName = false;
    bool mustRewriteInPlace = false;
    // Whether the new file has the group of the file it replaces.
    bool groupKept = true;
    // The access control list of the file it replaces, as far as its permission bits do not
    // say it; empty for none.
    std::string accessList;
    bool commitFailed = false;
    // False for a folder that may be written but not read: its entries cannot be listed or
    // synced.
    bool folderSyncable = true;
};

void FileReplacement::State::OpenFolder()
{
    FinalName found = FindFinalName(NativePath(path));
    name = std::move(found.name);
    folder = FileDescriptor(RetryOnInterrupt(
        [&] { return ::openat(found.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.IsOpen() && errno == EACCES)
    {
        // A folder that may be entered and written but not listed still takes the new file
        // and the rename, through the descriptor that only names it; its entries cannot be
        // synced then.
        folder = std::move(found.folder);
        folderSyncable = false;
    }
    if (!folder.IsOpen())
    {
        if (errno == ENOENT)
        {
            Fail(CFileException::badPath);
        }
        FailInFolder();
    }
    newFileNames = NewFileNames(folder.Get(), name);
}

void FileReplacement::State::OpenPresent()
{
    // Only a regular file is replaced: never a folder, a device or a FIFO. Anything else is
    // refused before it is opened, as opening some devices does something; so is a file that no
    // save writes (another user's in a shared folder), which an open for writing alone would
    // show its owner.
    struct stat named;
    if (StatusAt(folder.Get(), name.c_str(), named, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno == ENOENT)
        {
            return;
        }
        FailFromErrno();
    }
    if (StatusOf(folder.Get(), folderStatus) != 0)
    {
        FailFromErrno();
    }
    const auto refuseUnlessWritten = [&](const struct stat& file)
    {
        if (!S_ISREG(file.st_mode) || !MayReceiveSave(folderStatus, file, newFileMode))
        {
            Fail(CFileException::accessDenied);
        }
    };
    refuseUnlessWritten(named);
    // Opening the file for writing is the test that the process may write it: it asks the
    // file system itself, where a test of the permission bits might be refused by a sandbox
    // or disagree with it. A file that the process may not write is left as it is, as a write
    // in place would leave it, although the folder would take its successor.
    const auto openPresent = [&](int access)
    {
        return FileDescriptor(RetryOnInterrupt(
            [&]
            {
                return ::openat(folder.Get(), name.c_str(),
                                access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            }));
    };
    present = openPresent(O_RDWR);
    presentRewritable = present.IsOpen();
    if (!present.IsOpen() && errno == EACCES)
    {
        present = openPresent(O_WRONLY);
    }
    // Another process holds a lease on the file (a file server, say), which an open for writing
    // asks it to give up. The file may be written (the lease is asked for only then), and the
    // rename that replaces it needs no handle that writes; reading does not touch the lease.
    if (!present.IsOpen() && errno == EWOULDBLOCK)
    {
        present = openPresent(O_RDONLY);
    }
    if (!present.IsOpen())
    {
        // Gone meanwhile, there is nothing to replace; a link put in its place is refused.
        if (errno == ENOENT)
        {
            return;
        }
        Fail(errno == ELOOP ? CFileException::accessDenied : CauseFromErrno(errno));
    }
    // What was opened may have taken the name meanwhile.
    struct stat opened;
    if (StatusOf(present.Get(), opened) != 0)
    {
        FailFromErrno();
    }
    refuseUnlessWritten(opened);
}

void FileReplacement::State::RemoveLeftOvers()
{
    // Nothing can be found in a folder that cannot be listed. Removing is a courtesy to the
    // folder: a failure on the way leaves a file behind, never fails the save.
    if (!folderSyncable)
    {
        return;
    }
    FileDescriptor listed(RetryOnInterrupt(
        [&] { return ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(
        listed.IsOpen() ? RetryNullOnInterrupt([&] { return ::fdopendir(listed.Get()); }) : nullptr,
        &::closedir);
    if (!entries)
    {
        return;
    }
    listed.Release();
    std::vector<std::string> leftOvers;
    while (const dirent* entry = RetryNullOnInterrupt([&] { return ::readdir(entries.get()); }))
    {
        if (newFileNames.IsNewFileName(entry->d_name))
        {
            leftOvers.emplace_back(entry->d_name);
        }
    }
    for (const std::string& leftOver : leftOvers)
    {
        RemoveIfLeftOver(leftOver);
    }
}

void FileReplacement::State::RemoveIfLeftOver(const std::string& leftOver)
{
    const auto openLeftOver = [&](int access)
    {
        return FileDescriptor(RetryOnInterrupt(
            [&]
            {
                return ::openat(folder.Get(), leftOver.c_str(),
                                access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            }));
    };
    // A leftover of a file that its owner may write but not read can only be opened for
    // writing; one of another user's that this process may neither read nor write cannot be
    // tested, so it stays.
    FileDescriptor opened = openLeftOver(O_RDONLY);
    if (!opened.IsOpen() && errno == EACCES)
    {
        opened = openLeftOver(O_WRONLY);
    }
    struct stat held;
    if (!opened.IsOpen() || StatusOf(opened.Get(), held) != 0 || !S_ISREG(held.st_mode))
    {
        return;
    }
    // A second name of the file itself, left by a writer that gave its new file the name with
    // a hard link and ended before it removed its own: only that name goes, whoever holds the
    // file. Any other new file goes only while no other handle holds it: its writer has ended,
    // as a live writer holds its new file with an exclusive share mode from its creation to its
    // commit. The test sees the writers of other users too, in a folder that several may write.
    struct stat replaced;
    const bool secondName =
        present.IsOpen() && StatusOf(present.Get(), replaced) == 0 && SameFile(held, replaced);
    if (!secondName && !HoldIfNoOtherHandle(opened.Get()))
    {
        return;
    }
    // Since the listing the name may have gone to another file: only the file held here goes.
    struct stat named;
    if (StatusAt(folder.Get(), leftOver.c_str(), named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, held))
    {
        RetryOnInterrupt([&] { return ::unlinkat(folder.Get(), leftOver.c_str(), 0); });
    }
}

void FileReplacement::State::CreateNewFile(mode_t mode)
{
    if (CanNameUnnamedFiles())
    {
        // Made before the file is: running out of memory afterwards would lose the file.
        auto created = std::make_unique<CFile::State>(FileDescriptor(),
                                                      CFile::modeReadWrite | CFile::shareExclusive);
        created->descriptor = FileDescriptor(RetryOnInterrupt(
            [&] { return ::openat(folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }));
        if (created->descriptor.IsOpen())
        {
            file.Attach(std::move(created));
            return;
        }
        // A file system that cannot make a file without a name, a kernel that does not know of
        // such files (it takes the flag for O_DIRECTORY), or a sandbox that refuses them: a new
        // file with a name takes its place, and where the folder takes none either, that
        // failure tells.
        if (!NotAvailableHere(errno) && errno != EISDIR)
        {
            FailInFolder();
        }
    }
    CreateNamedFiles(mode);
}

void FileReplacement::State::CreateNamedFiles(mode_t mode)
{
    for (int draw = 0; draw < kNameDraws; ++draw)
    {
        if (CreateNamedFile(mode))
        {
            return;
        }
    }
    Fail(CFileException::genericException);
}

bool FileReplacement::State::CreateNamedFile(mode_t mode)
{
    auto created = std::make_unique<CFile::State>(FileDescriptor(),
                                                  CFile::modeReadWrite | CFile::shareExclusive);
    std::string candidate = newFileNames.Draw();
    created->descriptor = FileDescriptor(RetryOnInterrupt(
        [&]
        {
            return ::openat(folder.Get(), candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        }));
    if (!created->descriptor.IsOpen())
    {
        if (errno == EEXIST)
        {
            return false;
        }
        FailInFolder();
    }
    // The name was drawn at random and made here: no other writer gives a file that name, so
    // it is this object's to remove until the file takes the file's name.
    newName.swap(candidate);
    ownsNewName = true;
    try
    {
        file.Attach(std::move(created));
    }
    catch (const CFileException& failure)
    {
        // A remover of left-behind files held it in the moment before it was held here: the
        // name is the remover's to remove now.
        if (failure.GetCause() == CFileException::sharingViolation)
        {
            ownsNewName = false;
            return false;
        }
        throw;
    }
    // And may have removed it before it was held here.
    struct stat named;
    struct stat opened;
    if (StatusAt(folder.Get(), newName.c_str(), named, AT_SYMLINK_NOFOLLOW) == 0 &&
        StatusOf(file.m_state->descriptor.Get(), opened) == 0 && SameFile(named, opened))
    {
        return true;
    }
    ownsNewName = false;
    try
    {
        file.Close();
    }
    catch (const CFileException&)
    {
        // Nothing of it is needed.
    }
    return false;
}

bool FileReplacement::State::NameNewFile()
{
    if (!newName.empty())
    {
        return true;
    }
    const std::string entry = EntryOfDescriptor(file.m_state->descriptor.Get());
    for (int draw = 0; draw < kNameDraws; ++draw)
    {
        std::string candidate = newFileNames.Draw();
        if (RetryOnInterrupt(
                [&]
                {
                    return ::linkat(AT_FDCWD, entry.c_str(), folder.Get(), candidate.c_str(),
                                    AT_SYMLINK_FOLLOW);
                }) == 0)
        {
            newName.swap(candidate);
            ownsNewName = true;
            return true;
        }
        // A sandbox or security module that refuses links, or a file system without them.
        if (NotAvailableHere(errno))
        {
            return false;
        }
        if (errno != EEXIST)
        {
            FailFromErrno();
        }
    }
    Fail(CFileException::genericException);
}

void FileReplacement::State::MoveIntoNamedFile()
{
    CFile unnamed;
    unnamed.m_state.swap(file.m_state);
    const int from = unnamed.m_state->descriptor.Get();
    struct stat written;
    if (StatusOf(from, written) != 0)
    {
        FailFromErrno();
    }
    CreateNamedFiles(written.st_mode & 07777);
    // Piece by piece, each piece's room given back as soon as it is copied, where the file
    // system can: the move then needs hardly more room on the disk than the content itself, as
    // a new file made under its own name from the start would.
    char piece[4096];
    for (off_t at = 0;;)
    {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::pread(from, piece, sizeof piece, at); });
        if (got < 0)
        {
            FailFromErrno();
        }
        if (got == 0)
        {
            break;
        }
        file.Write(piece, static_cast<std::uint32_t>(got));
        RetryOnInterrupt(
            [&] { return ::fallocate(from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, got); });
        at += got;
    }
    if (present.IsOpen())
    {
        TakeOverPresent();
    }
}

void FileReplacement::State::PrepareForName()
{
    // Never put in the place of a folder or a device that has taken the name meanwhile.
    struct stat named;
    if (StatusAt(folder.Get(), name.c_str(), named, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(named.st_mode))
    {
        Fail(CFileException::accessDenied);
    }
    // The owner and group came at the open, and changing them, like writing, may have cleared
    // set-user-id bits: the bits come now. One that the process may not set (set-group-id on a
    // file of a group it is not in) is left out, as any write of the file by the process
    // drops it.
    if (present.IsOpen())
    {
        const int handle = file.m_state->descriptor.Get();
        struct stat replaced;
        if (StatusOf(present.Get(), replaced) != 0)
        {
            FailFromErrno();
        }
        // The list first: setting it sets the permission bits too, and it holds no set-user-id,
        // set-group-id or sticky bit.
        const mode_t mode = replaced.st_mode & 07777;
        const NarrowedAccess access = NarrowForSharedFolder(
            folderStatus,
            groupKept ? NarrowedAccess{mode, accessList} : NarrowForAnotherGroup(mode, accessList),
            newFileMode);
        SetAccessList(handle, access.list);
        if (RetryOnInterrupt([&] { return ::fchmod(handle, access.mode); }) != 0)
        {
            FailFromErrno();
        }
    }
    file.Flush();
}

void FileReplacement::State::Settle()
{
    ownsNewName = false;
    try
    {
        file.Close();
    }
    catch (const CFileException&)
    {
        // Its content reached the device before it took the name; nothing is lost.
    }
    // The new content has the name: the save is done. Some file systems cannot sync a folder,
    // a folder that cannot be read cannot be synced either, and a sync that fails leaves the
    // entry as safe as it can be; none of them undoes the save.
    if (folderSyncable)
    {
        RetryOnInterrupt([&] { return ::fsync(folder.Get()); });
    }
}

void FileReplacement::State::Open(mode_t mode)
{
    if (folder.IsOpen())
    {
        Fail(CFileException::genericException);
    }
    newFileMode = mode;
    OpenFolder();
    OpenPresent();
    RemoveLeftOvers();
    // The new file of an existing file is private to the user until the commit, where it takes
    // over the file's permission bits.
    CreateNewFile(present.IsOpen() ? kPrivateMode : newFileMode);
    if (present.IsOpen())
    {
        TakeOverPresent();
    }
}

void FileReplacement::State::TakeOverPresent()
{
    struct stat replaced;
    struct stat written;
    const int handle = file.m_state->descriptor.Get();
    if (StatusOf(present.Get(), replaced) != 0 || StatusOf(handle, written) != 0)
    {
        FailFromErrno();
    }
    // Only a privileged process may give a file away, and only to an id that its user namespace
    // maps: a file of another user keeps its owner by being rewritten where it is.
    if (replaced.st_uid != written.st_uid &&
        (ShowsUnmapped(replaced.st_uid, /*group=*/false) ||
         RetryOnInterrupt([&] { return ::fchown(handle, replaced.st_uid, -1); }) != 0))
    {
        mustRewriteInPlace = true;
        FailFromErrno();
    }
    // An owner may give a file only to a group of their own, and a namespace only to a group it
    // maps. The group is given whatever the ids look like: in a namespace every group it does
    // not map looks like one, the overflow id, so that the new file's group (a folder's that
    // hands its group down) may look like the file's and be another. Where the group cannot be
    // kept the file is still replaced whole, as a rewrite in place could be cut or read half
    // done: it keeps the group it was made with, and the bits and the access control list
    // narrow so that nobody gains access (see NarrowForAnotherGroup). A list cannot be given an
    // id that the namespace does not map: such a file keeps its list by being rewritten where
    // it is.
    groupKept = !ShowsUnmapped(replaced.st_gid, /*group=*/true) &&
                RetryOnInterrupt([&] { return ::fchown(handle, -1, replaced.st_gid); }) == 0;
    accessList = AccessListOf(present.Get());
    if (!accessList.empty() && NamesUnmapped(accessList))
    {
        mustRewriteInPlace = true;
        Fail(CFileException::accessDenied);
    }
}

void FileReplacement::State::Commit()
{
    if (!NameNewFile())
    {
        MoveIntoNamedFile();
    }
    PrepareForName();
    if (RetryOnInterrupt(
            [&]
            { return ::renameat(folder.Get(), newName.c_str(), folder.Get(), name.c_str()); }) != 0)
    {
        FailFromErrno();
    }
    Settle();
}

FileReplacement::Placement FileReplacement::State::CommitAsNew()
{
    PrepareForName();
    const int at = folder.Get();
    // A file without a name gets the file's name straight away, where no file has it.
    if (newName.empty())
    {
        const std::string entry = EntryOfDescriptor(file.m_state->descriptor.Get());
        if (RetryOnInterrupt(
                [&] {
                    return ::linkat(AT_FDCWD, entry.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW);
                }) == 0)
        {
            Settle();
            return Placement::placed;
        }
        if (errno == EEXIST)
        {
            return Placement::nameTaken;
        }
        if (!NotAvailableHere(errno))
        {
            FailFromErrno();
        }
        MoveIntoNamedFile();
        PrepareForName();
    }
    if (!RenameWithoutReplacing(at, newName.c_str(), at, name.c_str()))
    {
        if (errno == EEXIST)
        {
            return Placement::nameTaken;
        }
        FailFromErrno();
    }
    // Where the rename was a link whose old name could not be removed, it goes now while it is
    // still this file's; else a later writer removes it.
    struct stat named;
    struct stat held;
    if (StatusAt(at, newName.c_str(), named, AT_SYMLINK_NOFOLLOW) == 0 &&
        StatusOf(file.m_state->descriptor.Get(), held) == 0 && SameFile(named, held))
    {
        RetryOnInterrupt([&] { return ::unlinkat(at, newName.c_str(), 0); });
    }
    Settle();
    return Placement::placed;
}

void FileReplacement::State::RewriteInPlace(const char* data, std::size_t size)
{
    if (!mustRewriteInPlace)
    {
        Fail(CFileException::genericException);
    }
    // The old content is written back when the rewrite fails part-way.
    if (!presentRewritable)
    {
        Fail(CFileException::accessDenied);
    }
    const int handle = present.Get();
    // Two rewrites of one file at once would mix their contents.
    MarkRewritingInPlace(handle);
    const std::string old = ReadWhole(handle);
    // The blocks of the new content, taken before the first byte is overwritten: a full disk
    // then leaves the file as it was. A file system that cannot reserve space, or a sandbox that
    // refuses the call, goes on without.
    if (size > 0 &&
        RetryOnInterrupt(
            [&] {
                return ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
            }) != 0 &&
        !NotAvailableHere(errno))
    {
        FailFromErrno();
    }
    // The file keeps its bits. In a folder that others may write they are narrowed first, so that
    // the new content gets no more access than a new file of this save would (a change of the
    // bits narrows an access control list with them); only a file of the writer's own can need
    // it, as another owner's is written there only where nothing is to narrow (MayReceiveSave).
    struct stat status;
    if (StatusOf(handle, status) != 0)
    {
        FailFromErrno();
    }
    const mode_t mode = status.st_mode & 07777;
    const mode_t narrowed = BitsForSharedFolder(folderStatus, mode, newFileMode);
    const auto giveBits = [&](mode_t bits)
    {
        return narrowed == mode || RetryOnInterrupt([&] { return ::fchmod(handle, bits); }) == 0;
    };
    if (!giveBits(narrowed))
    {
        FailFromErrno();
    }
    try
    {
        WriteContent(handle, data, size, old.size());
    }
    catch (const CFileException&)
    {
        try
        {
            WriteContent(handle, old.data(), old.size(), std::max(old.size(), size));
        }
        catch (const CFileException&)
        {
            // The first failure is the one to report.
        }
        giveBits(mode);
        throw;
    }
}

FileReplacement::FileReplacement(const std::wstring& path) : m_state(std::make_unique<State>(path))
{
}

FileReplacement::~FileReplacement() = default;

bool FileReplacement::Open(unsigned newFileMode, CFileException* error)
{
    return Succeeds(error, [&] { m_state->Open(newFileMode); });
}

bool FileReplacement::MustRewriteInPlace() const
{
    return m_state->mustRewriteInPlace;
}

bool FileReplacement::RewriteInPlace(const void* data, std::size_t size, CFileException* error)
{
    return Succeeds(error, [&] { m_state->RewriteInPlace(static_cast<const char*>(data), size); });
}

CFile& FileReplacement::File()
{
    return m_state->file;
}

bool FileReplacement::Commit(CFileException* error)
{
    return Succeeds(error, [&] { m_state->Committing([&] { m_state->Commit(); }); });
}

FileReplacement::Placement FileReplacement::CommitAsNew(CFileException* error)
{
    return Reporting(error, Placement::failed,
                     [&] { return m_state->Committing([&] { return m_state->CommitAsNew(); }); });
}

bool MayWriteFile(const std::wstring& path, unsigned newFileMode)
{
    return Reporting(nullptr, false,
                     [&]
                     {
                         const FinalName found = FindFinalName(NativePath(path));
                         struct stat status;
                         struct stat folder;
                         return found.entry.IsOpen() && StatusOf(found.entry.Get(), status) == 0 &&
                                S_ISREG(status.st_mode) &&
                                StatusOf(found.folder.Get(), folder) == 0 &&
                                MayReceiveSave(folder, status, newFileMode) &&
                                !MayNotWrite(found.entry.Get());
                     });
}

bool ReplaceFileContents(const std::wstring& path, const void* data, std::size_t size,
                         unsigned newFileMode, CFileException* error)
{
    FileReplacement replacement(path);
    if (replacement.Open(newFileMode, error))
    {
        return Succeeds(error, [&] { WriteWhole(replacement.File(), data, size); }) &&
               replacement.Commit(error);
    }
    // A file that may be written in a folder that may not: rewritten where it is rather than
    // not at all.
    return replacement.MustRewriteInPlace() && replacement.RewriteInPlace(data, size, error);
}

} // namespace Platform
