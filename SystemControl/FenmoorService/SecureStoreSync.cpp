#include "SystemControl/FenmoorService/SecureStoreSync.h"

#include "Platform/LibrarySearchFolder.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/FenmoorEvents.h"
#include "SystemControl/FenmoorService/FenmoorSecExports.h"
#include "SystemControl/FenmoorService/UserDataFolder.h"
#include "SystemControl/Framework/CFileConfiguration.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types.pb.h"

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;

namespace
{

// Step codes of event 13012 for the failures of the synchronisation.
constexpr int kStoreNotWritten = 5;
constexpr int kLibraryMissing = 7;
constexpr int kInitializeFailed = 8;

// The library's initialisation block: it is passed on, all zero.
constexpr int kInitializationBlockLength = 32;

struct SecurityExports
{
    InitializeSecFunction initialize = nullptr;
    UninitializeSecFunction uninitialize = nullptr;
    DLLFunc3Function releaseBuffer = nullptr;
    DLLFunc4Function readStore = nullptr;
    DLLFunc5Function writeStore = nullptr;
};

bool bindExports(const Platform::SharedLibrary& library, SecurityExports& exports)
{
    exports.initialize =
        reinterpret_cast<InitializeSecFunction>(library.GetSymbol("InitializeSec"));
    exports.uninitialize =
        reinterpret_cast<UninitializeSecFunction>(library.GetSymbol("UninitializeSec"));
    exports.releaseBuffer = reinterpret_cast<DLLFunc3Function>(library.GetSymbol("DLLFunc3"));
    exports.readStore = reinterpret_cast<DLLFunc4Function>(library.GetSymbol("DLLFunc4"));
    exports.writeStore = reinterpret_cast<DLLFunc5Function>(library.GetSymbol("DLLFunc5"));
    return exports.initialize != nullptr && exports.uninitialize != nullptr &&
           exports.releaseBuffer != nullptr && exports.readStore != nullptr &&
           exports.writeStore != nullptr;
}

// Reads the store of the folder the library is initialised on into `configuration`. A store
// that cannot be read counts as empty. The library's buffer goes back to the library while it
// is still initialised.
void readStore(const SecurityExports& exports, CFileConfiguration& configuration)
{
    std::uint8_t* data = nullptr;
    int length = 0;
    exports.readStore(&data, &length);
    std::string text;
    if (data != nullptr && length > 0)
    {
        text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    if (data != nullptr)
    {
        void* buffer = data;
        exports.releaseBuffer(&buffer);
    }
    configuration.ParseText(toWide(text));
}

bool failWithStep(int step)
{
    writeEvent(logprotos::SERVICE_ERROR, step);
    return false;
}

} // namespace

bool syncSecureStore(const std::wstring& sourceFolder, const std::wstring& targetFolder)
{
    // The library appends its file names to the folder without a separator.
    const std::wstring sourceDirectory = sourceFolder + L"/";
    const std::wstring targetDirectory = targetFolder + L"/";

    Platform::SetLibrarySearchFolder(kSecurityLibraryFolder);
    const std::unique_ptr<Platform::SharedLibrary> library =
        Platform::LoadSharedLibrary(kSecurityLibraryName);
    Platform::SetLibrarySearchFolder(std::wstring());
    SecurityExports exports;
    if (!library || !bindExports(*library, exports))
    {
        return failWithStep(kLibraryMissing);
    }

    const std::uint8_t block[kInitializationBlockLength] = {};
    if (exports.initialize(block, kInitializationBlockLength, sourceDirectory.c_str()) != 0)
    {
        return failWithStep(kInitializeFailed);
    }
    CFileConfiguration sourceConfiguration;
    readStore(exports, sourceConfiguration);
    exports.uninitialize();

    if (exports.initialize(block, kInitializationBlockLength, targetDirectory.c_str()) != 0)
    {
        return failWithStep(kInitializeFailed);
    }
    CFileConfiguration targetConfiguration;
    readStore(exports, targetConfiguration);

    bool written = true;
    if (mergeMissingKeys(sourceConfiguration, targetConfiguration))
    {
        // Every character came from the stores' bytes, so each one fits in a byte again.
        const std::string text = Platform::NarrowString(targetConfiguration.SaveToText());
        if (exports.writeStore(reinterpret_cast<const std::uint8_t*>(text.data()),
                               static_cast<int>(text.size())) != 0)
        {
            written = failWithStep(kStoreNotWritten);
        }
    }
    exports.uninitialize();
    return written;
}

std::wstring toWide(const std::string& text)
{
    return Platform::WidenString(text.substr(0, text.find('\0')));
}
