#pragma once
// Walks over a folder tree of the local file system that never leave it:
// a symbolic link is an entry of its own (removed as a link, never
// entered), so a link to another folder cannot make a walk delete or visit
// that folder's files, and a link cycle cannot make it run for ever.

// Removes the file at `path` if one is there. A missing file is no error
// and a folder is never removed (the kernel refuses to unlink one). Any
// thread.
void DeleteFile(const char* path);

// Removes the object at `path`: a file or a symbolic link is unlinked; a
// folder has its entries removed the same way and is then removed itself.
// A missing object is not an error: nothing happens. Any thread. true when
// nothing is left at `path`; false when an entry could not be removed (the
// walk still removes what it can).
bool DeleteFileTree(const char* path);

// Removes every file named exactly `name` in the folder tree at `root`,
// entering sub-folders but never a symbolic link (a link is an entry; one
// named `name` is unlinked like a file). Goes on after an entry that cannot
// be listed or removed. Any thread. Returns the number of files removed.
int RemoveFilesNamed(const char* root, const char* name);

// True when `path` and one of `others` name the same file: the same device
// and inode once links are followed (so a symbolic link, a hard link or a
// path through ".." is seen through), or, where a name does not stat, the
// same absolute name once its folder is resolved. Empty names never match.
// Writing such an output would destroy the input while it is read.
bool PathIsOneOf(const char* path, const char* const* others, int count);
