#pragma once

#include "Platform/Process.h"
#include "Platform/Text.h"
#include "SystemControl/Framework/CSystemControl.h"
#include "SystemControl/Framework/CSystemLogIf.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/Processes.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TemporaryDirectory.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace LauncherTestSupport
{

namespace fs = std::filesystem;

// One event as the launcher wrote it: its number and its integer parameters.
struct Event
{
    int number;
    std::vector<int> parameters;

    bool operator==(const Event& other) const
    {
        return number == other.number && parameters == other.parameters;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Event& event)
{
    out << event.number;
    for (const int parameter : event.parameters)
    {
        out << " " << parameter;
    }
    return out;
}

// A system log that keeps the events it is given.
class RecordingSystemLog : public Common::SystemControl::Framework::CSystemLogIf
{
public:
    using CSystemLogIf::AddParameter;
    CSystemLogIf& AddParameter(const wchar_t*) override { return Unexpected(); }
    CSystemLogIf& AddParameter(const std::wstring&) override { return Unexpected(); }
    CSystemLogIf& AddParameter(bool) override { return Unexpected(); }
    CSystemLogIf& AddParameter(double) override { return Unexpected(); }
    CSystemLogIf& AddParameter(float) override { return Unexpected(); }
    CSystemLogIf& AddParameter(std::int64_t) override { return Unexpected(); }
    CSystemLogIf& AddParameter(int value) override
    {
        m_pending.parameters.push_back(value);
        return *this;
    }
    void BeginMessage(int eventNumber) override { m_pending = Event{eventNumber, {}}; }
    void CommitMessage() override { events.push_back(m_pending); }

    std::vector<Event> events;

private:
    // The launcher passes integers only; anything else shows up as a parameter of -1.
    CSystemLogIf& Unexpected()
    {
        m_pending.parameters.push_back(-1);
        return *this;
    }

    Event m_pending{0, {}};
};

// A fresh registry with a recording system log, for the life of the object.
class RecordedEvents
{
public:
    RecordedEvents()
    {
        Common::SystemControl::Framework::CSystemControl::Create();
        Common::SystemControl::Framework::CSystemControl::SetSystemLog(&m_log);
    }
    ~RecordedEvents()
    {
        Common::SystemControl::Framework::CSystemControl::SetSystemLog(nullptr);
        Common::SystemControl::Framework::CSystemControl::Release();
    }
    RecordedEvents(const RecordedEvents&) = delete;
    RecordedEvents& operator=(const RecordedEvents&) = delete;

    const std::vector<Event>& Events() const { return m_log.events; }

private:
    RecordingSystemLog m_log;
};

using Testing::Eventually;
using Testing::IsRunning;
using Testing::ReadBytes;
using Testing::WriteScript;

// Writes the file with exactly `bytes`, creating the folders it lies in.
inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    Testing::WriteBytes(path, bytes);
}

// The lines of a text file, without their line ends.
inline std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The message texts of the launcher's log file, one per line, without the time, computer and
// user in front of them.
inline std::vector<std::string> LogMessages(const fs::path& log)
{
    std::vector<std::string> messages;
    for (const std::string& line : ReadLines(log))
    {
        const std::size_t start = line.find("]: ");
        messages.push_back(start == std::string::npos ? line : line.substr(start + 3));
    }
    return messages;
}

// The sanitizer runtime, when there is one, must leave the Java runtime's own use of signals
// alone, and the runtime's memory is not the launcher's to account for.
inline std::string SanitizerOptionsForTheJavaRuntime()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options != nullptr ? options : "") +
           ":handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
}

// An install tree of the launcher with the user's and all users' data folders around it, in a
// temporary folder, and the environment that points the launcher at them:
//   install/                      the launcher's current folder
//   home/Corvane/Velno Fenmoor    the user's data folder (XDG_DATA_HOME = home)
//   common/Corvane/Velno Fenmoor  the all-users data folder (XDG_DATA_DIRS = common)
//   runtime/                      the user's runtime folder (XDG_RUNTIME_DIR)
// The fakes of the security library and the Java runtime write what they are asked to
// sec-calls.txt and jvm-record.txt beside the install folder.
class StagedInstall
{
    // First: the paths below are made from it.
    Testing::TemporaryDirectory m_dir;

public:
    StagedInstall()
    {
        fs::create_directories(install);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    const fs::path& Root() const { return m_dir.Path(); }

    void StageSecurityLibrary(const fs::path& library) const
    {
        fs::create_directories(install / "bin" / "Win32");
        fs::copy_file(library, install / "bin" / "Win32" / "libFenmoorSec.so",
                      fs::copy_options::overwrite_existing);
    }
    // The service program is a copy of the sleeper, which notes its id in SecSerFm.pid.
    void StageLastingService() const
    {
        fs::create_directories(install / "bin" / "Win32");
        fs::copy_file(SLEEPER_PROGRAM, install / "bin" / "Win32" / "SecSerFm",
                      fs::copy_options::overwrite_existing);
    }
    // A service program that ends at once.
    void StageEndingService() const
    {
        WriteScript(install / "bin" / "Win32" / "SecSerFm", "exit 0");
    }
    std::string ServiceId() const { return ReadBytes(install / "bin" / "Win32" / "SecSerFm.pid"); }

    void WriteControlConfig(const std::string& text) const
    {
        WriteFile(install / "fenmoor-ctrl-config.cfg", text);
    }

    fs::path LogFile() const { return userData / "fenmoor_starter.log"; }

    // Makes the staged tree one in which another user (Testing::kAnotherUser) can start the
    // launcher: everyone may enter it, the user's folders (home and runtime) and what they hold
    // become theirs, and the launcher program and the test's client classes are copied into
    // it, as the build folder need not be reachable for them (a checkout in a private home
    // folder, say). Again after the user's folders gained files. False where it cannot be done
    // (it needs a privileged test).
    bool HandToAnotherUser() const
    {
        fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
        if (!fs::exists(StagedLauncher()))
        {
            fs::copy_file(FENMOOR_PROGRAM, StagedLauncher());
            fs::copy(TEST_CLASSES, StagedClasses(), fs::copy_options::recursive);
        }
        fs::create_directories(home);
        bool handed = Testing::GiveToAnotherUser(runtime) && Testing::GiveToAnotherUser(home);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home))
        {
            handed = handed && Testing::GiveToAnotherUser(entry.path());
        }
        return handed;
    }
    // The copies of the launcher program and of the client classes that HandToAnotherUser
    // makes.
    fs::path StagedLauncher() const { return m_dir.Path() / "Fenmoor"; }
    fs::path StagedClasses() const { return m_dir.Path() / "classes"; }
    std::vector<std::string> SecurityCalls() const { return ReadLines(securityCalls); }
    std::vector<std::string> JvmRecord() const { return ReadLines(jvmRecord); }

    const fs::path install = m_dir.Path() / "install";
    const fs::path home = m_dir.Path() / "home";
    const fs::path common = m_dir.Path() / "common";
    const fs::path runtime = m_dir.Path() / "runtime";
    const fs::path userData = home / "Corvane" / "Velno Fenmoor";
    const fs::path allUsersData = common / "Corvane" / "Velno Fenmoor";
    const fs::path securityCalls = m_dir.Path() / "sec-calls.txt";
    const fs::path jvmRecord = m_dir.Path() / "jvm-record.txt";

private:
    Testing::ScopedEnvironmentVariable m_dataHome{"XDG_DATA_HOME", home.string()};
    Testing::ScopedEnvironmentVariable m_dataDirs{"XDG_DATA_DIRS", common.string()};
    Testing::ScopedEnvironmentVariable m_runtimeDir{"XDG_RUNTIME_DIR", runtime.string()};
    Testing::ScopedEnvironmentVariable m_home{"HOME", home.string()};
    // The user's state folder is the one in the home folder.
    Testing::ScopedEnvironmentVariable m_state{"XDG_STATE_HOME", std::nullopt};
    Testing::ScopedEnvironmentVariable m_temporary{"TMPDIR", m_dir.Path().string()};
    Testing::ScopedEnvironmentVariable m_calls{"FENMOOR_FAKE_SEC_CALLS", securityCalls.string()};
    Testing::ScopedEnvironmentVariable m_record{"FENMOOR_FAKE_JVM_RECORD", jvmRecord.string()};
};

// Makes a folder the current one for the life of the object.
class CurrentFolder
{
public:
    explicit CurrentFolder(const fs::path& folder) : m_before(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(m_before); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path m_before;
};

// Runs the launcher program, or `program`, in the install folder and waits up to 3 minutes for
// its end; its exit code (-1 when a signal ended it), or below -1 when it did not start or end.
inline int RunLauncher(const fs::path& install, const char* program = FENMOOR_PROGRAM)
{
    std::unique_ptr<Platform::Process> process;
    {
        CurrentFolder current(install);
        process = Platform::Process::Start(Platform::Utf8ToWide(program));
    }
    if (!process)
    {
        ADD_FAILURE() << program << " did not start";
        return -2;
    }
    if (!process->WaitForEnd(std::chrono::minutes(3)))
    {
        process->Terminate();
        ADD_FAILURE() << program << " did not end";
        return -3;
    }
    return process->ExitCode();
}

} // namespace LauncherTestSupport
