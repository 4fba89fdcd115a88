#pragma once
// Whole-file reads and crash-safe replacement of the settings files the
// programs keep in the home folder.

#include <cstddef>
#include <string>

// The folder the settings files live in: the one set (tests set their own),
// else $HOME, else the user's home from the password database, else ".".
// PlayerConfig.h includes this header, so the player's callers find them there.
void SetPlayerHomeFolder(const char* folder);
const char* GetPlayerHomeFolder();

namespace player_detail {

// "<home folder>/<name>".
std::string SettingsFilePath(const char* name);

// Reads at most `size` bytes from the start of the file into buf. Returns
// the bytes read, or -1 when the file cannot be opened.
long ReadFileStart(const std::string& path, void* buf, size_t size);

// Writes the bytes to "<path>.tmp" in the same folder, flushes them to the
// disk and renames that file over `path`. False (the temporary file removed,
// the old file untouched) when any step fails.
bool ReplaceFile(const std::string& path, const void* data, size_t size);

}  // namespace player_detail
