#pragma once
// An Xvfb server of its own for a test: started on a display number the
// server picks (-displayfd), ended with the object. Display() is empty when
// Xvfb is not installed or did not start within the wait limit.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zemtest {

class XvfbServer {
public:
    // `extraArgs` follow the defaults (-noreset -nolisten tcp), e.g.
    // {"-screen", "0", "1600x1200x24"}.
    explicit XvfbServer(const std::vector<std::string>& extraArgs = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty without a server.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

}  // namespace zemtest
