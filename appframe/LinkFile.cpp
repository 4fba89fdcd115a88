#include "LinkFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FsUtil.h"

namespace {

// Highest number tried for a new link name; a test lowers it (atomic: links
// may be made on any thread).
std::atomic<int> g_LastLinkNumber{65536};

bool WriteAll(int fd, const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the link file bytes to a new temporary file in `folder`; its path
// goes to tmpPath. False (and nothing left behind) on any failure.
bool WriteLinkTemp(const char* target, const std::string& folder, std::string* tmpPath)
{
    size_t len = strlen(target) + 1;
    if (len > kLinkTargetBytes) return false;
    std::string tmpl = folder + "/.zelnk-XXXXXX";
    if (tmpl.size() > kMaxPathBytes) return false;
    std::string name = tmpl;
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    uint8_t head[28];
    PutU32(head, sizeof(kLinkMagic));
    memcpy(head + 4, kLinkMagic, sizeof(kLinkMagic));
    PutU32(head + 24, static_cast<uint32_t>(len));
    bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, head, sizeof(head)) && WriteAll(fd, target, len);
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(name.c_str());
        return false;
    }
    *tmpPath = name;
    return true;
}

}  // namespace

bool ParseLinkFileBytes(const uint8_t* data, size_t size, char* target)
{
    size_t at = 0;
    auto takeLength = [&](uint32_t* len) {
        if (size - at < 4) return false;
        *len = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        at += 4;
        return *len <= kLinkTargetBytes && size - at >= *len;
    };
    uint32_t len1 = 0;
    if (!takeLength(&len1) || len1 < sizeof(kLinkMagic)) return false;
    if (memcmp(data + at, kLinkMagic, sizeof(kLinkMagic)) != 0) return false;
    at += len1;
    uint32_t len2 = 0;
    if (!takeLength(&len2)) return false;
    // The target is the text up to its first NUL; a block without one must
    // leave room for it.
    size_t textLen = strnlen(reinterpret_cast<const char*>(data + at), len2);
    if (textLen >= kLinkTargetBytes) return false;
    memcpy(target, data + at, textLen);
    target[textLen] = '\0';
    return true;
}

bool ReadLinkFile(const char* path, char* target)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Both blocks at their largest; what follows them is never read. The
    // magic comes first so that ordinary files are turned away after one
    // small read (a folder listing tests every entry).
    uint8_t bytes[4 + kLinkTargetBytes + 4 + kLinkTargetBytes];
    size_t size = 0;
    size_t want = 4 + sizeof(kLinkMagic);
    while (size < sizeof(bytes)) {
        ssize_t n = read(fd, bytes + size, want - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
        if (size == want) {
            if (want == sizeof(bytes) || memcmp(bytes + 4, kLinkMagic, sizeof(kLinkMagic)) != 0) break;
            want = sizeof(bytes);
        }
    }
    close(fd);
    return ParseLinkFileBytes(bytes, size, target);
}

bool WriteLinkFile(const char* target, const char* linkPath)
{
    if (strlen(linkPath) > kMaxPathBytes) return false;
    std::string tmp;
    if (!WriteLinkTemp(target, FolderOfPath(linkPath), &tmp)) return false;
    if (rename(tmp.c_str(), linkPath) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool CreateNumberedLinkFile(const char* target, const char* base, char* usedPath, size_t usedSize)
{
    std::string tmp;
    bool written = false;
    const int last = g_LastLinkNumber.load();
    for (int n = 0; n <= last; ++n) {
        std::string candidate = base;
        if (n > 0) candidate += "_" + std::to_string(n);
        candidate += kLinkExtension;
        if (candidate.size() > kMaxPathBytes) break;
        if (PathEntryExists(candidate.c_str())) continue;
        if (!written) {
            if (!WriteLinkTemp(target, FolderOfPath(candidate), &tmp)) return false;
            written = true;
        }
        if (RenameNoReplace(tmp.c_str(), candidate.c_str())) {
            if (usedPath != nullptr && usedSize > 0) snprintf(usedPath, usedSize, "%s", candidate.c_str());
            return true;
        }
        // Taken since the test by someone else: try the next number.
        if (!PathEntryExists(candidate.c_str())) break;
    }
    if (written) unlink(tmp.c_str());
    return false;
}

void SetLinkNumberLimitForTest(int last) { g_LastLinkNumber = last > 0 ? last : 65536; }
