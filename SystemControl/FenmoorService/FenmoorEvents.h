#pragma once

// Writes one event of the log catalog, without or with one integer parameter, to the system
// log that the registry hands out at that moment.
void writeEvent(int eventNumber);
void writeEvent(int eventNumber, int parameter);

// The step codes of event 13012 SERVICE_ERROR: which step of the user data folder's preparation
// failed. The log shows the number, so each keeps its value.
enum class ServiceErrorStep : int
{
    // The user's application-data folder is unknown.
    UserFolderUnknown = 0,
    // The all-users application-data folder is unknown.
    CommonFolderUnknown = 1,
    // First start: the all-users folder could not be copied into the user's.
    FirstCopyFailed = 2,
    // Later start: the files and keys the user's folder lacks could not be added.
    FolderSyncFailed = 3,
    // Later start: the secure stores could not be synchronised; follows step 5, 7 or 8.
    SecureStoreSyncFailed = 4,
    // The user's secure store exists but could not be read whole, or could not be written.
    StoreNotSynchronised = 5,
    // The user's database folder could not be created.
    DatabaseFolderFailed = 6,
    // The security library or one of its exports is missing.
    LibraryMissing = 7,
    // The security library could not be initialised on a database folder.
    InitializeFailed = 8,
};

// Writes event 13012 with `step` as its parameter; returns false, the result of the failed
// step.
bool failWithStep(ServiceErrorStep step);
