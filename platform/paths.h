#pragma once

#include <QString>

namespace tulgo {

// Full path of the running program file (/proc/self/exe).
QString ProgramFilePath();
// The program file's path cut before its last '/' (empty when it has none).
QString ProgramFolder();
// The user's private temporary folder, never the shared /tmp:
// $XDG_CACHE_HOME/tulgo (default ~/.cache/tulgo), created mode 0700. Ends
// with '/'. Empty when it cannot be made private.
QString UserTempFolder();
// The user's data folder for the program: $XDG_DATA_HOME/tulgo (default
// ~/.local/share/tulgo), created mode 0700. Ends with '/'.
QString UserDataFolder();

}  // namespace tulgo
