#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

extern char** environ;

namespace zemtest {

XvfbServer::XvfbServer(const std::vector<std::string>& extraArgs, const std::string& program)
{
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: the server would otherwise restart (and refuse connections
    // for a moment) each time its last client leaves.
    std::vector<std::string> args = {program, "-displayfd", fd, "-noreset", "-nolisten", "tcp"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        m_pid = 0;
        close(fds[0]);
        return;
    }
    // The display number, ended by a line feed once the server accepts
    // connections; an end of file means it could not start.
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (number.size() < 16) {
        if (poll(&ready, 1, static_cast<int>(kWaitLimit.count())) != 1) {
            m_stuck = true;
            break;
        }
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (c == '\n' && !number.empty()) m_display = ":" + number;
}

XvfbServer::~XvfbServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace zemtest
