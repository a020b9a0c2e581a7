#pragma once

#include <string>

// Adds to the user's secure configuration store in `targetFolder` every key of the all-users
// store in `sourceFolder` that it lacks, through the security library. A user store that does
// not exist counts as empty; one that exists but cannot be read whole is never written. False
// after event 13012 with step 5 (the user's store could not be read whole or not be written), 7
// (library or export missing) or 8 (the library could not be initialised on a folder).
bool syncSecureStore(const std::wstring& sourceFolder, const std::wstring& targetFolder);

// The 8-bit text of the code page as wide text, up to its first zero character.
std::wstring toWide(const std::string& text);
