/*
 * Holds process-wide state in function-local statics, each built on first use. The two records are
 * handed out by reference without a lock; the resource folder is worked out on request under
 * g_FolderLock, then kept.
 */
#include "FrameworkServices.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
std::mutex g_FolderLock;  // the resource folder's path

std::string& ResourceFolder()  // guarded by g_FolderLock
{
    static std::string folder;
    return folder;
}
}  // namespace

tagFrameworkSettings& FrameworkSettings()
{
    static tagFrameworkSettings settings;
    return settings;
}

tagAppControllerState& AppControllerState()
{
    static tagAppControllerState state;
    return state;
}

const char* GetResourceFolder()
{
    std::lock_guard<std::mutex> lock(g_FolderLock);
    std::string& folder = ResourceFolder();
    if (folder.empty()) {
        if (const char* env = std::getenv("ZEM_RESOURCE_DIR"); env && *env) {
            folder = env;
        } else {
            char exe[PATH_MAX] = {};
            // readlink adds no NUL, so the text takes its length from n. An executable
            // /opt/app/zem gives /opt/app/resources.
            ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
            std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
            size_t slash = dir.rfind('/');
            dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
            folder = dir + "/resources";
        }
    }
    return folder.c_str();
}

void SetResourceFolder(const char* path)
{
    std::lock_guard<std::mutex> lock(g_FolderLock);
    // NULL or empty text clears the kept path, so the next GetResourceFolder works it out afresh.
    ResourceFolder() = path ? path : "";
}
