#pragma once

#include "SystemControl/Framework/CLock.h"

#include <memory>

class FenmoorCommonSec;
class FmKeyStore;
class SecConfigStore;

// The state of the library behind its exports: whether it is initialised, and the lock that
// serialises the exports and every use of the key store, the configuration store and the
// library variables below.
class SecState
{
public:
    SecState() = default;
    SecState(const SecState&) = delete;
    SecState& operator=(const SecState&) = delete;

    // The guard of the exports that use the state: initialised, with the key store, the
    // configuration store and the terminal-data object all present. Called under KeyStoreLock.
    bool isSecReady() const;
    bool isSecInitialised() const { return initialised; }
    // Clears the flag; 0.
    int clearSecInitialised();

    // Set by InitializeSec, also when it fails; cleared by UninitializeSec.
    bool initialised = false;
    Common::SystemControl::Framework::CLock KeyStoreLock;
};

// The one state of the library, built on first use (also when several threads reach it at
// once) and destroyed when the library is unloaded.
SecState* getSecState();

// The library variables, null while the library is not initialised. InitializeSec creates
// them, UninitializeSec deletes them; both hold KeyStoreLock.
extern std::unique_ptr<FmKeyStore> keyStore;
extern std::unique_ptr<SecConfigStore> configStore;
extern std::unique_ptr<FenmoorCommonSec> commonSec;
