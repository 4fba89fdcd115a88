// User scripts: the typed text runs as the shell command line it is (quotes
// and blanks as typed), outside the program (home folder, no terminal),
// with pkexec for administrator rights; the runner counts itself as a
// dialog until the run ends, whatever the end, and posts the tool box's
// follow-ups to the main thread.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "FakeScrenvoHost.h"
#include "ScrenvoState.h"
#include "UserScripts.h"

using namespace screnvo;

namespace {

struct TempHome {
    std::string path;
    std::string oldHome;
    std::string oldPath;
    TempHome()
    {
        char tmpl[] = "/tmp/userscripts_test.XXXXXX";
        path = mkdtemp(tmpl);
        oldHome = getenv("HOME") ? getenv("HOME") : "";
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("HOME", path.c_str(), 1);
    }
    ~TempHome()
    {
        setenv("HOME", oldHome.c_str(), 1);
        setenv("PATH", oldPath.c_str(), 1);
        std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool exists(const std::string& name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
};

tagShortCutScript Script(const std::string& text, bool admin = false)
{
    tagShortCutScript s{};
    strncpy(s.text, text.c_str(), sizeof s.text - 1);
    s.admin = admin;
    return s;
}

struct Runner {
    FakeScrenvoHost host;
    std::atomic<int> dialogs{0};
    std::vector<std::string> calls;
    std::mutex postedLock;
    std::vector<std::function<void()>> posted;
    CScriptRunner runner{Calls()};

    ScriptRunnerCalls Calls()
    {
        ScriptRunnerCalls c;
        c.addDialogCount = [this](int d) { dialogs += d; };
        c.postToMainThread = [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> g(postedLock);
            posted.push_back(std::move(fn));
        };
        c.messageBox = [this](const char* text, int buttons) {
            calls.push_back(std::string("box ") + std::to_string(buttons) + " " + text);
            return 1;
        };
        c.saveConfig = [this] { calls.push_back("saveConfig"); };
        c.updateToolBox = [this] { calls.push_back("updateDialog"); };
        c.updateMenu = [this] { calls.push_back("updateMenu"); };
        return c;
    }
    void finish()
    {
        ASSERT_TRUE(runner.waitIdle(10000));
        std::lock_guard<std::mutex> g(postedLock);
        for (auto& fn : posted) fn();
        posted.clear();
    }
};

TEST(UserScripts, TextRunsAsTyped)
{
    TempHome home;
    const struct {
        const char* text;
        const char* file;
        const char* content;
    } cases[] = {
        {"touch \"$HOME/a b\"", "a b", ""},
        {"printf '%s' \"x y\" > \"$HOME/q\"", "q", "x y"},
        {"pwd > here; printf 1 >&2", "here", nullptr},            // run in the home folder
        {"read line; printf '[%s]' \"$line\" > in", "in", "[]"},  // no terminal to read
    };
    Runner r;
    std::vector<tagShortCutScript> scripts;
    for (const auto& c : cases) scripts.push_back(Script(c.text));
    for (const auto& s : scripts) r.runner.exeScript(&s);
    r.finish();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(home.exists(c.file));
        if (c.content) {
            EXPECT_EQ(home.read(c.file), c.content);
        }
    }
    EXPECT_EQ(home.read("here"), home.path + "\n");
    EXPECT_EQ(r.dialogs, 0);
    EXPECT_TRUE(r.calls.empty());
}

// The program keeps its quit signals blocked (they arrive through a signal
// descriptor); a script must not inherit that, or SIGTERM could not stop it.
TEST(UserScripts, ScriptsStartWithNoSignalBlocked)
{
    TempHome home;
    sigset_t quit, old;
    sigemptyset(&quit);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quit, sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit, &old), 0);
    {
        Runner r;  // its thread inherits the blocked mask, as in the program
        // The script execs grep so that grep reads its own mask, inherited
        // unchanged from the shell as the runner started it; reading the
        // shell's status from a child raced with the shell blocking every
        // signal while it waits for that child.
        const tagShortCutScript s = Script("exec grep SigBlk /proc/self/status > mask");
        r.runner.exeScript(&s);
        r.finish();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(home.read("mask"), "SigBlk:\t0000000000000000\n");
}

TEST(UserScripts, BackToBackRunsEachRunTheirOwn)
{
    TempHome home;
    Runner r;
    const tagShortCutScript one = Script("echo 1 >> one");
    const tagShortCutScript two = Script("echo 2 >> two");
    r.runner.exeScript(&one);
    r.runner.exeScript(&two);
    EXPECT_GE(r.dialogs.load(), 0);
    r.finish();
    EXPECT_EQ(home.read("one"), "1\n");
    EXPECT_EQ(home.read("two"), "2\n");
    EXPECT_EQ(r.dialogs, 0);
}

TEST(UserScripts, CountedAsADialogWhileRunning)
{
    TempHome home;
    Runner r;
    const tagShortCutScript slow = Script("sleep 1");
    r.runner.exeScript(&slow);
    EXPECT_EQ(r.dialogs, 1);
    EXPECT_EQ(r.runner.running(), 1);
    r.finish();
    EXPECT_EQ(r.dialogs, 0);
}

TEST(UserScripts, AdministratorRunsThroughPkexec)
{
    TempHome home;
    // A stand-in pkexec first on PATH records its arguments, one a line,
    // and refuses (126) as polkit does on a cancelled password.
    const std::string bin = home.path + "/bin";
    mkdir(bin.c_str(), 0700);
    {
        std::ofstream f(bin + "/pkexec");
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$HOME/args\"; done\nexit 126\n";
    }
    chmod((bin + "/pkexec").c_str(), 0700);
    setenv("PATH", (bin + ":" + home.oldPath).c_str(), 1);
    Runner r;
    const tagShortCutScript s = Script("echo \"a b\"; exit 0", true);
    r.runner.exeScript(&s);
    r.finish();
    EXPECT_EQ(home.read("args"), "/bin/sh\n-c\necho \"a b\"; exit 0\n");
    EXPECT_EQ(r.dialogs, 0);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.host.boxes.size(), 0u);
}

TEST(UserScripts, LongTextIsCut)
{
    tagShortCutScript s{};
    memset(s.text, 'e', sizeof s.text);  // no end inside the field
    const ScriptWork w = ScriptWorkOf(s);
    ASSERT_EQ(w.argv.size(), 3u);
    EXPECT_EQ(w.program, "/bin/sh");
    EXPECT_EQ(w.argv[0], "sh");
    EXPECT_EQ(w.argv[2].size(), kScriptTextMax);
}

TEST(ScriptRunner, FollowUpsByKindAndResult)
{
    const std::string appNapBox = "box 1 設定を変更しました。\n\n新設定は各種アプリの次回起動時以降に適用されます。";
    const struct {
        const char* name;
        uint32_t kind;
        bool ok;
        std::vector<std::string> calls;
        uint8_t sleepOff, appNapOff;
    } cases[] = {
        {"sleep switch", kScriptKindSleepSwitch, true, {"saveConfig", "updateDialog", "updateMenu"}, 1, 0},
        {"app nap switch",
         kScriptKindAppNapSwitch,
         true,
         {appNapBox, "saveConfig", "updateDialog", "updateMenu"},
         0,
         1},
        {"sleep switch failed", kScriptKindSleepSwitch, false, {"updateDialog"}, 0, 0},
        {"app nap switch failed", kScriptKindAppNapSwitch, false, {"updateDialog"}, 0, 0},
        {"user script", kScriptKindNone, true, {}, 0, 0},
        {"user script failed", kScriptKindNone, false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrenvoStateInit();
        Runner r;
        ScriptWork w;
        w.fn = [ok = c.ok] { return ok; };
        r.runner.RunAppleScript(w, c.kind);
        r.finish();
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(g_Screnvo.Basic.SleepOff, c.sleepOff);
        EXPECT_EQ(g_Screnvo.Basic.AppNapOff, c.appNapOff);
        EXPECT_EQ(r.dialogs, 0);
        ScrenvoStateShutdown();
    }
    // A child that cannot start and one that fails give the failure branch.
    for (const char* program : {"/nonexistent/program", "/bin/false"}) {
        Runner r;
        ScriptWork w;
        w.program = program;
        w.argv = {program};
        r.runner.RunAppleScript(w, kScriptKindSleepSwitch);
        r.finish();
        EXPECT_EQ(r.calls, (std::vector<std::string>{"updateDialog"})) << program;
        EXPECT_EQ(r.dialogs, 0);
    }
}

}  // namespace
