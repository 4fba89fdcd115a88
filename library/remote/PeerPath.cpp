/*
 * Vets a peer's path in two stages. MapPeerPath judges its form and builds the local name without
 * touching the disk. IsBeneathLibrary then asks the file system where that name leads, since a
 * well-formed path can still pass through a symbolic link that leaves the library.
 */
#include "PeerPath.h"

#include <climits>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "RemoteWire.h"

bool IsAtOrBelow(const std::string& folderReal, const char* real)
{
    const size_t n = folderReal.size();
    if (folderReal == "/") return real[0] == '/';
    // The byte after the prefix must end the string or be a slash; otherwise "/lib2/x" would count
    // as below "/lib".
    return std::strncmp(real, folderReal.c_str(), n) == 0 && (real[n] == 0 || real[n] == '/');
}

namespace {

bool IsBelow(const std::string& rootReal, const char* real) { return IsAtOrBelow(rootReal, real); }

}  // namespace

bool MapPeerPath(const std::string& root, const uint8_t* utf16, size_t bytes, std::string* local)
{
    if (bytes % 2 != 0) return false;
    std::string path = zemremote::Utf16LEToUtf8(utf16, bytes);
    if (path.empty() || path[0] != '\\') return false;
    if (path.size() > 1 && path.back() == '\\') path.pop_back();
    std::string out = root;
    size_t at = 1;
    // "\a\b" gives a at 1 and b at 3, then stops at 5. The <= lets a separator still left at the
    // end yield an empty part, so "\a\\" is refused.
    while (path.size() > 1 && at <= path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\0') != std::string::npos)
            return false;
        out += '/';
        out += part;
        at = end + 1;
    }
    if (out.size() >= 1024) return false;
    *local = std::move(out);
    return true;
}

bool IsBeneathLibrary(const std::string& rootReal, const std::string& local)
{
    char real[PATH_MAX];
    if (realpath(local.c_str(), real)) return IsBelow(rootReal, real);
    // Missing (or a dangling link): the folder it would be made in decides,
    // and a dangling link itself is never accepted.
    const size_t slash = local.rfind('/');
    if (slash == std::string::npos) return false;
    struct stat st;
    if (lstat(local.c_str(), &st) == 0) return false;
    const std::string parent = local.substr(0, slash);
    if (!realpath(parent.c_str(), real)) return false;
    return IsBelow(rootReal, real);
}
