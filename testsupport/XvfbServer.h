#pragma once
// An X server of its own for a test (Xvfb, or `program` such as Xorg with
// a configuration of the test's): started on a display number the server
// picks (-displayfd), ended with the object. Display() is empty when
// the server is not installed, could not start or is stuck.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zemtest {

class XvfbServer {
public:
    // `extraArgs` follow the defaults (-noreset -nolisten tcp), e.g.
    // {"-screen", "0", "1600x1200x24"}.
    explicit XvfbServer(const std::vector<std::string>& extraArgs = {}, const std::string& program = "Xvfb");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty without a server.
    const std::string& Display() const { return m_display; }
    // Xvfb started but did not report its display within the wait limit.
    bool Stuck() const { return m_stuck; }

private:
    pid_t m_pid = 0;
    std::string m_display;
    bool m_stuck = false;
};

}  // namespace zemtest
