#include "SystemControl/FenmoorService/SecureStoreSync.h"

#include "Platform/Folders.h"
#include "Platform/LibrarySearchFolder.h"
#include "Platform/Text.h"
#include "SystemControl/FenmoorService/FenmoorEvents.h"
#include "SystemControl/FenmoorService/FenmoorSecExports.h"
#include "SystemControl/FenmoorService/UserDataFolder.h"
#include "SystemControl/Framework/CFileConfiguration.h"

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;

namespace
{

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

// Reads the store of the folder the library is initialised on into `configuration`; true when
// the library handed it out and its text was read exactly (ParseWholeText). A store that cannot
// be read leaves the configuration empty. Zero bytes at the end of the text (a client that
// saved it with its terminating zero) hold nothing and are left out; a text with a zero byte
// before other bytes is read up to it only, as toWide ends the text there, and is not read
// exactly. The library's buffer goes back to the library while it is still initialised.
bool readStore(const SecurityExports& exports, CFileConfiguration& configuration)
{
    std::uint8_t* data = nullptr;
    int length = 0;
    const int result = exports.readStore(&data, &length);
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
    text.erase(text.find_last_not_of('\0') + 1);
    const bool exact =
        configuration.ParseWholeText(toWide(text)) && text.find('\0') == std::string::npos;
    return result == SEC_OK && exact;
}

// Writes the configuration as the store of the folder the library is initialised on; false,
// writing nothing, where its text would not read back as the same entries.
bool writeStore(const SecurityExports& exports, const CFileConfiguration& configuration)
{
    if (!configuration.ReadsBackAsWritten())
    {
        return false;
    }
    // Every character came from the stores' bytes, so each one fits in a byte again.
    const std::string text = Platform::NarrowString(configuration.SaveToText());
    return exports.writeStore(reinterpret_cast<const std::uint8_t*>(text.data()),
                              static_cast<int>(text.size())) == SEC_OK;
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
        return failWithStep(ServiceErrorStep::LibraryMissing);
    }

    const std::uint8_t block[kInitializationBlockLength] = {};
    if (exports.initialize(block, kInitializationBlockLength, sourceDirectory.c_str()) != SEC_OK)
    {
        return failWithStep(ServiceErrorStep::InitializeFailed);
    }
    // Read in part or not exactly, it still gives what it holds; the merge leaves out each entry
    // that was not read exactly.
    CFileConfiguration sourceConfiguration;
    readStore(exports, sourceConfiguration);
    exports.uninitialize();

    if (exports.initialize(block, kInitializationBlockLength, targetDirectory.c_str()) != SEC_OK)
    {
        return failWithStep(ServiceErrorStep::InitializeFailed);
    }
    // A user store that does not exist, or holds no byte, counts as empty. One that exists but
    // cannot be read (held open by another program, damaged), or whose text is not read
    // exactly, would lose the user's values when it is written back with the keys it seems to
    // lack: it stays as it is, and only a merge that would write it ends the start.
    CFileConfiguration targetConfiguration;
    const std::wstring targetStore = targetFolder + L"/" + kSecureStoreFileName;
    const bool targetRead = readStore(exports, targetConfiguration) ||
                            Platform::FileIsMissing(targetStore) ||
                            Platform::FileIsEmpty(targetStore);

    bool written = true;
    if (mergeMissingKeys(sourceConfiguration, targetConfiguration) &&
        !(targetRead && writeStore(exports, targetConfiguration)))
    {
        written = failWithStep(ServiceErrorStep::StoreNotSynchronised);
    }
    exports.uninitialize();
    return written;
}

std::wstring toWide(const std::string& text)
{
    return Platform::WidenString(text.substr(0, text.find('\0')));
}
