#pragma once
// File-system primitives shared by the local file and link file code.

#include <string>

// Paths of the file layer hold at most this many bytes without their NUL;
// longer paths are refused, never cut (a cut path can name another file).
constexpr size_t kMaxPathBytes = 1023;

// Whether a directory entry of that name exists (lstat: a dangling symbolic
// link exists too).
bool PathEntryExists(const char* path);

// Renames from -> to without ever replacing an existing `to`. False when
// `to` exists or the rename fails.
bool RenameNoReplace(const char* from, const char* to);

// The folder part of a path ("." when it has no "/").
std::string FolderOfPath(const std::string& path);
