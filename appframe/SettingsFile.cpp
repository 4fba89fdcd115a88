/*
 * Finds the home folder and does the raw file work for settings stored in it. SettingsFilePath
 * joins folder and name, and its result is what a caller can hand to ReadFileStart or ReplaceFile.
 * Both loop over partial transfers and repeat calls that a signal interrupted.
 */
#include "SettingsFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// GetPlayerHomeFolder hands out a pointer into this string, so a later SetPlayerHomeFolder can
// leave that pointer dangling. Empty means not set, and the fallbacks apply.
std::string g_HomeFolder;
}  // namespace

void SetPlayerHomeFolder(const char* folder) { g_HomeFolder = folder ? folder : ""; }

const char* GetPlayerHomeFolder()
{
    if (!g_HomeFolder.empty()) return g_HomeFolder.c_str();
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

namespace player_detail {

std::string SettingsFilePath(const char* name) { return std::string(GetPlayerHomeFolder()) + "/" + name; }

long ReadFileStart(const std::string& path, void* buf, size_t size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, static_cast<char*>(buf) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop here, and the count so far is returned; -1 is
        // kept for a failed open.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<long>(got);
}

bool ReplaceFile(const std::string& path, const void* data, size_t size)
{
    // A fixed name beside the target: a crash leaves at most this stray file,
    // which the next save truncates, while the settings file stays whole.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The flush comes before the rename, so the target's name is not given to data that failed to
    // reach the disk.
    if (ok && fsync(fd) != 0) ok = false;
    // Runs after a failed write too, so the descriptor is released; an error reported only at
    // close also stops the rename.
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

}  // namespace player_detail
