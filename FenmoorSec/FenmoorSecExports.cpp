/*
 * Implements the library's exported C functions on three shared objects: keyStore, configStore and
 * commonSec, built by InitializeSec and dropped by UninitializeSec. Each function except DLLFunc7
 * passes its body as a lambda to runExport, which hands it the library's SecState. The body tests
 * that state and its arguments and returns a result code before it touches any object. DLLFunc1
 * and DLLFunc2 share one path through TerminalData into FenmoorCommonSec. DLLFunc4 and DLLFunc5
 * fetch key 33 themselves and hand it to the configuration store.
 */
#include "FenmoorSec/FenmoorCommonSec.h"
#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/KeyBuffer.h"
#include "FenmoorSec/SecConfigStore.h"
#include "FenmoorSec/SecExportFrame.h"
#include "FenmoorSec/SecState.h"
#include "FenmoorSec/SecurityWait.h"

#include <memory>

// The root build hides every symbol; these are the library's interface.
#define FENMOOR_SEC_EXPORT __attribute__((visibility("default")))

extern "C" FENMOOR_SEC_EXPORT int InitializeSec(const std::uint8_t* /*block*/, int /*blockLength*/,
                                                const wchar_t* dir)
{
    return runExport(
        [dir](SecState& state) -> int
        {
            // A library that is already initialised is refused with 3, and so is one left over
            // from a failed attempt, until UninitializeSec clears the state.
            if (state.isSecInitialised())
            {
                return SEC_ALREADY_INITILIZED;
            }
            // The flag is set before the key store is prepared, so a failure below still leaves
            // the library marked initialised; the rule that only UninitializeSec allows a new
            // attempt rests on this order.
            state.initialised = true;
            keyStore = std::make_unique<FmKeyStore>(dir);
            const int result = keyStore->initialize();
            if (result != SEC_OK)
            {
                return result;
            }
            configStore = std::make_unique<SecConfigStore>(dir);
            configStore->initialize();
            // An existing commonSec is kept; only a missing one is built on the library's
            // KeyStoreLock.
            if (!commonSec)
            {
                commonSec = std::make_unique<FenmoorCommonSec>(&state.KeyStoreLock);
            }
            // setKeyStore reads the keyStore global, so this call must follow the assignment
            // above; it returns 0.
            return commonSec->setKeyStore();
        });
}

extern "C" FENMOOR_SEC_EXPORT int UninitializeSec()
{
    return runExport(
        [](SecState& state) -> int
        {
            // These resets run in every state, also when InitializeSec stopped halfway and left
            // some of the objects null.
            keyStore.reset();
            configStore.reset();
            commonSec.reset();
            return state.clearSecInitialised();
        });
}

namespace
{

using TerminalDataOperation = int (FenmoorCommonSec::*)(const std::uint8_t*, const std::uint8_t*,
                                                        int, int, std::uint8_t**, int*);

// Shared by DLLFunc1 and DLLFunc2: `operation` selects EncryptTerminalData or DecryptTerminalData,
// and the lambda captures every argument by value.
int TerminalData(TerminalDataOperation operation, const std::uint8_t* mask,
                 const std::uint8_t* data, int dataLength, int maskLength, std::uint8_t** out,
                 int* outLength)
{
    return runExport(
        [=](SecState& state) -> int
        {
            // The state is tested before the arguments, so a library that is not ready answers 2
            // even when out is null.
            if (!state.isSecReady())
            {
                return SEC_NOT_INITILIZED;
            }
            // mask is not tested because null means no masking; a negative dataLength is answered
            // with 950 inside FenmoorCommonSec.
            if (data == nullptr || out == nullptr || outLength == nullptr)
            {
                return SEC_DLL_NA;
            }
            return (commonSec.get()->*operation)(mask, data, dataLength, maskLength, out,
                                                 outLength);
        });
}

} // namespace

extern "C" FENMOOR_SEC_EXPORT int DLLFunc1(const std::uint8_t* mask, const std::uint8_t* data,
                                           int dataLength, int maskLength, std::uint8_t** out,
                                           int* outLength)
{
    return TerminalData(&FenmoorCommonSec::EncryptTerminalData, mask, data, dataLength, maskLength,
                        out, outLength);
}

extern "C" FENMOOR_SEC_EXPORT int DLLFunc2(const std::uint8_t* mask, const std::uint8_t* data,
                                           int dataLength, int maskLength, std::uint8_t** out,
                                           int* outLength)
{
    return TerminalData(&FenmoorCommonSec::DecryptTerminalData, mask, data, dataLength, maskLength,
                        out, outLength);
}

extern "C" FENMOOR_SEC_EXPORT int DLLFunc3(void** buffer)
{
    return runExport(
        [buffer](SecState& state) -> int
        {
            if (!state.isSecReady())
            {
                return SEC_NOT_INITILIZED;
            }
            if (buffer == nullptr || *buffer == nullptr)
            {
                return SEC_NULL_PARAM;
            }
            // Every buffer handed out is an array of std::uint8_t, so it is released through that
            // type with delete[].
            delete[] static_cast<std::uint8_t*>(*buffer);
            *buffer = nullptr;
            return SEC_OK;
        });
}

extern "C" FENMOOR_SEC_EXPORT int DLLFunc4(std::uint8_t** out, int* outLength)
{
    return runExport(
        [=](SecState& state) -> int
        {
            if (!state.isSecReady())
            {
                return SEC_NOT_INITILIZED;
            }
            if (out == nullptr || outLength == nullptr)
            {
                return SEC_DLL_NA;
            }
            KeyBuffer key;
            // ConfigurationKeyId is key 33: a missing key gives 10, and a length outside 32 to
            // 4096 gives 480.
            const int result =
                keyStore->getKeyValue(ConfigurationKeyId, key.Out(), key.OutLength());
            if (result != SEC_OK)
            {
                return result;
            }
            // From here only the configuration store sets *out and *outLength, to null and 0 on
            // any failure.
            return configStore->getConfiguration(key.Data(), out, outLength);
        });
}

extern "C" FENMOOR_SEC_EXPORT int DLLFunc5(const std::uint8_t* data, int length)
{
    return runExport(
        [=](SecState& state) -> int
        {
            if (!state.isSecReady())
            {
                return SEC_NOT_INITILIZED;
            }
            if (data == nullptr)
            {
                return SEC_DLL_NA;
            }
            KeyBuffer key;
            const int result =
                keyStore->getKeyValue(ConfigurationKeyId, key.Out(), key.OutLength());
            if (result != SEC_OK)
            {
                return result;
            }
            // A negative length is passed on, and the configuration store answers 950 for it.
            return configStore->setConfiguration(key.Data(), data, length);
        });
}

// Not run through runExport: it takes no lock and needs no initialised state, so it can wait while
// another export holds the lock.
extern "C" FENMOOR_SEC_EXPORT int DLLFunc7()
{
    return waitForSecurity();
}
