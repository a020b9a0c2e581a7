#pragma once

#include "SystemControl/Framework/CLock.h"

// The one lock of the process around every AES key set-up and CBC pass of the library. It is
// held for that step only; allocation and copying happen outside it.
extern Common::SystemControl::Framework::CLock CryptoLock;
