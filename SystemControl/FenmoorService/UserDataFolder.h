#pragma once

#include "SystemControl/Framework/CFileConfiguration.h"

#include <string>

// The user's data folder and the copy for all users that it is prepared from.

// The data folder below an application-data folder.
constexpr wchar_t kDataFolder[] = L"/Corvane/Velno Fenmoor";

// Brings the user's data folder up to date from the all-users one: on the first run (the
// user's database folder is created now) the whole all-users folder is copied; on a later run
// missing files are copied, missing keys of the .cfg files are added and the user's secure
// configuration store is synchronised. False after its failure events have been written.
bool prepareUserDataFolder();

// Copies every entry of `source` into `target`, replacing files of the same name.
bool copyFolderContents(const std::wstring& source, const std::wstring& target);

// Adds what `target` lacks of the tree `source`: missing folders and files are copied and
// .cfg files present in both gain the keys they lack. Names that begin with "." are skipped.
// A symbolic link counts as what it leads to; one that leads nowhere or back up the tree is
// skipped. Stops at the first failure.
bool syncFolder(const std::wstring& source, const std::wstring& target);

// Copies every key of `source` that `target` lacks, as text; keys `target` has keep their
// values. A key is left out, with a warning on the trace that names it and why, where its entry
// would not read back as it was once written (the text form of `target` cannot carry it,
// CarriesEntry: a key that begins with "#", or holds a zero character or a lone CR), or where
// `source` did not read its entry exactly (EntryReadExactly: a value after a tab, a byte of the
// file that was no text in its key or value), so that its value may not be the one meant. True
// when a key was added.
bool mergeMissingKeys(
    const Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration& source,
    Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration& target);
