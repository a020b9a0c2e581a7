#pragma once

#include <string>

// The folder in which the named objects of the user live (NamedMutex, NamedEvent). Internal to
// the platform layer.
namespace Platform
{

// A folder of this user that no other user can enter, so that no one else can plant, open or
// lock a file in it: $XDG_RUNTIME_DIR when it is such a folder, else the user's folder
// "fenmoor-<user id>" in $TMPDIR or /tmp, made private when it is created. When another user
// holds that name, the folder of the same name in the user's state folder ($XDG_STATE_HOME,
// else $HOME/.local/state) takes its place, and stays in use from then on. False when none of
// them is usable.
bool UserPrivateFolder(std::string& folder);

// Whether `name` can stand as a file name in that folder: not empty, not "." or "..", and
// without "/" or a zero character.
bool IsPlainName(const std::wstring& name);

} // namespace Platform
