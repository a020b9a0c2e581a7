/*
 * Defines the one state object and the three library variables; the state counts as ready only
 * with its flag set and all three objects present.
 */
#include "FenmoorSec/SecState.h"

#include "FenmoorSec/FenmoorCommonSec.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/SecConfigStore.h"
#include "FenmoorSec/SecResultCodes.h"

std::unique_ptr<FmKeyStore> keyStore;
std::unique_ptr<SecConfigStore> configStore;
std::unique_ptr<FenmoorCommonSec> commonSec;

bool SecState::isSecReady() const
{
    return initialised && keyStore && configStore && commonSec;
}

int SecState::clearSecInitialised()
{
    // Only the flag changes; the three objects stay.
    initialised = false;
    return SEC_OK;
}

SecState* getSecState()
{
    static SecState state;
    return &state;
}
