/*
 * Tests CFile on POSIX: opening, reading, writing, seeking, resizing, the causes of failures, and
 * renaming. It also tests share modes between handles of one process, between processes, against
 * locks taken by other programs, under interrupted system calls, and among threads. HelperProcess
 * runs a separate helper program that opens the file with the given flags, answers with one line
 * and keeps the file open until its input is closed.
 */
#include "Platform/CFile.h"

#include "Platform/Text.h"
#include "Platform/posix/CFileState.h"
#include "Platform/posix/FileDescriptor.h"
#include "testing/AnotherUser.h"
#include "testing/EachCallInterrupted.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Platform::CFile;
using Platform::CFileException;
using Testing::ReadBytes;
using Testing::WriteBytes;

constexpr unsigned kRead = CFile::modeRead;
constexpr unsigned kWrite = CFile::modeWrite;
constexpr unsigned kReadWrite = CFile::modeReadWrite;
constexpr unsigned kCreate = CFile::modeCreate;
constexpr unsigned kCompat = CFile::shareCompat;
constexpr unsigned kExclusive = CFile::shareExclusive;
constexpr unsigned kDenyWrite = CFile::shareDenyWrite;
constexpr unsigned kDenyNone = CFile::shareDenyNone;

// The CFile closes when it leaves scope; the result is CFileException::none on success and else
// the cause that the failed open stored in `error`, so that a table can compare one number per
// case.
int OpenCause(const std::wstring& path, unsigned flags)
{
    CFile file;
    CFileException error;
    if (file.Open(path, flags, &error))
    {
        return CFileException::none;
    }
    return error.GetCause();
}

// Gives the cause of a CFileException thrown by `operation`, or none when it returns normally.
template <typename Operation> int RaisedCause(Operation operation)
{
    try
    {
        operation();
    }
    catch (const CFileException& error)
    {
        return error.GetCause();
    }
    return CFileException::none;
}

// A second process that holds the file open with the given flags until it is finished.
class HelperProcess
{
public:
    HelperProcess(const std::wstring& path, unsigned flags)
    {
        const std::string native = Platform::NativePath(path);
        const std::string flagText = std::to_string(flags);
        int toHelper[2];
        int fromHelper[2];
        // Both pipes are close-on-exec. The dup2 copies on stdin and stdout lose that flag and
        // every other end closes at exec, so the helper's input reaches its end only when m_input
        // closes here.
        if (::pipe2(toHelper, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe failed";
            // On failure m_pid stays -1, so Finish waits for nothing, and the answer stays empty,
            // which fails the caller's check for "opened".
            return;
        }
        // Wrapping each raw end means that it closes on every return path.
        Platform::FileDescriptor helperInput(toHelper[0]);
        m_input = Platform::FileDescriptor(toHelper[1]);
        if (::pipe2(fromHelper, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        Platform::FileDescriptor answer(fromHelper[0]);
        Platform::FileDescriptor helperOutput(fromHelper[1]);
        // If fork fails, m_pid is -1; the write end is then closed below and the read meets its
        // end at once, so the answer is empty.
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(helperInput.Get(), STDIN_FILENO);
            ::dup2(helperOutput.Get(), STDOUT_FILENO);
            ::execl(PLATFORM_SHARE_HELPER, PLATFORM_SHARE_HELPER, native.c_str(), flagText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The parent must close its copies of the helper's ends: with the write end still open
        // here, the read below would never meet its end if the helper died before a newline.
        helperInput.Close();
        helperOutput.Close();
        char c;
        // This blocks until the helper has tried its open, so the caller tests share modes only
        // after the helper holds the file.
        while (::read(answer.Get(), &c, 1) == 1 && c != '\n')
        {
            m_answer += c;
        }
    }
    ~HelperProcess() { Finish(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // "opened" or "failed <cause>".
    const std::string& Answer() const { return m_answer; }

    // Ends the helper, which closes its handle, and waits for it.
    void Finish()
    {
        // Closing the helper's input tells it to finish. Setting m_pid to -1 makes a second call,
        // such as the destructor after an explicit Finish, wait and check nothing again.
        m_input.Close();
        if (m_pid > 0)
        {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            // Exit code 127 from the child means that exec failed, and that fails this check.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    Platform::FileDescriptor m_input;
    std::string m_answer;
};

// Seek(-5, end) on 11 bytes gives position 6, so the read takes "world". SetLength(13) appends two
// zero bytes, and SetLength(5) cuts the file to "hello".
TEST(CFileTest, CreatesWritesReadsSeeksAndResizes)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("data.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path, kCreate | kReadWrite | kDenyNone));
    file.Write("hello world", 11);
    EXPECT_EQ(file.GetLength(), 11u);
    EXPECT_EQ(file.Seek(-5, CFile::end), 6u);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    file.SetLength(13);
    file.SeekToBegin();
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 13u);
    EXPECT_EQ(std::string(buffer, 13), std::string("hello world\0\0", 13));
    file.SetLength(5);
    file.Flush();
    file.Close();
    EXPECT_EQ(ReadBytes(path), "hello");
}

TEST(CFileTest, CreateEmptiesAnExistingFile)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("data.bin");
    WriteBytes(path, "old content");
    CFile file;
    ASSERT_TRUE(file.Open(path, kCreate | kWrite | kDenyNone));
    EXPECT_EQ(file.GetLength(), 0u);
}

// A missing file fails with fileNotFound for reading and for writing without create. A missing
// folder fails with badPath even with create, and a directory fails with accessDenied.
TEST(CFileTest, OpenFailuresCarryTheirCause)
{
    Testing::TemporaryDirectory dir;
    EXPECT_EQ(OpenCause(dir.File("missing"), kRead | kDenyNone), CFileException::fileNotFound);
    EXPECT_EQ(OpenCause(dir.File("missing"), kWrite | kDenyNone), CFileException::fileNotFound);
    EXPECT_EQ(OpenCause(dir.File("no-folder/file"), kCreate | kWrite | kDenyNone),
              CFileException::badPath);
    EXPECT_EQ(OpenCause(dir.Path().wstring(), kRead | kDenyNone), CFileException::accessDenied);
}

// Opening a FIFO would wait for its other end; it is refused at once, as is a device.
TEST(CFileTest, OnlyRegularFilesAreOpenedAndNothingElseHoldsTheOpenUp)
{
    Testing::TemporaryDirectory dir;
    const std::wstring fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(Platform::NativePath(fifo).c_str(), 0600), 0);
    for (const unsigned flags :
         {kRead | kDenyNone, kReadWrite | kDenyNone, kCreate | kReadWrite | kExclusive})
    {
        EXPECT_EQ(OpenCause(fifo, flags), CFileException::accessDenied) << flags;
    }
    // Only failure is checked for a write-only open of a FIFO, not its cause.
    EXPECT_NE(OpenCause(fifo, kWrite | kDenyNone), CFileException::none);
    EXPECT_EQ(OpenCause(L"/dev/null", kRead | kDenyNone), CFileException::accessDenied);
}

// Writing or resizing through a read handle, and reading through a write handle, raise
// accessDenied. A seek before the start raises badSeek, and the file stays "abc".
TEST(CFileTest, OperationsOutsideTheAccessModeRaiseAccessDenied)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("data.bin");
    WriteBytes(path, "abc");
    CFile reader;
    ASSERT_TRUE(reader.Open(path, kRead | kDenyNone));
    EXPECT_EQ(RaisedCause([&] { reader.Write("x", 1); }), CFileException::accessDenied);
    EXPECT_EQ(RaisedCause([&] { reader.SetLength(0); }), CFileException::accessDenied);
    CFile writer;
    ASSERT_TRUE(writer.Open(path, kWrite | kDenyNone));
    char c;
    EXPECT_EQ(RaisedCause([&] { writer.Read(&c, 1); }), CFileException::accessDenied);
    EXPECT_EQ(RaisedCause([&] { writer.Seek(-1, CFile::begin); }), CFileException::badSeek);
    EXPECT_EQ(ReadBytes(path), "abc");
}

TEST(CFileTest, RenameReplaces)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("a"), "new");
    WriteBytes(dir.File("b"), "old");
    // The rename replaces the existing "b", and a second rename fails with fileNotFound because
    // "a" is gone.
    ASSERT_TRUE(CFile::Rename(dir.File("a"), dir.File("b")));
    EXPECT_EQ(ReadBytes(dir.File("b")), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "a"));
    CFileException error;
    EXPECT_FALSE(CFile::Rename(dir.File("a"), dir.File("b"), &error));
    EXPECT_EQ(error.GetCause(), CFileException::fileNotFound);
}

// `first` is opened and kept open while `second` is tried; `secondOpens` tells whether that try
// must succeed.
struct ShareCase
{
    unsigned first;
    unsigned second;
    bool secondOpens;
};

// Compat behaves as exclusive here. A deny-write holder refuses any opener that writes, and a
// present writer refuses a deny-write opener. Two deny-none writers open side by side.
const ShareCase kShareCases[] = {
    {kRead | kExclusive, kRead | kDenyNone, false},
    {kRead | kCompat, kRead | kDenyNone, false},
    {kRead | kDenyNone, kRead | kExclusive, false},
    {kWrite | kDenyNone, kRead | kCompat, false},
    {kRead | kDenyWrite, kRead | kDenyNone, true},
    {kRead | kDenyWrite, kRead | kDenyWrite, true},
    {kRead | kDenyWrite, kWrite | kDenyNone, false},
    {kRead | kDenyWrite, kReadWrite | kDenyNone, false},
    {kRead | kDenyWrite, kCreate | kReadWrite | kDenyNone, false},
    {kReadWrite | kDenyNone, kRead | kDenyWrite, false},
    {kWrite | kDenyNone, kRead | kDenyWrite, false},
    {kReadWrite | kDenyNone, kReadWrite | kDenyNone, true},
    {kWrite | kDenyNone, kWrite | kDenyNone, true},
    {kRead | kDenyNone, kCreate | kWrite | kDenyNone, true},
};

TEST(CFileTest, ShareModesBetweenHandlesOfOneProcess)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("shared.bin");
    for (const ShareCase& c : kShareCases)
    {
        SCOPED_TRACE("first " + std::to_string(c.first) + ", second " + std::to_string(c.second));
        WriteBytes(path, "content");
        auto first = std::make_unique<CFile>();
        ASSERT_TRUE(first->Open(path, c.first));
        EXPECT_EQ(OpenCause(path, c.second),
                  c.secondOpens ? CFileException::none : CFileException::sharingViolation);
        if (!c.secondOpens)
        {
            // A refused create must not have emptied the file.
            EXPECT_EQ(ReadBytes(path), "content");
            // Once the first handle closes, the same open must succeed, which shows that the
            // refusal came only from the first handle's hold.
            first.reset();
            EXPECT_EQ(OpenCause(path, c.second), CFileException::none);
        }
    }
}

// A signal that interrupts a call of an open (the open, the lock that makes testing and placing
// share modes one step, the tests and marks of the share modes, the emptying of a created file)
// holds up nothing: each open is refused or not as without the signal, and a refused create
// leaves the file as it was.
TEST(CFileTest, NoInterruptedCallChangesWhatAnOpenFinds)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("shared.bin");
    for (const ShareCase& c : kShareCases)
    {
        WriteBytes(path, "content");
        CFile first;
        ASSERT_TRUE(first.Open(path, c.first));
        // The expected text is the cause, a comma and the file's content; an allowed create
        // empties the file, so its content part is empty.
        const bool emptied = c.secondOpens && (c.second & kCreate) != 0;
        const std::string expected =
            std::to_string(c.secondOpens ? CFileException::none
                                         : CFileException::sharingViolation) +
            ", " + (emptied ? "" : "content");
        int cause = CFileException::none;
        // The arguments are the case's name, the expected text, a step that restores the file, the
        // open under test, and the report that is compared with `expected`.
        Testing::ExpectEveryInterruptedCallToGive<std::string>(
            "first " + std::to_string(c.first) + ", second " + std::to_string(c.second), expected,
            [&] { WriteBytes(path, "content"); }, [&] { cause = OpenCause(path, c.second); },
            [&] { return std::to_string(cause) + ", " + ReadBytes(path); });
    }
}

// The same for the locks of a rewrite in place: the test that no other handle holds the file,
// which then stays held, and the mark of the one handle that rewrites it.
TEST(CFileTest, NoInterruptedCallChangesWhatTheLocksOfARewriteInPlaceFind)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("rewritten.bin");
    WriteBytes(path, "content");
    const std::string native = Platform::NativePath(path);
    const auto open = [&]
    {
        return Platform::FileDescriptor(::open(native.c_str(), O_RDWR | O_CLOEXEC));
    };
    // HoldIfNoOtherHandle is reported as text so that it can be compared like the cause of a mark.
    const auto hold = [](int handle)
    {
        return std::string(Platform::HoldIfNoOtherHandle(handle) ? "held" : "not held");
    };
    const auto mark = [](int handle)
    {
        return std::to_string(RaisedCause([&] { Platform::MarkRewritingInPlace(handle); }));
    };
    struct Case
    {
        const char* what;
        std::function<std::string(int)> lock;
        // Whether another handle reads the file and another one rewrites it in place.
        bool othersHoldIt;
        std::string expected;
    };
    const Case cases[] = {
        {"holding a file no other handle has", hold, false, "held"},
        {"holding a file other handles have", hold, true, "not held"},
        {"marking the rewrite of a file", mark, false, std::to_string(CFileException::none)},
        {"marking the rewrite of a file another handle rewrites", mark, true,
         std::to_string(CFileException::sharingViolation)},
    };
    for (const Case& c : cases)
    {
        CFile reader;
        Platform::FileDescriptor rewriter;
        // Another handle reads the file through CFile, and a raw handle is marked as rewriting in
        // place, so holding must fail and a second mark must raise sharingViolation.
        if (c.othersHoldIt)
        {
            ASSERT_TRUE(reader.Open(path, kRead | kDenyNone));
            rewriter = open();
            ASSERT_TRUE(rewriter.IsOpen());
            Platform::MarkRewritingInPlace(rewriter.Get());
        }
        // The handle is opened in the restore step and closed in the report, so every try starts
        // from a fresh handle.
        Platform::FileDescriptor handle;
        std::string found;
        Testing::ExpectEveryInterruptedCallToGive<std::string>(
            c.what, c.expected, [&] { handle = open(); }, [&] { found = c.lock(handle.Get()); },
            [&]
            {
                handle.Close();
                return found;
            });
    }
}

TEST(CFileTest, EveryWriterKeepsDenyWriteOut)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("shared.bin");
    WriteBytes(path, "content");
    auto writer1 = std::make_unique<CFile>();
    auto writer2 = std::make_unique<CFile>();
    ASSERT_TRUE(writer1->Open(path, kWrite | kDenyNone));
    ASSERT_TRUE(writer2->Open(path, kWrite | kDenyNone));
    // Closing one of two writers must not lift the block on deny-write; only after both close does
    // the deny-write open succeed.
    writer1.reset();
    EXPECT_EQ(OpenCause(path, kRead | kDenyWrite), CFileException::sharingViolation);
    writer2.reset();
    EXPECT_EQ(OpenCause(path, kRead | kDenyWrite), CFileException::none);
}

TEST(CFileTest, ShareModesBetweenProcesses)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("shared.bin");
    WriteBytes(path, "content");
    for (const ShareCase& c : kShareCases)
    {
        SCOPED_TRACE("helper " + std::to_string(c.first) + ", here " + std::to_string(c.second));
        // The helper holds the file with the first flags while this process tries the second.
        // After Finish the same open must succeed, and the file is rewritten because a create may
        // have emptied it.
        HelperProcess helper(path, c.first);
        ASSERT_EQ(helper.Answer(), "opened");
        EXPECT_EQ(OpenCause(path, c.second),
                  c.secondOpens ? CFileException::none : CFileException::sharingViolation);
        helper.Finish();
        EXPECT_EQ(OpenCause(path, c.second), CFileException::none);
        WriteBytes(path, "content");
    }
}

TEST(CFileTest, AnotherProcessIsRefusedWhileThisOneHoldsTheFile)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("shared.bin");
    WriteBytes(path, "content");
    {
        // This is the other direction: this process holds the file and the helper is refused.
        // Deny-write refuses the helper's create and leaves the content, but lets a plain reader
        // in. Once nothing here holds the file, the helper may open it exclusively.
        CFile exclusive;
        ASSERT_TRUE(exclusive.Open(path, kRead | kExclusive));
        HelperProcess reader(path, kRead | kDenyNone);
        EXPECT_EQ(reader.Answer(), "failed " + std::to_string(CFileException::sharingViolation));
    }
    {
        CFile denyWrite;
        ASSERT_TRUE(denyWrite.Open(path, kRead | kDenyWrite));
        HelperProcess writer(path, kCreate | kWrite | kDenyNone);
        EXPECT_EQ(writer.Answer(), "failed " + std::to_string(CFileException::sharingViolation));
        HelperProcess reader(path, kRead | kDenyNone);
        EXPECT_EQ(reader.Answer(), "opened");
    }
    EXPECT_EQ(ReadBytes(path), "content");
    HelperProcess exclusive(path, kRead | kExclusive);
    EXPECT_EQ(exclusive.Answer(), "opened");
}

TEST(CFileTest, AFileLockedByAnotherProgramIsNotWaitedForWithoutEnd)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("locked.bin");
    WriteBytes(path, "content");
    Platform::FileDescriptor foreign(
        ::open(Platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(foreign.IsOpen());
    // An exclusive flock held by another program must make the open fail at once with
    // sharingViolation rather than wait for the lock to go away.
    ASSERT_EQ(::flock(foreign.Get(), LOCK_EX), 0);
    EXPECT_EQ(OpenCause(path, kRead | kDenyNone), CFileException::sharingViolation);
    foreign.Close();
    EXPECT_EQ(OpenCause(path, kRead | kDenyNone), CFileException::none);
}

// A reader of a file that it may not write (another user's) takes no share mode, so that no
// lock of another reader holds it up. That must not depend on how the system answers the test
// of writability: older container runtimes answer the call the C library makes for it with
// EPERM, kernels without it with ENOSYS, and where no /proc is mounted (a chroot, say) the path
// it is asked for leads nowhere.
TEST(CFileTest, AReadOfAnotherUsersFileIsHeldUpByNoLockWhateverTheAccessTestAnswers)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        // The test needs a second user to run as; without one it is skipped with the reason.
        GTEST_SKIP() << why;
    }
    Testing::TemporaryDirectory dir;
    // The folder and the file are readable by every user but writable only by their owner, so the
    // other user can read the file but not write it.
    std::filesystem::permissions(dir.Path(), static_cast<std::filesystem::perms>(0755));
    const std::wstring path = dir.File("all-users.db");
    WriteBytes(path, "content");
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0644));
    // A reader of the file holds a read lock on all of it, as a backup tool does.
    Platform::FileDescriptor foreign(
        ::open(Platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(foreign.IsOpen());
    // A length of zero from l_start 0 makes the read lock cover the whole file, however long it
    // grows.
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(foreign.Get(), F_SETLK, &lock), 0);
    const auto readAsAnotherUser = [&](const std::function<bool()>& enter)
    {
        return Testing::RunAsAnotherUser(
            [&] { return enter() ? OpenCause(path, kRead | kDenyWrite) : 100; });
    };
    struct Case
    {
        const char* name;
        std::function<int()> read;
    };
    const Case cases[] = {
        {"as it is",
         [&]
         {
             return readAsAnotherUser([] { return true; });
         }},
        {"ENOSYS",
         [&]
         {
             return readAsAnotherUser([] { return Testing::FilterOutFaccessat2(ENOSYS); });
         }},
        {"EPERM",
         [&]
         {
             return readAsAnotherUser([] { return Testing::FilterOutFaccessat2(EPERM); });
         }},
        {"no /proc",
         [&]
         {
             // An empty file system over /proc, in a mount namespace of the child's own.
             return Testing::ExitCodeInChild(
                 [&]
                 {
                     // The recursive private root keeps the tmpfs mounted over /proc inside the
                     // child's namespace; 101 marks that this setup failed.
                     if (::unshare(CLONE_NEWNS) != 0 ||
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         ::mount("fenmoor-test", "/proc", "tmpfs", 0, "size=4k") != 0)
                     {
                         return 101;
                     }
                     return readAsAnotherUser([] { return true; });
                 });
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(), CFileException::none);
    }
}

TEST(CFileConcurrency, ExclusiveHandlesNeverOverlap)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("shared.bin");
    WriteBytes(path, "content");
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // Even threads open exclusively and odd ones read-write with compat, so compat is
                // also tested as exclusive.
                const unsigned flags = t % 2 == 0 ? kRead | kExclusive : kReadWrite | kCompat;
                for (int i = 0; i < 200; ++i)
                {
                    CFile file;
                    if (!file.Open(path, flags))
                    {
                        continue;
                    }
                    ++opened;
                    // A holder count other than 1 just after an open means that two handles held
                    // the file at once.
                    if (++holders != 1)
                    {
                        ++overlaps;
                    }
                    --holders;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    // At least one open must have succeeded, or the absence of overlaps would prove nothing.
    EXPECT_GT(opened.load(), 0);
}

} // namespace
