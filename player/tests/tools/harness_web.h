#pragma once
// The harness's web verbs: the player's web application on a loopback or
// network port, answering from the harness's fakes, with the library
// listed by the real folder model below the settings' library folder.
//
//   web-remote on|off [PORT]   the web remote (PORT: the settings' web port
//                              when absent; 0 a free one)
//   web-audio on|off [PORT]    web audio
//   web-library PATH           the library folder (before the server starts)
//   web-serve SECONDS          keeps the script (and the server) waiting, for
//                              a client to talk to it meanwhile; SIGINT ends
//                              the wait early
//
// The server runs while either mode is on. Event: {"event":"web",
// "running":true|false,"port":N}, printed at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeAppDelegate;

class HarnessWeb {
public:
    // emit prints one JSON line; start starts the command thread when it
    // has not started.
    HarnessWeb(FakeAppDelegate* app, std::function<void(const std::string&)> emit, std::function<void()> start);
    ~HarnessWeb();
    HarnessWeb(const HarnessWeb&) = delete;
    HarnessWeb& operator=(const HarnessWeb&) = delete;
    // True when the verb was one of these.
    bool Run(const std::vector<std::string>& words);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};
