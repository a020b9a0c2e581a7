#include "SystemControl/FenmoorService/CFenmoorThread.h"

#include "Platform/Console.h"
#include "Platform/Folders.h"
#include "Platform/LibrarySearchFolder.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/CFenmoorStarter.h"
#include "SystemControl/FenmoorService/FenmoorEvents.h"
#include "SystemControl/FenmoorService/FenmoorSecExports.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types.pb.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <thread>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;
using Common::SystemControl::Framework::CConfigurationIf;

namespace
{

// The security service program, relative to the current folder, and its program name.
constexpr wchar_t kServiceProgram[] = L"bin/Win32/SecSerFm";
constexpr wchar_t kServiceImageName[] = L"SecSerFm";

constexpr wchar_t kJavaLibraryFolder[] = L"./jre/bin";
constexpr char kEntryClass[] = "com/corvane/fenmoor/FenmoorApplication";

constexpr std::int64_t kDefaultShutdownTimeMs = 5000;
// However long an entry asks for, the wait for the service program ends after this.
constexpr std::int64_t kLongestShutdownTimeMs = 10 * 60 * 1000;
constexpr auto kPauseBeforeKill = std::chrono::milliseconds(5000);

using CreateJavaVMFunction = jint(JNICALL*)(JavaVM** vm, void** env, void* arguments);

// The Java runtime calls these when the application ends it and when it aborts; the runtime
// ends the process afterwards.
void JNICALL onJavaExit(jint /*code*/)
{
    killSecurityService();
}

void JNICALL onJavaAbort()
{
    killSecurityService();
}

std::vector<std::string> splitOptions(const std::string& options)
{
    const char* const separators = " \t\n\v\f\r";
    std::vector<std::string> tokens;
    for (std::size_t start = options.find_first_not_of(separators); start != std::string::npos;)
    {
        const std::size_t end = options.find_first_of(separators, start);
        tokens.push_back(options.substr(start, end - start));
        start = end == std::string::npos ? end : options.find_first_not_of(separators, end);
    }
    return tokens;
}

// Keeps a library loaded until the process has ended, through its exit as well: the Java
// runtime's threads go on running in it. Held through a pointer that is never deleted.
void keepLoaded(std::unique_ptr<Platform::SharedLibrary> library)
{
    static auto* const kept = new std::vector<std::unique_ptr<Platform::SharedLibrary>>();
    kept->push_back(std::move(library));
}

bool exceptionRaised(JNIEnv* env)
{
    if (env->ExceptionOccurred() == nullptr)
    {
        return false;
    }
    env->ExceptionDescribe();
    return true;
}

} // namespace

CFenmoorThread::CFenmoorThread() = default;

CFenmoorThread::~CFenmoorThread()
{
    if (m_JvmLibrary)
    {
        keepLoaded(std::move(m_JvmLibrary));
    }
}

bool CFenmoorThread::loadSecurityLibrary()
{
    Platform::SetLibrarySearchFolder(kSecurityLibraryFolder);
    m_SecurityLibrary = Platform::LoadSharedLibrary(kSecurityLibraryName);
    Platform::SetLibrarySearchFolder(std::wstring());
    if (!m_SecurityLibrary)
    {
        writeEvent(logprotos::SEC_DLL_NA);
        return false;
    }
    const auto waitForSecurity =
        reinterpret_cast<DLLFunc7Function>(m_SecurityLibrary->GetSymbol("DLLFunc7"));
    if (waitForSecurity == nullptr)
    {
        writeEvent(logprotos::SEC_DLL_METHOD_NA);
        return false;
    }
    const int code = waitForSecurity();
    if (code != SEC_OK)
    {
        logSecurityError(code);
        return false;
    }
    return true;
}

bool CFenmoorThread::initProcess(const std::wstring& command, const std::wstring& options)
{
    return createJavaVM(Platform::NarrowStringCLocale(command),
                        splitOptions(Platform::NarrowStringCLocale(options)));
}

bool CFenmoorThread::createJavaVM(const std::string& command,
                                  const std::vector<std::string>& options)
{
    // Stays in force: the runtime's library may load further libraries from there.
    Platform::SetLibrarySearchFolder(kJavaLibraryFolder);
    if (m_JvmLibrary)
    {
        // The runtime an earlier control entry created goes on running in its library.
        keepLoaded(std::move(m_JvmLibrary));
    }
    m_JvmLibrary = Platform::LoadSharedLibrary(Platform::WidenString(command));
    if (!m_JvmLibrary)
    {
        return false;
    }
    const auto createJavaVm =
        reinterpret_cast<CreateJavaVMFunction>(m_JvmLibrary->GetSymbol("JNI_CreateJavaVM"));
    if (createJavaVm == nullptr)
    {
        m_JvmLibrary.reset();
        return false;
    }

    // The runtime reads its options as text of this system, UTF-8.
    std::vector<std::string> texts;
    texts.reserve(options.size());
    for (const std::string& option : options)
    {
        texts.push_back(Platform::WideToUtf8(Platform::WidenString(option)));
    }
    std::vector<JavaVMOption> records(texts.size() + 2);
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        records[i].optionString = texts[i].data();
        records[i].extraInfo = nullptr;
    }
    char abortOption[] = "abort";
    char exitOption[] = "exit";
    records[texts.size()].optionString = abortOption;
    records[texts.size()].extraInfo = reinterpret_cast<void*>(&onJavaAbort);
    records[texts.size() + 1].optionString = exitOption;
    records[texts.size() + 1].extraInfo = reinterpret_cast<void*>(&onJavaExit);

    // Every field is set here, so the runtime's default arguments are not asked for.
    JavaVMInitArgs arguments{};
    arguments.version = JNI_VERSION_1_6;
    arguments.nOptions = static_cast<jint>(records.size());
    arguments.options = records.data();
    arguments.ignoreUnrecognized = JNI_FALSE;
    if (createJavaVm(&m_Vm, reinterpret_cast<void**>(&m_Env), &arguments) < 0)
    {
        m_JvmLibrary.reset();
        return false;
    }
    return true;
}

int CFenmoorThread::startJavaMain()
{
    if (m_Started)
    {
        return kEntryRan;
    }
    // Set first: the run loop finds it set while the entry runs.
    m_Started = true;
    const int status = callJavaEntry(m_Env, kEntryClass);
    // From here on the main thread runs only native code (the run loop, the stop). Left attached
    // to the runtime, it would hold up the runtime's exit, which waits a while for every
    // attached thread that is in native code; the stop's DestroyJavaVM attaches it again.
    m_Vm->DetachCurrentThread();
    m_Env = nullptr;
    return status;
}

int CFenmoorThread::callJavaEntry(JNIEnv* env, const std::string& className)
{
    const jclass entryClass = env->FindClass(className.c_str());
    if (exceptionRaised(env))
    {
        return kEntryClassRaised;
    }
    if (entryClass == nullptr)
    {
        Platform::WriteConsoleText("Could not find main class\n");
        return kEntryClassMissing;
    }
    const jmethodID main = env->GetStaticMethodID(entryClass, "main", "([Ljava/lang/String;)V");
    if (exceptionRaised(env))
    {
        return kEntryMainMissing;
    }
    const jclass stringClass = env->FindClass("java/lang/String");
    const jobjectArray arguments = env->NewObjectArray(0, stringClass, nullptr);
    env->CallStaticVoidMethod(entryClass, main, arguments);
    if (exceptionRaised(env))
    {
        return kEntryMainRaised;
    }
    return kEntryRan;
}

bool startControlProcess()
{
    CFenmoorStarter& starter = *CFenmoorStarter::Current();
    starter.m_ServiceProcess = Platform::Process::Start(kServiceProgram);
    if (!starter.m_ServiceProcess)
    {
        return false;
    }
    starter.m_Thread = std::make_unique<CFenmoorThread>();
    if (!starter.m_Thread->loadSecurityLibrary())
    {
        starter.m_Thread.reset();
        return false;
    }
    CFileConfiguration configuration;
    if (!configuration.LoadFile(starter.m_ControlConfigPath))
    {
        starter.m_Thread.reset();
        return false;
    }
    const std::unique_ptr<CConfigurationIf> processes(
        configuration.CreateSubConfiguration(L"Control.Process"));
    std::list<std::wstring> names;
    processes->GetSections(std::wstring(), names);

    bool result = false;
    for (const std::wstring& name : names)
    {
        const std::wstring command = processes->GetValue(name + L".Command", std::wstring());
        const std::wstring workingDir = processes->GetValue(name + L".WorkingDir", std::wstring());
        const std::wstring options = processes->GetValue(name + L".Options", std::wstring());
        if (!workingDir.empty())
        {
            // A folder that cannot be entered leaves the current one in place.
            Platform::ChangeCurrentDirectory(workingDir);
        }
        starter.m_Thread->m_ShutdownTimeInMs =
            processes->GetValue(name + L".ShutdownTimeInMs", kDefaultShutdownTimeMs);
        result = starter.m_Thread->initProcess(command, options);
    }
    if (!result)
    {
        starter.m_Thread.reset();
    }
    return result;
}

void stopControlProcess()
{
    CFenmoorStarter& starter = *CFenmoorStarter::Current();
    std::int64_t shutdownTimeMs = kDefaultShutdownTimeMs;
    if (starter.m_Thread)
    {
        shutdownTimeMs = starter.m_Thread->m_ShutdownTimeInMs;
        if (starter.m_Thread->m_Vm != nullptr)
        {
            starter.m_Thread->m_Vm->DestroyJavaVM();
        }
        starter.m_Thread->m_Started = false;
        starter.m_Thread.reset();
    }
    if (starter.m_ServiceProcess)
    {
        starter.m_ServiceProcess->WaitForEnd(std::chrono::milliseconds(
            std::clamp<std::int64_t>(shutdownTimeMs, 0, kLongestShutdownTimeMs)));
        starter.m_ServiceProcess->Terminate();
        starter.m_ServiceProcess.reset();
    }
    std::this_thread::sleep_for(kPauseBeforeKill);
    killSecurityService();
}

void logSecurityError(int code)
{
    switch (code)
    {
    case SEC_NOT_INITILIZED:
        writeEvent(logprotos::SEC_NOT_INITILIZED);
        break;
    case SEC_ALREADY_INITILIZED:
        writeEvent(logprotos::SEC_ALREADY_INITILIZED);
        break;
    case SEC_DLL_NA:
        writeEvent(logprotos::SEC_DLL_NA);
        break;
    case SEC_DLL_METHOD_NA:
        writeEvent(logprotos::SEC_DLL_METHOD_NA);
        break;
    case SEC_FILE_NA:
        writeEvent(logprotos::SEC_FILE_NA);
        break;
    case SEC_SIGNATURE_ERROR:
        writeEvent(logprotos::SEC_SIGNATURE_ERROR);
        break;
    case SEC_ENC_ERROR:
        writeEvent(logprotos::SEC_ENC_ERROR);
        break;
    default:
        writeEvent(logprotos::SEC_UNKNOWN, code);
        break;
    }
}

void killSecurityService()
{
    Platform::KillProcessesByName(kServiceImageName);
}
