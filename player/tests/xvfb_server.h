#pragma once
// An Xvfb server of the test's own for the tests that read windows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace zemtest {

// An Xvfb server on the first free display; stopped with the object.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_Pid = fork();
        if (m_Pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        // Xvfb writes the display number once it accepts connections.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t got = 0;
        while (got < sizeof buf - 1 && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (std::strchr(buf, '\n')) break;
        }
        close(fds[0]);
        if (got > 0) m_Display = ":" + std::string(buf, std::strcspn(buf, "\n"));
    }
    ~Xvfb()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_Display; }

private:
    pid_t m_Pid = -1;
    std::string m_Display;
};

}  // namespace zemtest
