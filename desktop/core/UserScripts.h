#pragma once
// User scripts and the tool box's system switches: one runner that does a
// piece of work on a detached thread while the program counts it as a
// shown dialog (the status menu and the dialog hot keys wait), then posts
// the follow-up the caller's kind asks for to the main thread.
//
// A user script is the shell command line the user typed, run by the
// system shell as its argument (never spliced into another command line),
// or through pkexec for administrator rights: polkit then asks the
// desktop's authentication agent, and no agent or a refusal is a failure.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shortcuts.h"

namespace screnvo {

// Completion kinds: what follows a run.
constexpr uint32_t kScriptKindSleepSwitch = 0;   // Basic_SleepOff flipped on success
constexpr uint32_t kScriptKindAppNapSwitch = 1;  // Basic_AppNapOff flipped on success, with a message
constexpr uint32_t kScriptKindNone = 0xFFFFFFFFu;

// A script's text is cut to this many bytes.
constexpr size_t kScriptTextMax = 1023;

// One piece of work: a child process, or a function answering success.
struct ScriptWork {
    // The child: `program` run with `argv` (argv[0] included); a program
    // without "/" is looked up on PATH. It succeeds when it exits with 0.
    std::string program;
    std::vector<std::string> argv;
    std::function<bool()> fn;  // used instead when set
};

// The work of a user script: "/bin/sh -c TEXT", or with `admin`
// "pkexec /bin/sh -c TEXT"; the text cut to kScriptTextMax bytes.
ScriptWork ScriptWorkOf(const tagShortCutScript& script);

// Runs a child process: standard input and outputs on /dev/null, the home
// folder as working folder, the program's environment. True when it ran
// and exited with status 0.
bool RunScriptChild(const ScriptWork& work);

struct ScriptRunnerCalls {
    std::function<void(int delta)> addDialogCount;  // g_DialogCount
    std::function<void(std::function<void()>)> postToMainThread;
    std::function<int(const char* text, int buttons)> messageBox;
    std::function<void()> saveConfig;
    std::function<void()> updateToolBox;  // the tool box's check boxes
    std::function<void()> updateMenu;
};

class CScriptRunner {
public:
    explicit CScriptRunner(ScriptRunnerCalls calls);
    // Waits for the runs still going.
    ~CScriptRunner();
    CScriptRunner(const CScriptRunner&) = delete;
    CScriptRunner& operator=(const CScriptRunner&) = delete;

    // Starts `work` on its own thread and returns at once. The work and
    // kind travel with that thread, so runs started back to back each do
    // their own.
    void RunAppleScript(ScriptWork work, uint32_t kind);
    // Runs a user script; nothing follows, success or not.
    void exeScript(const tagShortCutScript* script);

    // Runs started and not yet finished.
    int running() const;
    // Waits until no run is going or `ms` passed; true when none is.
    bool waitIdle(int ms) const;

private:
    struct Shared {
        ScriptRunnerCalls calls;
        mutable std::mutex lock;  // running (with idle) and the calls, cleared at the end
        mutable std::condition_variable idle;
        int running = 0;
    };
    std::shared_ptr<Shared> m_Shared;
};

}  // namespace screnvo
