// Outside tools of the tests, found on PATH and run by argument vector.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "TestSupport.h"

// Looks a program up and runs it as a child process under a time limit, collecting what it prints.
// The lookup result is meant to go in as argv[0], because the spawn itself does not search PATH. A
// run spawns the child, reads its output to the end of file and then reaps it, with one deadline
// shared by both phases. Running out of time also records a test failure.
extern char** environ;

namespace zemtest {

// The first directory holding an executable match wins, in PATH order. Empty entries, which a
// shell takes as the current directory, are skipped.
std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// Returns the exit status, or -1 for an empty argv, a failed pipe or spawn, a child ended by a
// signal, or a timeout. *out is replaced only once the child has been reaped in time, and is
// otherwise left as it was.
int RunTool(const std::vector<std::string>& argv, std::string* out, std::chrono::milliseconds limit)
{
    if (argv.empty() || argv[0].empty()) return -1;
    // Standard output always comes through a pipe, so that a program that
    // never ends is noticed while its output is read.
    int pipefd[2] = {-1, -1};
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The actions run in this order in the child: the write end must become descriptor 1 before
    // the original pair is closed.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addclose(&fa, pipefd[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held this end open, the read below would never see the end of file.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto leftMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        // A passed deadline gives 0, so poll returns at once; a negative timeout would make it
        // wait forever.
        return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    };
    bool timedOut = false;
    std::string text;
    char buf[65536];
    pollfd readable{pipefd[0], POLLIN, 0};
    for (;;) {
        const int r = poll(&readable, 1, leftMs());
        if (r == 0) {
            timedOut = true;
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipefd[0]);
    int status = 0;
    // The end of the output does not prove an exit, as a child may close descriptor 1 and run on,
    // so this waits without blocking against the same deadline.
    while (!timedOut) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (timedOut) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ADD_FAILURE() << argv[0] << " did not exit within " << limit.count() << " ms and was killed";
        return -1;
    }
    if (out) *out = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zemtest
