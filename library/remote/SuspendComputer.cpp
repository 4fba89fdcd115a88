#include "SuspendComputer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SysUtil.h"

extern char** environ;

bool SuspendComputer(const char* command)
{
    std::vector<std::string> words;
    const char* alt = std::getenv("ZEMPLAYER_SUSPEND_COMMAND");
    if (alt && *alt) {
        words.emplace_back(alt);
    } else {
        std::istringstream in(command ? command : "");
        for (std::string w; in >> w;) words.push_back(w);
    }
    if (words.empty()) return false;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const ChildSpawnAttr attr;
    if (posix_spawnp(&pid, argv[0], nullptr, attr.get(), argv.data(), environ) != 0) return false;
    // Reap it beside the caller, which must not wait for the sleep to begin.
    // Detached on purpose: it owns nothing but the child's id and must
    // outlive the caller (the machine may sleep before the child ends).
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}
