/*
 * Judges requests from a browser by the host they name, by the site they come from, and by where a
 * path taken from them really leads. The request checks compare header texts with each other and
 * with the machine's addresses and name, read anew at each call. The path checks resolve both
 * sides with realpath, so they judge the place on disk and not the spelling. A path has to be
 * decoded before it is confined, since decoding can produce new '/' and '.' characters. The
 * remaining helpers read query values, make ids and store reply bodies.
 */
#include "HttpRequestGuard.h"

#include "CHttpServer.h"
#include "StrUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr size_t kMaxQueryValueChars = 4095;
constexpr size_t kMaxPathBytes = 1024;

// inet_pton takes only the full dotted form, so "127.1" and IPv6 texts are not addresses here.
// When the interface list cannot be read, the address counts as foreign.
bool IsThisMachineAddress(const std::string& name)
{
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
    if (name == "127.0.0.1") return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        // An interface can come without an address, so null is tested before the family is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        // Both sides are in network byte order and compare directly. A hit ends the loop through
        // its condition, not by a return, so the list is still freed.
        found = in->sin_addr.s_addr == address.s_addr;
    }
    freeifaddrs(list);
    return found;
}

// Only names that no one else can point at this machine: "localhost" and
// the host name exactly as set (or its first label, when it is set as a
// full domain name). A name of this machine followed by a domain would pass
// for any domain, and a page whose name an attacker re-points here (DNS
// rebinding) could then read and drive the servers.
bool IsThisMachineName(const std::string& name)
{
    if (IsSameStr(name.c_str(), "localhost")) return true;
    char hostName[256] = {};
    // One byte less than the zeroed buffer is offered, so the name ends in a NUL even if it was
    // cut.
    if (gethostname(hostName, sizeof(hostName) - 1) != 0 || hostName[0] == '\0') return false;
    if (IsSameStr(name.c_str(), hostName)) return true;
    std::string shortName(hostName, std::strcspn(hostName, "."));
    return !shortName.empty() && IsSameStr(name.c_str(), shortName.c_str());
}

std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real != nullptr ? std::string(real.get()) : std::string();
}

// Both paths must already be real paths. The character after the prefix decides: "/srv/music2"
// begins with "/srv/music" but has '2' there, so it is outside. The root "/" needs its own case
// because it already ends in the separator.
bool IsBelow(const std::string& path, const std::string& root)
{
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

}  // namespace

bool HttpHostNamesThisMachine(const char* host)
{
    if (host == nullptr || host[0] == '\0') return false;
    std::string name(host);
    // Only one to five digits may follow the last ':'. "localhost:8080" leaves "localhost";
    // "localhost:" and "[::1]" are refused.
    size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
        std::string port = name.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        name.resize(colon);
    }
    if (name.empty()) return false;
    return IsThisMachineAddress(name) || IsThisMachineName(name);
}

bool HttpOriginMatchesHost(const char* origin, const char* host)
{
    if (origin == nullptr || origin[0] == '\0') return true;
    std::string expected = std::string("http://") + (host != nullptr ? host : "");
    return IsSameStr(origin, expected.c_str());
}

bool IsHttpRequestForThisMachine(const tagHttpRequest* request)
{
    return HttpHostNamesThisMachine(request->m_Host) && HttpOriginMatchesHost(request->m_Origin, request->m_Host);
}

bool HttpRequestComesFromAnotherSite(const tagHttpRequest* request)
{
    if (request->m_FetchSite != nullptr && IsSameStr(request->m_FetchSite, "cross-site")) return true;
    const char* referer = request->m_Referer;
    if (referer == nullptr || referer[0] == '\0') return false;
    // "scheme://host[:port]/..." : the authority must be this request's Host.
    const char* mark = std::strstr(referer, "://");
    // A Referer that is present but has no "://" cannot be matched to a host and counts as another
    // site.
    if (mark == nullptr) return true;
    const char* begin = mark + 3;
    std::string authority(begin, std::strcspn(begin, "/?#"));
    const std::string host = request->m_Host != nullptr ? request->m_Host : "";
    return authority.empty() || !IsSameStr(authority.c_str(), host.c_str());
}

std::string HttpUrlDecode(const char* text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    size_t length = text != nullptr ? std::strlen(text) : 0;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Both digits must lie inside the text, so a '%' too near the end is kept as it is. "%41"
        // gives 4 * 16 + 1 = 65, 'A'. The output is not decoded again: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < length) {
            int hi = hex(text[i + 1]);
            int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool HttpQueryValue(const char* query, const char* key, bool toEnd, std::string* value)
{
    if (query == nullptr || key == nullptr || key[0] == '\0') return false;
    const char* at = std::strstr(query, key);
    if (at == nullptr) return false;
    // The value begins right behind the key, so the key must bring its own '='.
    const char* begin = at + std::strlen(key);
    size_t length = toEnd ? std::strlen(begin) : std::strcspn(begin, "&");
    if (length > kMaxQueryValueChars) length = kMaxQueryValueChars;
    value->assign(begin, length);
    return true;
}

bool ConfinePathBelow(const char* root, const std::string& path, std::string* joined)
{
    if (root == nullptr || root[0] == '\0') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    std::vector<std::string> parts;
    size_t pos = 0;
    // An empty path still makes one pass, and empty parts are dropped: "/Music//a.zem" gives
    // "Music" and "a.zem".
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts.push_back(part);
        pos = end + 1;
    }
    std::string base(root);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string result = base;
    for (const std::string& part : parts) result += (result == "/" ? "" : "/") + part;
    if (result.size() >= kMaxPathBytes) return false;

    std::string realRoot = RealPath(base);
    if (realRoot.empty()) return false;
    // The deepest part that exists decides; the names after it do not exist
    // yet, so none of them can be a link.
    std::string probe = result;
    // Goes upward one name at a time until something exists; keep is the number of names still on
    // the root. It is tested for 0 before it is decremented, so it cannot wrap.
    for (size_t keep = parts.size();; --keep) {
        struct stat info {};
        // lstat also finds a link whose target is missing. stat would take it for a name that does
        // not exist yet and go on to its parent; here RealPath fails and the path is refused.
        if (lstat(probe.c_str(), &info) == 0) {
            std::string real = RealPath(probe);
            if (real.empty() || !IsBelow(real, realRoot)) return false;
            break;
        }
        if (keep == 0) return false;
        probe.resize(probe.rfind('/'));
        if (probe.empty()) probe = "/";
    }
    *joined = result;
    return true;
}

bool RealPathIsInside(const char* root, const char* path)
{
    if (root == nullptr || path == nullptr) return false;
    const std::string realRoot = RealPath(root);
    const std::string real = RealPath(path);
    return !realRoot.empty() && !real.empty() && IsBelow(real, realRoot);
}

bool IsLinkLeadingOut(const char* root, const char* path)
{
    struct stat st {};
    // A missing path or an ordinary file is no link, so the answer is false. A link without a
    // target has no real path and counts as leading out.
    if (path == nullptr || lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    return !RealPathIsInside(root, path);
}

uint64_t HttpRandomId()
{
    for (;;) {
        uint64_t id = 0;
        auto* bytes = reinterpret_cast<uint8_t*>(&id);
        size_t got = 0;
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // collects until all eight are there.
        while (got < sizeof(id)) {
            ssize_t n = getrandom(bytes + got, sizeof(id) - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof(id)) {
            // A kernel without getrandom (before 3.17): the same source
            // through the library's device reader.
            std::random_device device("/dev/urandom");
            id = (static_cast<uint64_t>(device()) << 32) | device();
        }
        if (id != 0) return id;
    }
}

std::string TraceSafeText(const char* text)
{
    std::string out(text != nullptr ? text : "");
    for (char& c : out) {
        // As a signed char, bytes from 0x80 up would be negative and fall under the first test;
        // unsigned, UTF-8 text survives.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return out;
}

int SetHttpReplyBody(tagHttpRequest* request, const void* data, size_t length)
{
    if (length == 0 || length > static_cast<size_t>(INT_MAX)) return 0;
    auto copy = std::make_unique<char[]>(length);
    std::memcpy(copy.get(), data, length);
    // The old body is freed only after the copy is made, so data may point into it. It must come
    // from new[] or be null. A refused length returns 0 earlier and leaves it in place.
    delete[] * request->m_Body;
    *request->m_Body = copy.release();
    return static_cast<int>(length);
}
