#pragma once
// Link files (".zelnk"): a small file in a library folder that stands for a
// file elsewhere on the disk. Little-endian, written and read whole:
//   u32 20 | "ZEM Link File Ver 1" and its NUL | u32 L | target (L bytes,
//   UTF-8 with its NUL), L = strlen(target) + 1 <= 1024.
// A file is a link file by its content alone; the extension only names new
// ones.

#include <cstddef>
#include <cstdint>

constexpr size_t kLinkTargetBytes = 1024;  // target with its NUL
constexpr char kLinkMagic[20] = "ZEM Link File Ver 1";
constexpr char kLinkExtension[] = ".zelnk";

// True and the target (with its NUL, at most 1024 bytes) copied when the
// file reads as a link file. `target` holds 1024 bytes.
bool ReadLinkFile(const char* path, char* target);
// The same test on the bytes of a file held in memory.
bool ParseLinkFileBytes(const uint8_t* data, size_t size, char* target);

// Creates or replaces the link file at linkPath. The file is written under
// a temporary name in the same folder and renamed into place, so a failed
// write leaves neither a half file nor a changed old one. False when the
// target does not fit (1024 characters or more), or creating or writing
// fails.
bool WriteLinkFile(const char* target, const char* linkPath);

// Writes a new link file named base + ".zelnk", or the first free of
// base + "_1.zelnk" ... base + "_65536.zelnk" (a name is free when no entry
// of that name exists). Never replaces a file, also when another process
// takes a name at the same moment. False when every name is taken, a name
// would be too long, or the write fails; the path used goes to *usedPath
// when given.
bool CreateNumberedLinkFile(const char* target, const char* base, char* usedPath = nullptr, size_t usedSize = 0);

// Test hook: the highest number tried (65536 in normal use; <= 0 restores it).
void SetLinkNumberLimitForTest(int last);
