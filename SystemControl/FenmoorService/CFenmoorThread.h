#pragma once

#include "Platform/SharedLibrary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <jni.h>

// The holder of one start attempt: the security library, kept loaded while the attempt lasts,
// and the Java runtime created in this process, with the client application's entry. It
// starts no thread; everything runs on the caller's thread, the main thread.
class CFenmoorThread
{
public:
    CFenmoorThread();
    // Releases the security library. The Java runtime and its library stay in the process:
    // the runtime's threads go on running in them.
    virtual ~CFenmoorThread();
    CFenmoorThread(const CFenmoorThread&) = delete;
    CFenmoorThread& operator=(const CFenmoorThread&) = delete;

    // Loads the security library and waits through it until the security service program is
    // ready. False after event 5010 (library missing), 5011 (wait export missing) or the event
    // for the wait's result code.
    bool loadSecurityLibrary();
    // Narrows the command and the options, splits the options at white space and creates the
    // Java runtime with them.
    bool initProcess(const std::wstring& command, const std::wstring& options);
    // Loads the Java runtime library `command` and creates the runtime with `options` (8-bit
    // text of the code page) and the runtime's "abort" and "exit" hooks.
    bool createJavaVM(const std::string& command, const std::vector<std::string>& options);
    // The statuses of the application's entry: it ran and returned normally, or how it failed.
    static constexpr int kEntryRan = 0;
    static constexpr int kEntryClassRaised = 4;  // the class lookup raised an exception
    static constexpr int kEntryClassMissing = 5; // no class and no exception
    static constexpr int kEntryMainMissing = 6;  // the class has no "main"
    static constexpr int kEntryMainRaised = 10;  // "main" ended with an exception

    // Runs the application's entry once: kEntryRan when it ran and returned normally, else the
    // status of callJavaEntry. Then the main thread leaves the Java runtime (m_Env is cleared).
    // A second call returns kEntryRan and runs nothing.
    int startJavaMain();
    // Calls the static "main" of `className` with an empty argument array and returns its
    // status when it returns.
    int callJavaEntry(JNIEnv* env, const std::string& className);

    // The shutdown time of the control entry: the bound of the wait for the security service
    // program to end.
    std::int64_t m_ShutdownTimeInMs = 0;
    // The application's entry has been started; the starter's run loop polls it.
    bool m_Started = false;
    std::unique_ptr<Platform::SharedLibrary> m_SecurityLibrary;
    std::unique_ptr<Platform::SharedLibrary> m_JvmLibrary;
    // The main thread's interface to the Java runtime, until the entry has returned, and the
    // runtime itself.
    JNIEnv* m_Env = nullptr;
    JavaVM* m_Vm = nullptr;
};

// Starts one attempt on the current starter: the security service program, a new holder that
// loads the security library and waits for the service, then the Java runtime of every entry
// under "Control.Process" of the control configuration. True when the last entry's runtime was
// created; else the holder is gone again.
bool startControlProcess();

// Stops the attempt of the current starter: destroys its Java runtime, deletes the holder,
// gives the security service program a bounded time to end and then ends it, pauses, and ends
// every security service program of the user with its descendants.
void stopControlProcess();

// Writes the event for a non-zero result code of the security library.
void logSecurityError(int code);

// Ends every security service program of the user, with its descendants.
void killSecurityService();
