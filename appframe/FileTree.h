#pragma once
// Walks over a folder tree of the local file system that never leave it:
// a symbolic link is an entry of its own (removed as a link, never
// entered), so a link to another folder cannot make a walk delete or visit
// that folder's files, and a link cycle cannot make it run for ever.

// Removes the object at `path`: a file or a symbolic link is unlinked; a
// folder has its entries removed the same way and is then removed itself.
// A missing object is not an error: nothing happens. Any thread. true when
// nothing is left at `path`; false when an entry could not be removed (the
// walk still removes what it can).
bool DeleteFileTree(const char* path);
