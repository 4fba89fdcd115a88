// User scripts and the runner of the tool box's system switches.

#include "UserScripts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "DesktopFolder.h"
#include "ScrenvoState.h"
#include "SysUtil.h"

extern char** environ;

namespace screnvo {

namespace {

const char kAppNapChanged[] = "設定を変更しました。\n\n新設定は各種アプリの次回起動時以降に適用されます。";

template <typename F, typename... A>
void CallIf(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

}  // namespace

ScriptWork ScriptWorkOf(const tagShortCutScript& script)
{
    const std::string text(script.text, strnlen(script.text, std::min(sizeof script.text, kScriptTextMax)));
    ScriptWork w;
    if (script.admin) {
        w.program = "pkexec";
        w.argv = {"pkexec", "/bin/sh", "-c", text};
    } else {
        // The system shell by its fixed path, not looked up on PATH.
        w.program = "/bin/sh";
        w.argv = {"sh", "-c", text};
    }
    return w;
}

bool RunScriptChild(const ScriptWork& work)
{
    if (work.program.empty() || work.argv.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& a : work.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home = HomeFolder();

    // posix_spawn rather than fork: the program has threads, and only the
    // spawn's own steps run between the two.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    pid_t pid = 0;
    const bool search = work.program.find('/') == std::string::npos;
    const ChildSpawnAttr attr;
    const int rc = search ? posix_spawnp(&pid, work.program.c_str(), &actions, attr.get(), argv.data(), environ)
                          : posix_spawn(&pid, work.program.c_str(), &actions, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CScriptRunner::CScriptRunner(ScriptRunnerCalls calls) : m_Shared(std::make_shared<Shared>())
{
    m_Shared->calls = std::move(calls);
}

CScriptRunner::~CScriptRunner()
{
    // A run reaches the program's settings and menu when it ends; a script
    // still going at quit is waited for a moment, then left to finish alone
    // with its follow-ups dropped.
    waitIdle(2000);
    std::lock_guard<std::mutex> g(m_Shared->lock);
    m_Shared->calls.postToMainThread = nullptr;
}

int CScriptRunner::running() const
{
    std::lock_guard<std::mutex> g(m_Shared->lock);
    return m_Shared->running;
}

bool CScriptRunner::waitIdle(int ms) const
{
    std::unique_lock<std::mutex> g(m_Shared->lock);
    return m_Shared->idle.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_Shared->running == 0; });
}

void CScriptRunner::RunAppleScript(ScriptWork work, uint32_t kind)
{
    std::shared_ptr<Shared> shared = m_Shared;
    CallIf(shared->calls.addDialogCount, 1);
    {
        std::lock_guard<std::mutex> g(shared->lock);
        ++shared->running;
    }
    auto run = [shared, work = std::move(work), kind] {
        const bool ok = work.fn ? work.fn() : RunScriptChild(work);
        std::function<void(std::function<void()>)> post;
        {
            std::lock_guard<std::mutex> g(shared->lock);
            post = shared->calls.postToMainThread;
        }
        if (post && (kind == kScriptKindSleepSwitch || kind == kScriptKindAppNapSwitch)) {
            // Settings, message box and menu belong to the main thread.
            post([shared, ok, kind] {
                const ScriptRunnerCalls& c = shared->calls;
                if (ok && kind == kScriptKindAppNapSwitch) {
                    g_Screnvo.Basic.AppNapOff = !g_Screnvo.Basic.AppNapOff;
                    CallIf(c.messageBox, kAppNapChanged, 1);
                } else if (ok) {
                    g_Screnvo.Basic.SleepOff = !g_Screnvo.Basic.SleepOff;
                }
                if (ok) CallIf(c.saveConfig);
                CallIf(c.updateToolBox);
                if (ok) CallIf(c.updateMenu);
            });
        }
        CallIf(shared->calls.addDialogCount, -1);
        std::lock_guard<std::mutex> g(shared->lock);
        --shared->running;
        shared->idle.notify_all();
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error&) {
        // No thread: the run fails like a script that could not start.
        CallIf(shared->calls.addDialogCount, -1);
        std::lock_guard<std::mutex> g(shared->lock);
        --shared->running;
        shared->idle.notify_all();
    }
}

void CScriptRunner::exeScript(const tagShortCutScript* script)
{
    if (script == nullptr) return;
    RunAppleScript(ScriptWorkOf(*script), kScriptKindNone);
}

}  // namespace screnvo
