/*
 * Deletes files and folder trees and compares paths for identity. Both walks recurse depth first
 * and use lstat, so links are handled as plain entries, while the comparison uses stat because
 * there links must be followed. A walk carries on after a failed entry: deletion reports it in its
 * result, and removal by name simply does not count it.
 */
#include "FileTree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool DeleteEntry(const std::string& path)
{
    // lstat, not stat: a link that names a folder is still only a link.
    struct stat st;
    // An object that vanished meanwhile counts as deleted; other errors mean its state is unknown.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;

    // The inner scope closes the folder before rmdir, and a failure below is remembered while the
    // remaining entries are still tried.
    bool ok = true;
    {
        std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
        if (!dir) return false;
        while (dirent* entry = readdir(dir.get())) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            if (!DeleteEntry(path + "/" + entry->d_name)) ok = false;
        }
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) ok = false;
    return ok;
}

void RemoveNamedEntries(const std::string& folder, const char* name, int* removed)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        // A folder that itself bears the name is entered, not removed.
        if (S_ISDIR(st.st_mode))
            RemoveNamedEntries(path, name, removed);
        else if (std::strcmp(entry->d_name, name) == 0 && unlink(path.c_str()) == 0)
            ++*removed;
    }
}

}  // namespace

int RemoveFilesNamed(const char* root, const char* name)
{
    if (root == nullptr || root[0] == '\0' || name == nullptr || name[0] == '\0') return 0;
    int removed = 0;
    RemoveNamedEntries(root, name, &removed);
    return removed;
}

bool DeleteFileTree(const char* path)
{
    if (path == nullptr || path[0] == '\0') return false;
    return DeleteEntry(path);
}

void DeleteFile(const char* path)
{
    if (path) unlink(path);
}

namespace {

// The absolute name of `path` with its folder resolved (links and ".."
// followed); the name itself as given when the folder does not resolve.
std::string ResolvedName(const char* path)
{
    // realpath needs the whole path to exist, so for a file not yet created only the folder is
    // resolved and the leaf is put back. For "/new" the folder is "/", which already ends in a
    // slash, giving "/new" and not "//new".
    char buf[PATH_MAX];
    if (realpath(path, buf)) return buf;
    std::string p = path;
    const size_t slash = p.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!realpath(folder.c_str(), buf)) return p;
    std::string r = buf;
    if (r.empty() || r.back() != '/') r += '/';
    return r + leaf;
}

}  // namespace

bool PathIsOneOf(const char* path, const char* const* others, int count)
{
    if (!path || !path[0] || !others) return false;
    struct stat out;
    const bool outStat = ::stat(path, &out) == 0;
    std::string outName;
    for (int i = 0; i < count; ++i) {
        const char* in = others[i];
        if (!in || !in[0]) continue;
        struct stat st;
        const bool inStat = ::stat(in, &st) == 0;
        if (outStat && inStat) {
            if (st.st_dev == out.st_dev && st.st_ino == out.st_ino) return true;
            // Both exist with different inodes, so they are different files and comparing names
            // could add nothing.
            continue;
        }
        // Resolved at most once, and only when a pair cannot be compared by inode.
        if (outName.empty()) outName = ResolvedName(path);
        if (ResolvedName(in) == outName) return true;
    }
    return false;
}
