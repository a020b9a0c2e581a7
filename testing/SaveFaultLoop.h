#pragma once

#include "testing/FileBytes.h"
#include "testing/SystemCallFaults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// A loop over the file system calls of a save: the save runs once as it is, then again and
// again with its first call failing, its second, and so on, each with every error that fits
// that call, until a run in which no call was made to fail. After every run the file holds its
// old content or its new content whole, the save said which, the file keeps its mode and owner,
// and the folder holds no name that was not there before, but for the file a save made.
namespace Testing
{

// A save under test: true when it reports that the new content is in place.
using Save = std::function<bool()>;

// What one run of a save reported and the calls it made.
struct SaveRun
{
    // False when the run could not be made at all (a child that failed to start, say).
    bool ran = false;
    bool saved = false;
    bool injected = false;
    std::vector<SystemCall> calls;
};

// Runs a save with its `failing`-th call failing with `error`; with `failing` 0 none fails.
using SaveRunner = std::function<SaveRun(const Save& save, std::size_t failing, int error)>;

// Runs the save in this process, on this thread.
inline SaveRun RunHere(const Save& save, std::size_t failing, int error)
{
    SaveRun run;
    SystemCallFaults faults(failing, error);
    run.saved = save();
    run.injected = faults.Injected();
    run.calls = faults.Calls();
    run.ran = true;
    return run;
}

namespace Detail
{

// Memory that a child process shares with the test: what the child puts there, the test reads
// once the child has ended.
class SharedText
{
public:
    SharedText()
        : m_memory(
              ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~SharedText()
    {
        if (m_memory != MAP_FAILED)
        {
            ::munmap(m_memory, kSize);
        }
    }
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    bool Put(const std::string& text)
    {
        if (m_memory == MAP_FAILED || text.size() + sizeof(std::size_t) > kSize)
        {
            return false;
        }
        const std::size_t size = text.size();
        std::memcpy(m_memory, &size, sizeof size);
        std::memcpy(static_cast<char*>(m_memory) + sizeof size, text.data(), size);
        return true;
    }

    std::string Get() const
    {
        std::size_t size = 0;
        std::memcpy(&size, m_memory, sizeof size);
        return std::string(static_cast<const char*>(m_memory) + sizeof size, size);
    }

private:
    static constexpr std::size_t kSize = 1 << 20;
    void* m_memory;
};

// A run as lines of text: what the save reported, then one line for each call.
inline std::string Encode(const SaveRun& run)
{
    std::ostringstream text;
    text << run.saved << ' ' << run.injected << '\n';
    for (const SystemCall& call : run.calls)
    {
        text << call.name << ' ' << call.unnamed << ' ' << call.create << ' ' << call.path << '\n';
    }
    return text.str();
}

inline SaveRun Decode(const std::string& encoded)
{
    std::istringstream text(encoded);
    SaveRun run;
    text >> run.saved >> run.injected;
    SystemCall call;
    while (text >> call.name >> call.unnamed >> call.create)
    {
        text.get();
        std::getline(text, call.path);
        run.calls.push_back(call);
    }
    run.ran = true;
    return run;
}

} // namespace Detail

// Runs the save in a child process that `start` starts (ExitCodeInChild, RunAsAnotherUser) and
// that runs `enter` first: a filter to install, a library to initialise. Only the save's own
// calls count.
inline SaveRunner InChild(std::function<int(const std::function<int()>&)> start,
                          std::function<bool()> enter)
{
    return [start, enter](const Save& save, std::size_t failing, int error)
    {
        Detail::SharedText shared;
        const int exitCode = start(
            [&]
            {
                if (!enter())
                {
                    return 3;
                }
                return shared.Put(Detail::Encode(RunHere(save, failing, error))) ? 0 : 4;
            });
        EXPECT_EQ(exitCode, 0) << "the child could not run the save";
        return exitCode == 0 ? Detail::Decode(shared.Get()) : SaveRun();
    };
}

// The group, and the permission bits with it, that a file's new content has where it cannot be
// given the file's group.
struct OtherGroup
{
    gid_t group = 0;
    unsigned mode = 0;
};

// The file a save writes: the name, its content before (none: no file has the name), the new
// content, and the mode, owner and group the file has whenever it exists. Where the writer may
// not give a file the file's group, the new content has the group and mode `withoutItsGroup`
// instead (the group of the writer's new files, with bits narrowed for it); where the writer may,
// it has them only when the call that gives the group was made to fail.
struct SavedFile
{
    std::filesystem::path path;
    std::optional<std::string> before;
    std::string after;
    unsigned mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::optional<OtherGroup> withoutItsGroup;
    bool groupKept = true;
};

namespace Detail
{

// Gives the file its state before a save; names that a run left in its folder go.
inline void Restore(const SavedFile& file, const std::vector<std::string>& names)
{
    const std::filesystem::path folder = file.path.parent_path();
    for (const std::string& name : NamesIn(folder))
    {
        if (std::find(names.begin(), names.end(), name) == names.end())
        {
            std::filesystem::remove(folder / name);
        }
    }
    if (!file.before)
    {
        std::filesystem::remove(file.path);
        return;
    }
    WriteBytes(file.path, *file.before);
    ASSERT_EQ(::chmod(file.path.c_str(), file.mode), 0);
    ASSERT_EQ(::chown(file.path.c_str(), file.owner, file.group), 0);
}

// Checks the file and its folder after a run in which `failed` was made to fail (none: no call
// was); `what` says which run it was.
inline void Check(const SavedFile& file, const SaveRun& run, const std::vector<std::string>& names,
                  const SystemCall* failed, const std::string& what)
{
    struct stat status = {};
    const bool exists = ::lstat(file.path.c_str(), &status) == 0;
    const std::optional<std::string> content =
        exists ? std::optional<std::string>(ReadBytes(file.path)) : std::nullopt;
    const bool isNew = content == file.after;
    const std::string found = isNew     ? "the new content"
                              : !exists ? "no file"
                              : content == file.before
                                  ? "the old content"
                                  : std::to_string(content->size()) + " bytes, neither old nor new";
    EXPECT_TRUE(isNew || content == file.before) << what << ": found " << found;
    EXPECT_EQ(run.saved, isNew) << what << ": found " << found;
    if (exists)
    {
        const unsigned mode = status.st_mode & 07777;
        const bool asItWas = mode == file.mode && status.st_gid == file.group;
        const bool groupGiven =
            failed == nullptr || (failed->name != "fchown" && failed->name != "fchownat");
        const bool withoutItsGroup = file.withoutItsGroup && mode == file.withoutItsGroup->mode &&
                                     status.st_gid == file.withoutItsGroup->group;
        if (!isNew || (file.groupKept && groupGiven))
        {
            EXPECT_TRUE(asItWas) << what << ": mode " << std::oct << mode << std::dec << ", group "
                                 << status.st_gid;
        }
        else
        {
            EXPECT_TRUE((file.groupKept && asItWas) || withoutItsGroup)
                << what << ": mode " << std::oct << mode << std::dec << ", group " << status.st_gid;
        }
        EXPECT_EQ(status.st_uid, file.owner) << what;
    }
    std::vector<std::string> expected = names;
    if (!file.before && exists)
    {
        expected.push_back(file.path.filename().string());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(NamesIn(file.path.parent_path()), expected) << what;
}

inline std::string Describe(const SystemCall& call, std::size_t number, int error)
{
    return "call " + std::to_string(number) + " (" + call.name + ") failing with " +
           ::strerrorname_np(error);
}

} // namespace Detail

// Runs the loop for the save of `file` that `runner` runs. The folder holds what it is to hold
// besides the file; the file is given its state before every run. A run whose failing call and
// error `goesOn` names must save all the same. Prints how many calls the save makes when none
// fails and how many runs made one fail.
inline void RunFaultLoop(const std::string& name, const SavedFile& file, const SaveRunner& runner,
                         const Save& save, const SaveGoesOn& goesOn = SavesAfter)
{
    SCOPED_TRACE(name);
    // The names of the folder before a save: the file's, where it exists, and the others.
    std::vector<std::string> names;
    if (file.before)
    {
        names.push_back(file.path.filename().string());
    }
    for (const std::string& other : NamesIn(file.path.parent_path()))
    {
        if (other != file.path.filename().string())
        {
            names.push_back(other);
        }
    }
    std::sort(names.begin(), names.end());

    Detail::Restore(file, names);
    const SaveRun clean = runner(save, 0, 0);
    ASSERT_TRUE(clean.ran);
    Detail::Check(file, clean, names, nullptr, "no call failing");
    ASSERT_TRUE(clean.saved) << "the save fails without a failing call";

    std::size_t runs = 0;
    std::size_t reached = 0;
    // One run past the calls of the clean run: there no call is left to fail.
    for (std::size_t number = 1; number <= clean.calls.size() + 1; ++number)
    {
        const bool past = number > clean.calls.size();
        const std::vector<int> errors =
            past ? std::vector<int>{EIO} : FittingErrors(clean.calls[number - 1]);
        ASSERT_FALSE(errors.empty()) << "no error fits " << clean.calls[number - 1].name;
        for (const int error : errors)
        {
            Detail::Restore(file, names);
            if (::testing::Test::HasFatalFailure())
            {
                return;
            }
            const SaveRun run = runner(save, number, error);
            ASSERT_TRUE(run.ran);
            ++runs;
            if (past)
            {
                EXPECT_FALSE(run.injected) << "more calls than without a failing call";
                Detail::Check(file, run, names, nullptr, "no call left to fail");
                break;
            }
            const std::string what = Detail::Describe(clean.calls[number - 1], number, error);
            // The calls before the failing one are those of the clean run, so the loop reaches
            // each call of it.
            EXPECT_TRUE(run.injected) << what << ": the run made fewer calls";
            reached += run.injected && error == errors.front() ? 1 : 0;
            if (run.calls.size() >= number)
            {
                EXPECT_EQ(run.calls[number - 1].name, clean.calls[number - 1].name) << what;
            }
            if (goesOn(clean.calls[number - 1], error))
            {
                EXPECT_TRUE(run.saved) << what << ": the save did not go on";
            }
            Detail::Check(file, run, names, &clean.calls[number - 1], what);
        }
    }
    std::ostringstream calls;
    for (const SystemCall& call : clean.calls)
    {
        calls << ' ' << call.name;
    }
    std::cout << "[ fault loop ] " << name << ": " << clean.calls.size()
              << " calls without a failure; " << reached << " of them made to fail, in " << runs
              << " runs with one past the last call:" << calls.str() << std::endl;
}

} // namespace Testing
