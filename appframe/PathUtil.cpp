/*
 * Takes "/"-separated paths apart by scanning their bytes. The level name getters return a pointer
 * into a thread-local string, while the other text results reach the caller's buffer through
 * CopyOut, which keeps the size limit. MakeRelativeParentPath chains two helpers: it cuts the
 * parent first, then takes the base off it.
 */
#include "PathUtil.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr size_t kPathBytes = 1024;

bool CopyOut(const std::string& s, char* dst)
{
    if (s.size() >= kPathBytes) {
        dst[0] = '\0';
        return false;
    }
    memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

std::string LevelName(const char* path, int n)
{
    if (n == 0) return "/";
    if (n < 0) return "";
    int index = 0;
    std::string item;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            // In "/a/b" the empty text before the first "/" is element 0, so n = 1 gives "a" and n
            // = 2 gives "b".
            if (index == n) return item;
            ++index;
            item.clear();
            continue;
        }
        item.push_back(*p);
    }
    return index == n ? item : std::string();
}

}  // namespace

int GetPathLevelNum(const char* path)
{
    if (strlen(path) < 2) return 1;
    int n = 1;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') ++n;
    }
    return n;
}

const char* GetPathLevelName(const char* path, int n)
{
    thread_local std::string result;
    // LevelName finishes a separate string before the assignment, so path may point into the
    // previous result.
    result = LevelName(path, n);
    return result.c_str();
}

const char* GetPathLevelName2(const char* path, int n)
{
    thread_local std::string result;
    result = LevelName(path, n);
    return result.c_str();
}

void GetLastPathName(const char* path, char* dst)
{
    size_t len = strlen(path);
    if (len <= 1) {
        dst[0] = '\0';
        return;
    }
    std::string s(path, len);
    // Starting at len - 2 steps over a trailing "/": in "/a/b/" the search starts at 3 and finds
    // 2. The length check above keeps len - 2 from wrapping.
    size_t slash = s.rfind('/', len - 2);
    if (slash == std::string::npos) {
        CopyOut(s, dst);
        return;
    }
    size_t from = slash + 1;
    size_t to = s.find('/', from);
    CopyOut(s.substr(from, to == std::string::npos ? std::string::npos : to - from), dst);
}

void GetParentPath(const char* path, char* dst)
{
    std::string s(path);
    size_t slash = s.rfind('/');
    if (slash != std::string::npos && slash != 0) s.resize(slash);
    CopyOut(s, dst);
}

bool MakeRelativePath(const char* path, const char* base, char* dst)
{
    size_t blen = strlen(base);
    if (strlen(path) < blen || strncasecmp(path, base, blen) != 0) {
        dst[0] = '\0';
        return false;
    }
    const char* rest = path + blen;
    if (rest[0] == '\0') rest = "/";
    std::string out(rest);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return CopyOut(out, dst);
}

bool MakeRelativeParentPath(const char* path, const char* base, char* dst)
{
    char parent[kPathBytes];
    GetParentPath(path, parent);
    // A parent too long for the buffer arrives here empty, and a non-empty base then refuses it.
    return MakeRelativePath(parent, base, dst);
}
