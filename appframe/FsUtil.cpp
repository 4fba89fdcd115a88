#include "FsUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

bool PathEntryExists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

bool RenameNoReplace(const char* from, const char* to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    // The file system cannot rename without replacing: a hard link claims
    // the name atomically for files; folders get a check before the rename.
    struct stat st;
    if (lstat(from, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (link(from, to) == 0) {
            unlink(from);
            return true;
        }
        if (errno == EEXIST) return false;
    }
    if (PathEntryExists(to)) return false;
    return rename(from, to) == 0;
}

std::string FolderOfPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
