#pragma once
// Folders and names that settings defaults are made from.

#include <string>

namespace screnvo {

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder();

// The user's desktop folder: XDG_DESKTOP_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset) when it names an
// absolute or "$HOME/"-relative folder there, else $HOME/Desktop. The
// folder need not exist. No trailing "/".
std::string DesktopFolder();

// Where the delivery server stores uploads unless the user chose otherwise:
// a folder of its own inside the desktop folder, apart from the desktop that
// the server shows as the user folder, so that a browser's upload is never
// served back from this origin. Made by the server when missing.
std::string DefaultUploadFolder();

// The value of `key` in a shell-style assignment file ("KEY=value", the
// value maybe double- or single-quoted, "#" comments), with "$HOME" at its
// start replaced by `home`. False when the key is absent.
bool ReadAssignment(const std::string& path, const std::string& key, const std::string& home, std::string& value);

// The computer's name shown to peers: PRETTY_HOSTNAME of `machineInfo`
// (systemd's /etc/machine-info) when set there, else gethostname.
std::string ComputerName(const std::string& machineInfo = "/etc/machine-info");

}  // namespace screnvo
