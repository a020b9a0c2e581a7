/*
 * Checks the SystemCallFaults hook. It must note each call of its own thread in order, with the
 * path and the create and unnamed flags of each open, and fail the chosen call once with the given
 * errno. Lock, folder and seek calls are noted only when AlsoLockFolderAndSeekCalls asks for them.
 * A failed close is still made, a failed posix_fallocate returns its error number without setting
 * errno, and calls on other threads are left alone.
 */
#include "testing/SystemCallFaults.h"

#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The hook that the file layer's fault loops rely on: it sees the calls of the thread it is
// active on, in order, and fails exactly the one it is told to, once.
namespace
{

namespace fs = std::filesystem;
using Testing::SystemCall;
using Testing::SystemCallFaults;

// Reduces the noted calls to their names, so that whole sequences can be compared at once.
std::vector<std::string> NamesOf(const std::vector<SystemCall>& calls)
{
    std::vector<std::string> names;
    for (const SystemCall& call : calls)
    {
        names.push_back(call.name);
    }
    return names;
}

TEST(SystemCallFaultsTest, TakesNoteOfTheThreadsCallsInOrder)
{
    Testing::TemporaryDirectory dir;
    const std::string file = (dir.Path() / "file").string();
    const std::string moved = (dir.Path() / "moved").string();
    std::vector<SystemCall> calls;
    {
        // Made without a call to fail, so it only takes note.
        SystemCallFaults faults;
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::write(descriptor, "abc", 3);
        ::fsync(descriptor);
        ::close(descriptor);
        // The folder's descriptor serves as the base of the *at calls below.
        const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        ::renameat(folder, "file", folder, "moved");
        ::unlinkat(folder, "moved", 0);
        ::close(folder);
        EXPECT_FALSE(faults.Injected());
        // The calls are copied out before faults goes out of scope at the end of the block.
        calls = faults.Calls();
    }
    EXPECT_EQ(NamesOf(calls),
              (std::vector<std::string>{"open", "write", "fsync", "close", "open", "openat",
                                        "close", "renameat", "unlinkat", "close"}));
    // Checked before the calls are indexed below.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].path, file);
    EXPECT_TRUE(calls[0].create);
    EXPECT_FALSE(calls[0].unnamed);
    EXPECT_FALSE(calls[4].create);
    EXPECT_EQ(calls[5].path, ".");
    EXPECT_TRUE(calls[5].unnamed);
    EXPECT_FALSE(calls[5].create);
    // Every call was made.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(SystemCallFaultsTest, OnlyTheNthCallFailsAndIsNotMade)
{
    Testing::TemporaryDirectory dir;
    const std::vector<std::string> names = {"a", "b", "c"};
    // failing runs from 1 to 4, and 4 lies past the three unlinks so that nothing fails. With
    // failing 2, for example, the unlink of "b" returns -1 with EACCES and "b" stays.
    for (std::size_t failing = 1; failing <= names.size() + 1; ++failing)
    {
        SCOPED_TRACE(failing);
        for (const std::string& name : names)
        {
            // Made again each round, because the round before unlinked all but one of them.
            Testing::WriteBytes(dir.Path() / name, name);
        }
        std::vector<int> results;
        std::vector<int> errors;
        bool injected = false;
        {
            SystemCallFaults faults(failing, EACCES);
            for (const std::string& name : names)
            {
                results.push_back(::unlink((dir.Path() / name).c_str()));
                errors.push_back(errno);
            }
            injected = faults.Injected();
        }
        // Injected is true only when the chosen call was among those made.
        EXPECT_EQ(injected, failing <= names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            const bool fails = i + 1 == failing;
            EXPECT_EQ(results[i], fails ? -1 : 0) << names[i];
            if (fails)
            {
                EXPECT_EQ(errors[i], EACCES);
            }
            // The failed unlink never reached the kernel, so its file, and only that one, still
            // exists.
            EXPECT_EQ(fs::exists(dir.Path() / names[i]), fails) << names[i];
        }
    }
}

// The lock, folder and seek calls count only for an object that asks for them, and fcntl only
// with a lock command; one of them can then be the call that fails.
TEST(SystemCallFaultsTest, LockFolderAndSeekCallsCountWhereAskedFor)
{
    Testing::TemporaryDirectory dir;
    // The calls' names, and whether each of flock, fcntl with a lock command, fcntl(F_GETFD),
    // mkdir, lseek, opendir and readdir gave what it gives when made.
    const auto run = [&](bool askedFor, std::size_t failing)
    {
        // The folder left by the last run is removed so that mkdir can succeed each time.
        fs::remove_all(dir.Path() / "made");
        // The folder is opened before faults exists, so its open is not noted.
        const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A failing number of 0 fails no call, as run(false, 0) and run(true, 0) show.
        SystemCallFaults faults(failing, EIO);
        if (askedFor)
        {
            faults.AlsoLockFolderAndSeekCalls();
        }
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_len = 1;
        // F_OFD_GETLK is a lock command, so that fcntl counts, while fcntl with F_GETFD is never
        // noted and must still return FD_CLOEXEC.
        std::vector<bool> made = {
            ::flock(folder, LOCK_SH) == 0, ::fcntl(folder, F_OFD_GETLK, &lock) == 0,
            ::fcntl(folder, F_GETFD) == FD_CLOEXEC,
            ::mkdir((dir.Path() / "made").c_str(), 0700) == 0, ::lseek(folder, 0, SEEK_SET) == 0};
        DIR* const listing = ::opendir(dir.Path().c_str());
        made.push_back(listing != nullptr);
        // readdir is tried only when the listing opened, so a failed opendir also gives false
        // here.
        made.push_back(listing != nullptr && ::readdir(listing) != nullptr);
        if (listing != nullptr)
        {
            ::closedir(listing);
        }
        ::close(folder);
        return std::make_pair(NamesOf(faults.Calls()), made);
    };
    const std::vector<bool> allMade(7, true);
    // Unless lock, folder and seek calls are asked for, only the final close of the folder is
    // noted.
    EXPECT_EQ(run(false, 0), std::make_pair(std::vector<std::string>{"close"}, allMade));
    const std::vector<std::string> noted = {"flock",   "fcntl",   "mkdir", "lseek",
                                            "opendir", "readdir", "close"};
    EXPECT_EQ(run(true, 0), std::make_pair(noted, allMade));
    // Where each noted call stands among the calls made, fcntl(F_GETFD) being the third.
    const std::size_t place[] = {0, 1, 3, 4, 5, 6};
    // failing takes the six noted calls before the close in turn. With 3, for example, mkdir
    // fails, which is slot 3 in made, because slot 2 is the unnoted fcntl(F_GETFD).
    for (std::size_t failing = 1; failing <= std::size(place); ++failing)
    {
        std::vector<bool> made = allMade;
        made[place[failing - 1]] = false;
        // Without a listing there is no entry either.
        made[6] = made[6] && made[5];
        EXPECT_EQ(run(true, failing).second, made) << noted[failing - 1] << " failing";
    }
}

TEST(SystemCallFaultsTest, ACloseIsMadeAndThenReportedAsFailed)
{
    const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    int result = 0;
    int error = 0;
    {
        SystemCallFaults faults(1, EIO);
        // Reported as failed, yet the descriptor is closed, as the EBADF from fcntl below shows.
        result = ::close(descriptor);
        error = errno;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SystemCallFaultsTest, PosixFallocateGivesItsErrorAsTheResult)
{
    Testing::TemporaryDirectory dir;
    const std::string file = (dir.Path() / "file").string();
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    // errno is cleared so that the check below shows posix_fallocate left errno untouched.
    errno = 0;
    int result = 0;
    {
        SystemCallFaults faults(1, ENOSPC);
        result = ::posix_fallocate(descriptor, 0, 4096);
    }
    // posix_fallocate returns its error number rather than -1.
    EXPECT_EQ(result, ENOSPC);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(fs::file_size(file), 0u);
    // The one fault has been used up, so the same call is made now and the file grows.
    EXPECT_EQ(::posix_fallocate(descriptor, 0, 4096), 0);
    EXPECT_EQ(fs::file_size(file), 4096u);
    ::close(descriptor);
}

TEST(SystemCallFaultsTest, OtherThreadsAreNotAffected)
{
    Testing::TemporaryDirectory dir;
    Testing::WriteBytes(dir.Path() / "theirs", "");
    Testing::WriteBytes(dir.Path() / "mine", "");
    // Active on the test's thread only.
    SystemCallFaults faults(1, EIO);
    int theirs = -1;
    // The other thread has been joined before its result is checked.
    std::thread([&] { theirs = ::unlink((dir.Path() / "theirs").c_str()); }).join();
    EXPECT_EQ(theirs, 0);
    EXPECT_TRUE(faults.Calls().empty());
    EXPECT_FALSE(faults.Injected());
    // The first call on this thread is the one that fails.
    EXPECT_EQ(::unlink((dir.Path() / "mine").c_str()), -1);
    EXPECT_TRUE(faults.Injected());
    EXPECT_EQ(NamesOf(faults.Calls()), std::vector<std::string>{"unlink"});
}

} // namespace
