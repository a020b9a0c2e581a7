// A stand-in for the Java runtime library, for the launcher's tests: it exports
// JNI_CreateJavaVM and hands out a runtime and an interface that only note what is asked of
// them. Environment variables steer it:
//   FENMOOR_FAKE_JVM_RECORD      a file to which every call and the unload append one line
//   FENMOOR_FAKE_JVM_STATUS      the status of JNI_CreateJavaVM (negative: refused)
//   FENMOOR_FAKE_JVM_ONCE        when set, a second creation in the process is refused
//   FENMOOR_FAKE_JVM_CALL_HOOKS  when set, the creation calls the "abort" and "exit" hooks
//   FENMOOR_FAKE_JVM_ENTRY       how the entry class behaves: "class-exception" (its lookup
//                                raises), "class-null" (not found, nothing raised), "no-main"
//                                (the method lookup raises), "main-throws" (main raises)

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <jni.h>

namespace
{

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void Record(const std::string& line)
{
    const std::string record = Setting("FENMOOR_FAKE_JVM_RECORD");
    if (!record.empty())
    {
        std::ofstream(record, std::ios::app) << line << "\n";
    }
}

bool IsEntry(const char* mode)
{
    return Setting("FENMOOR_FAKE_JVM_ENTRY") == mode;
}

_jclass entryClass;
_jclass otherClass;
_jobjectArray argumentArray;
_jthrowable pendingException;
char mainMethod;
bool exceptionPending = false;
bool created = false;

// Notes when the library is unloaded.
struct UnloadRecorder
{
    ~UnloadRecorder() { Record("unloaded"); }
} unloadRecorder;

jclass JNICALL FindClass(JNIEnv*, const char* name)
{
    Record(std::string("FindClass ") + name);
    if (std::string(name) != "java/lang/String")
    {
        if (IsEntry("class-exception"))
        {
            exceptionPending = true;
            return nullptr;
        }
        if (IsEntry("class-null"))
        {
            return nullptr;
        }
        return &entryClass;
    }
    return &otherClass;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv*)
{
    return exceptionPending ? &pendingException : nullptr;
}

void JNICALL ExceptionDescribe(JNIEnv*)
{
    Record("ExceptionDescribe");
    exceptionPending = false;
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass type, const char* name, const char* signature)
{
    Record(std::string("GetStaticMethodID ") + (type == &entryClass ? "entry " : "other ") + name +
           " " + signature);
    if (IsEntry("no-main"))
    {
        exceptionPending = true;
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(&mainMethod);
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass type, jobject initial)
{
    Record("NewObjectArray " + std::to_string(length) +
           (type == &otherClass ? " of java/lang/String" : " of another class") +
           (initial == nullptr ? "" : " with an initial element"));
    return &argumentArray;
}

void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass type, jmethodID method, va_list arguments)
{
    const jobject argument = va_arg(arguments, jobject);
    Record(std::string("CallStaticVoidMethod ") + (type == &entryClass ? "entry" : "other") +
           (method == reinterpret_cast<jmethodID>(&mainMethod) ? " main" : " other") +
           (argument == &argumentArray ? " with the new array" : " with another argument"));
    if (IsEntry("main-throws"))
    {
        exceptionPending = true;
    }
}

jint JNICALL DestroyJavaVM(JavaVM*)
{
    Record("DestroyJavaVM");
    return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM*)
{
    Record("DetachCurrentThread");
    return JNI_OK;
}

JNINativeInterface_ MakeInterface()
{
    JNINativeInterface_ functions{};
    functions.FindClass = FindClass;
    functions.ExceptionOccurred = ExceptionOccurred;
    functions.ExceptionDescribe = ExceptionDescribe;
    functions.GetStaticMethodID = GetStaticMethodID;
    functions.NewObjectArray = NewObjectArray;
    functions.CallStaticVoidMethodV = CallStaticVoidMethodV;
    return functions;
}

JNIInvokeInterface_ MakeInvokeInterface()
{
    JNIInvokeInterface_ functions{};
    functions.DestroyJavaVM = DestroyJavaVM;
    functions.DetachCurrentThread = DetachCurrentThread;
    return functions;
}

const JNINativeInterface_ interfaceFunctions = MakeInterface();
const JNIInvokeInterface_ invokeFunctions = MakeInvokeInterface();
JNIEnv environment{&interfaceFunctions};
JavaVM runtime{&invokeFunctions};

} // namespace

extern "C" __attribute__((visibility("default"))) jint JNICALL JNI_CreateJavaVM(JavaVM** vm,
                                                                                void** env,
                                                                                void* arguments)
{
    const auto* initArgs = static_cast<const JavaVMInitArgs*>(arguments);
    Record("JNI_CreateJavaVM version " + std::to_string(initArgs->version) +
           " ignoreUnrecognized " + std::to_string(initArgs->ignoreUnrecognized) + " in " +
           std::filesystem::current_path().string());
    for (jint i = 0; i < initArgs->nOptions; ++i)
    {
        const JavaVMOption& option = initArgs->options[i];
        Record(std::string("option [") + option.optionString + "]" +
               (option.extraInfo != nullptr ? " hook" : ""));
    }
    if (!Setting("FENMOOR_FAKE_JVM_CALL_HOOKS").empty())
    {
        reinterpret_cast<void(JNICALL*)()>(initArgs->options[initArgs->nOptions - 2].extraInfo)();
        reinterpret_cast<void(JNICALL*)(jint)>(initArgs->options[initArgs->nOptions - 1].extraInfo)(
            0);
    }
    if (created && !Setting("FENMOOR_FAKE_JVM_ONCE").empty())
    {
        return JNI_EEXIST;
    }
    const jint status = static_cast<jint>(std::atoi(Setting("FENMOOR_FAKE_JVM_STATUS").c_str()));
    if (status >= 0)
    {
        created = true;
        *vm = &runtime;
        *env = &environment;
    }
    return status;
}
