#pragma once

#include <string>

// The folders where applications keep their data, for the user running the process and for all
// users of the computer, as the XDG base-directory settings name them.
namespace Platform
{

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share when $HOME is one. False, with `folder` untouched, when neither is.
bool UserApplicationDataFolder(std::wstring& folder);

// The application-data folder common to all users: the first entry of $XDG_DATA_DIRS, or
// /usr/local/share when the variable is unset or empty. False, with `folder` untouched, when the
// first entry is not an absolute path.
bool CommonApplicationDataFolder(std::wstring& folder);

} // namespace Platform
