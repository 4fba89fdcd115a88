#pragma once
// What the front ends' readers open: regular files only.
#include <sys/stat.h>

// True when path names a regular file (links followed). Anything else is
// refused before it is opened for reading: opening a FIFO waits for a
// writer for ever, a device or a socket never ends or never answers, and a
// folder is no movie.
inline bool FrontEndIsPlainFile(const char* path)
{
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
