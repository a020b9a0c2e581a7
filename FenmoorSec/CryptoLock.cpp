/*
 * Defines the process-wide lock declared in CryptoLock.h.
 */
#include "FenmoorSec/CryptoLock.h"

Common::SystemControl::Framework::CLock CryptoLock;
