#pragma once
// URL-path and file-path helpers of the web servers and file panels. Paths
// use "/" separators. GetPathLevelName and GetPathLevelName2 keep their
// results in buffers of their own per thread (valid until their next call).
// Destination buffers hold 1024 bytes; longer results are refused (dst
// empty, false where there is a result), never cut.

// 1 + the number of "/" (1 for texts shorter than 2 bytes).
int GetPathLevelNum(const char* path);
// The n-th "/"-separated element; "/" for n = 0; empty when absent.
const char* GetPathLevelName(const char* path, int n);
const char* GetPathLevelName2(const char* path, int n);
// The last element, a trailing "/" not counted: "/a/b/" gives "b".
void GetLastPathName(const char* path, char* dst);
// The path cut at its last "/" when that "/" is not the first byte; the
// path unchanged otherwise.
void GetParentPath(const char* path, char* dst);
// When base begins the path (case-insensitive): dst = the rest with every
// "\" turned into "/", or "/" when nothing is left, and true.
bool MakeRelativePath(const char* path, const char* base, char* dst);
bool MakeRelativeParentPath(const char* path, const char* base, char* dst);
