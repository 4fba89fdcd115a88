#include "SuspendComputer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

extern char** environ;

bool SuspendComputer()
{
    const char* alt = std::getenv("ZEMPLAYER_SUSPEND_COMMAND");
    char systemctl[] = "systemctl";
    char suspend[] = "suspend";
    char* argvDefault[] = {systemctl, suspend, nullptr};
    char* argvAlt[] = {const_cast<char*>(alt), nullptr};
    char** argv = (alt && *alt) ? argvAlt : argvDefault;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
    // Reap it beside the caller, which must not wait for the sleep to begin.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}
