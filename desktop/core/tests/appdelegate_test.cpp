// The controller: launch, start-up and quit in order, the server questions
// at start-up, the dialog threads, and the status menu's enabling and
// actions, over a fake host and recording stand-ins of the other parts.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppDelegate.h"
#include "CustomModes.h"
#include "Displays.h"
#include "FakeScrenvoHost.h"
#include "MemoryDefaultsStore.h"
#include "ScreenDisplays.h"
#include "ScreenWindows.h"
#include "ScrenvoState.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"
#include "TestSupport.h"
#include "displays_support.h"

using namespace screnvo;

namespace {

using Steps = std::vector<std::string>;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// A stored settings file: every Basic_ switch off, then `values`.
void StoreSettings(IDefaultsStore& store, const KeyValues& values)
{
    ScrenvoStateInit();
    SettingsStore s(store);
    s.initConfig();
    for (const auto& k : s.keys())
        if (k.type == 'b' && k.key.rfind("Basic_", 0) == 0) {
            ASSERT_TRUE(s.set(k.key, "0")) << k.key;
        }
    for (const auto& [key, value] : values) ASSERT_TRUE(s.set(key, value)) << key;
    ASSERT_TRUE(s.saveConfig());
    ScrenvoStateInit();
}

std::string Stored(SettingsStore& s, const std::string& key)
{
    for (const auto& [k, v] : s.dump(key))
        if (k == key) return v;
    return "?";
}

// The other parts, recorded: every call appends its name to `steps`.
struct Parts {
    Steps steps;
    bool recording = false;
    int zemResult = 0;
    int deliveryResult = 0;
    std::vector<std::pair<uint32_t, int>> modeSwitches;

    struct Mouse : IAppMouse {
        Steps& steps;
        explicit Mouse(Steps& s) : steps(s) {}
        void installMouseTap(bool, bool) override { steps.push_back("+tap"); }
    } mouse{steps};
    struct Macros : IAppMacros {
        Steps& steps;
        explicit Macros(Steps& s) : steps(s) {}
        void initKeyMacro() override { steps.push_back("+initKeyMacro"); }
        void saveKeyMacro() override { steps.push_back("+saveKeyMacro"); }
    } macros{steps};
    struct SoundMonitor : ProgramSoundMonitor {
        Steps& steps;
        explicit SoundMonitor(Steps& s) : steps(s) {}
        bool recMonSelectOutDevByName(const char*) override { return true; }
        int recMonStart(const char*) override
        {
            steps.push_back("+recMonStart");
            return 0;
        }
    } soundMonitor{steps};
    struct Recorder : ProgramRecorder {
        Parts& p;
        explicit Recorder(Parts& parts) : p(parts) {}
        bool isScreenRecording() override { return p.recording; }
        void screenRecStart() override { p.steps.push_back("+screenRecStart"); }
        void screenRecEnd() override
        {
            p.steps.push_back("+screenRecEnd");
            p.recording = false;
        }
        void screenRecStartFlush() override { p.steps.push_back("+flush"); }
    } recorder{*this};
    struct Servers : ProgramServers {
        Parts& p;
        explicit Servers(Parts& parts) : p(parts) {}
        int zemServerStart() override { return p.zemResult; }
        int deliveryServerStart() override { return p.deliveryResult; }
        void deliveryServerStop() override { p.steps.push_back("+deliveryStop"); }
    } servers{*this};
    struct Preferences : IAppPreferences {
        Steps& steps;
        explicit Preferences(Steps& s) : steps(s) {}
        int setupDialog() override
        {
            steps.push_back("+setupDialog");
            return 1;
        }
    } preferences{steps};
    struct Desktop : ProgramDesktop {
        Parts& p;
        explicit Desktop(Parts& parts) : p(parts) {}
        int osMajorVersion() override { return kOsMajorWithSystemSound; }
        double hiDpiRatio() override { return 2.0; }
        void beginBackgroundActivity() override { p.steps.push_back("+backgroundActivity"); }
        void installHotkey() override { p.steps.push_back("+installHotkey"); }
        int setDisplayModeNo(uint32_t id, int no) override
        {
            p.modeSwitches.emplace_back(id, no);
            return 0;
        }
    } desktop{*this};

    AppCalls Calls()
    {
        AppCalls c = AppCalls::Defaults();
        c.trace = [this](const char* step) { steps.push_back(step); };
        c.desktop = &desktop;
        c.mouse = &mouse;
        c.macros = &macros;
        c.soundMonitor = &soundMonitor;
        c.recorder = &recorder;
        c.servers = &servers;
        c.preferences = &preferences;
        return c;
    }
};

// The in-memory store under the settings file's rule, one thread at a
// time, in a form the thread sanitizer sees: every call reads and writes
// one plain counter, as a call of the file's shared map may write its data.
class OneThreadAtATimeStore : public MemoryDefaultsStore {
public:
    bool has(const std::string& key) const override { return touched(MemoryDefaultsStore::has(key)); }
    bool getInt(const std::string& key, int64_t& out) const override
    {
        return touched(MemoryDefaultsStore::getInt(key, out));
    }
    bool getDouble(const std::string& key, double& out) const override
    {
        return touched(MemoryDefaultsStore::getDouble(key, out));
    }
    bool getFloat(const std::string& key, float& out) const override
    {
        return touched(MemoryDefaultsStore::getFloat(key, out));
    }
    bool getString(const std::string& key, std::string& out) const override
    {
        return touched(MemoryDefaultsStore::getString(key, out));
    }
    void setInt(const std::string& key, int64_t value) override
    {
        touched(true), MemoryDefaultsStore::setInt(key, value);
    }
    void setDouble(const std::string& key, double value) override
    {
        touched(true), MemoryDefaultsStore::setDouble(key, value);
    }
    void setFloat(const std::string& key, float value) override
    {
        touched(true), MemoryDefaultsStore::setFloat(key, value);
    }
    void setString(const std::string& key, const std::string& value) override
    {
        touched(true), MemoryDefaultsStore::setString(key, value);
    }
    void remove(const std::string& key) override { touched(true), MemoryDefaultsStore::remove(key); }
    void removeAll() override { touched(true), MemoryDefaultsStore::removeAll(); }
    bool sync(std::string& error) override { return touched(MemoryDefaultsStore::sync(error)); }

private:
    bool touched(bool result) const
    {
        ++m_Calls;
        return result;
    }
    mutable uint64_t m_Calls = 0;
};

struct Program {
    OneThreadAtATimeStore store;
    FakeScrenvoHost host;
    Parts parts;
    std::unique_ptr<AppDelegate> app;

    explicit Program(const KeyValues& settings, const std::string& displays = "")
    {
        StoreSettings(store, settings);
        UseSyntheticDisplays(displays);
        app = std::make_unique<AppDelegate>(store, host, parts.Calls());
    }
    void launch()
    {
        app->applicationDidFinishLaunching();
        host.runAll();
    }
};

const Steps kLaunch = {"delegate", "mutexes", "osVersion", "hiDpiRatio", "initConfig"};
const Steps kLaunchEnd = {"initKeyMacro", "+initKeyMacro", "recMon",     "loadAudioImage", "postStartup",
                          "displays",     "menu",          "statusItem", "hotkeyHandler"};
const Steps kStartupEnd = {"observers", "screenKeyboard", "recVideoWindow", "webCamera", "clipViewer", "toolBox"};

Steps Join(std::initializer_list<Steps> parts)
{
    Steps all;
    for (const Steps& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(AppDelegate, LaunchAndStartupInOrder)
{
    struct Case {
        const char* name;
        KeyValues settings;
        Steps want;
    };
    const Case cases[] = {
        {"every switch off", {}, Join({kLaunch, kLaunchEnd, kStartupEnd})},
        {"tools and hot keys",
         {{"Basic_UseMouseButton", "1"}, {"Basic_DisableAppNap", "1"}, {"Basic_Shortcut", "1"}, {"Basic_RecMon", "1"}},
         Join({kLaunch,
               {"mouseTap", "+tap", "beginBackgroundActivity", "+backgroundActivity", "initKeyMacro", "+initKeyMacro",
                "recMon", "+recMonStart", "loadAudioImage", "postStartup", "displays", "menu", "statusItem",
                "hotkeyHandler", "installHotkey", "+installHotkey"},
               kStartupEnd})},
        {"servers ask nothing",
         {{"Basic_ZEMServer", "1"},
          {"Basic_DeliveryServer", "1"},
          {"WebServer_UseStartDlg", "0"},
          {"WebServer_StartDlg", "0"}},
         Join({kLaunch,
               kLaunchEnd,
               kStartupEnd,
               {"startupDialog", "zemServerStart", "deliveryServerStart", "saveConfig", "updateMenu"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.settings);
        p.launch();
        EXPECT_EQ(p.parts.steps, c.want);
        EXPECT_EQ(g_Screnvo.Controller.App, p.app.get());
        EXPECT_NE(g_Screnvo.Controller.DeliveryMutex, nullptr);
        EXPECT_NE(g_Screnvo.Controller.MirrorMutex, nullptr);
        EXPECT_EQ(p.app->osMajorVersion(), kOsMajorWithSystemSound);
        EXPECT_EQ(p.app->m_HiDpiRatio, 2.0);
        EXPECT_TRUE(p.host.boxes.empty());
        EXPECT_EQ(p.host.statusCreates, 1);
        EXPECT_FALSE(p.app->menu().empty());
        EXPECT_FALSE(p.app->modelessDlgExist());
    }
}

TEST(AppDelegate, ServersAtStartup)
{
    struct Case {
        const char* name;
        KeyValues settings;
        std::vector<int> answers;
        int zemResult;
        int deliveryResult;
        Steps boxes;
        bool zemStarted;
        bool deliveryStarted;
        const char* zemStored;
        const char* deliveryStored;
    };
    const char* zemQ = "ZEMサーバーを開始します";
    const char* delQ = "配信Webサーバーを開始します";
    const Case cases[] = {
        {"zem question answered no",
         {{"Basic_ZEMServer", "1"}, {"WebServer_UseStartDlg", "1"}},
         {0},
         0,
         0,
         {zemQ},
         false,
         false,
         "0",
         "0"},
        {"zem question answered yes",
         {{"Basic_ZEMServer", "1"}, {"WebServer_UseStartDlg", "1"}},
         {1},
         0,
         0,
         {zemQ},
         true,
         false,
         "1",
         "0"},
        {"delivery without question",
         {{"Basic_DeliveryServer", "1"}, {"WebServer_StartDlg", "0"}},
         {},
         0,
         0,
         {},
         false,
         true,
         "0",
         "1"},
        {"delivery start fails",
         {{"Basic_DeliveryServer", "1"}, {"WebServer_StartDlg", "1"}},
         {1},
         0,
         -1,
         {delQ, "配信Webサーバーの開始に失敗しました"},
         false,
         true,
         "0",
         "0"},
        {"zem start fails, delivery goes on",
         {{"Basic_ZEMServer", "1"},
          {"WebServer_UseStartDlg", "0"},
          {"Basic_DeliveryServer", "1"},
          {"WebServer_StartDlg", "0"}},
         {},
         -1,
         0,
         {"ZEMサーバーの開始に失敗しました"},
         true,
         true,
         "0",
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.settings);
        p.host.answers.assign(c.answers.begin(), c.answers.end());
        p.parts.zemResult = c.zemResult;
        p.parts.deliveryResult = c.deliveryResult;
        p.launch();
        EXPECT_EQ(p.host.boxes, c.boxes);
        const auto& s = p.parts.steps;
        EXPECT_EQ(std::count(s.begin(), s.end(), "zemServerStart"), c.zemStarted ? 1 : 0);
        EXPECT_EQ(std::count(s.begin(), s.end(), "deliveryServerStart"), c.deliveryStarted ? 1 : 0);
        // What the next launch reads.
        ScrenvoStateInit();
        SettingsStore again(p.store);
        again.initConfig();
        EXPECT_EQ(Stored(again, "Basic_ZEMServer"), c.zemStored);
        EXPECT_EQ(Stored(again, "Basic_DeliveryServer"), c.deliveryStored);
    }
}

TEST(AppDelegate, QuitSequence)
{
    Program p(KeyValues{{"Basic_RecVideoMon", "1"}, {"Basic_WebCamera", "1"}});
    p.launch();
    // The null camera could not be shown: its setting went off silently.
    EXPECT_EQ(g_Screnvo.Basic.WebCamera, 0);
    g_Screnvo.Basic.Mirror = 1;  // a change made during the run reaches the file
    p.parts.recording = true;
    p.parts.steps.clear();
    p.app->applicationWillTerminate();
    EXPECT_EQ(p.parts.steps,
              (Steps{"screenRecEnd", "+screenRecEnd", "setRecVideoWindowPos", "saveConfig", "saveKeyMacro",
                     "+saveKeyMacro", "delAllDisableDisplay", "deliveryServerStop", "+deliveryStop"}));
    ScrenvoStateInit();
    SettingsStore again(p.store);
    again.initConfig();
    EXPECT_EQ(Stored(again, "Basic_Mirror"), "1");

    // The quit item asks first; the second button keeps the program running.
    for (int answer : {0, 1}) {
        p.host.answers = {answer};
        p.app->onMenuTest(kTagQuit);
        EXPECT_EQ(p.host.boxes.back(), "プログラムを終了します");
        EXPECT_EQ(p.host.quits, answer);
    }
}

TEST(AppDelegate, MenuEnablingAndDialogThreads)
{
    Program p(KeyValues{});
    p.launch();
    EXPECT_TRUE(p.app->menuEnabled());

    p.host.dialogs = 1;
    EXPECT_FALSE(p.app->menuEnabled());
    p.host.dialogs = 0;

    // A flush disables the menu until its end is posted back.
    p.parts.recording = true;
    p.app->onMenuTest(kTagDataFlush);
    EXPECT_TRUE(g_Screnvo.Controller.DataFlushing);
    EXPECT_FALSE(p.app->menuEnabled());
    p.app->dataFlushEnd();
    EXPECT_FALSE(p.app->menuEnabled());
    p.host.runPosted();
    EXPECT_TRUE(p.app->menuEnabled());

    // Between the click and the dialog's window the dialog count is still
    // 0; the menu is disabled all the same, so no second thread starts.
    p.app->onMenuTest(kTagVersion);
    ASSERT_EQ(p.host.dialogThreads.size(), 1u);
    EXPECT_FALSE(p.app->menuEnabled());
    p.host.runAll();
    EXPECT_TRUE(p.app->menuEnabled());
    EXPECT_EQ(p.host.versionRuns, 1);

    // The version dialog asking to be shown again runs again, and the menu
    // stays disabled from the first thread's end to the second's.
    p.host.versionRetries = {true, true, false};
    p.app->onMenuTest(kTagVersion);
    auto first = std::move(p.host.dialogThreads.front());
    p.host.dialogThreads.pop_front();
    first();
    p.host.runPosted();
    ASSERT_EQ(p.host.dialogThreads.size(), 1u);
    EXPECT_FALSE(p.app->menuEnabled());
    p.host.runAll();
    EXPECT_EQ(p.host.versionRuns, 4);
    EXPECT_TRUE(p.app->menuEnabled());

    // The preferences dialog then saves.
    p.parts.steps.clear();
    p.app->onMenuTest(kTagSetup);
    p.host.runAll();
    EXPECT_EQ(p.parts.steps, (Steps{"+setupDialog", "saveConfig"}));
}

TEST(AppDelegate, MenuActionsOnDisplays)
{
    const char kTwo[] =
        "output 1 A primary=1 w=1920 h=1080 edid=00ffffffffffff0010ac0100\n mode 1920 1080\n mode 1280 720\n"
        "output 2 B x=1920 w=1280 h=720\n mode 1280 720\n";
    Program p(KeyValues{}, kTwo);
    p.launch();
    ASSERT_EQ(g_Screnvo.Displays.ModeInfoNum, 2);

    // 9999 marks the current mode of the entry with its display's identity.
    p.app->onMenuTest(9999);
    EXPECT_EQ(g_Screnvo.Basic.MarkResNo[0], g_Screnvo.Displays.ModeInfo[0].curmode);
    EXPECT_EQ(g_Screnvo.Basic.MarkVendor[0], g_Screnvo.Displays.ModeInfo[0].vendor);
    EXPECT_EQ(g_Screnvo.Basic.MarkProduct[0], g_Screnvo.Displays.ModeInfo[0].model);
    EXPECT_NE(p.app->menu().at(0).submenu.at(2).title.find(" <<<"), std::string::npos);

    // A mode tag switches the display and remembers the mode.
    p.app->onMenuTest(1);
    ASSERT_EQ(p.parts.modeSwitches.size(), 1u);
    EXPECT_EQ(p.parts.modeSwitches[0], std::make_pair(g_Screnvo.Displays.ModeInfo[0].displayid, 1));
    EXPECT_EQ(g_Screnvo.Displays.ModeInfo[0].curmode, 1);

    // Tags outside the catalog, the disable list, the script table or any
    // band do nothing.
    p.parts.steps.clear();
    for (int tag : {5 * 10000 + 1, 200000 + 3, 260000 + 5, 300000, -1, 199999}) p.app->onMenuTest(tag);
    EXPECT_TRUE(p.parts.modeSwitches.size() == 1u);
    EXPECT_TRUE(p.parts.steps.empty()) << p.parts.steps.front();

    // Items whose part is not built yet are disabled and do nothing.
    EXPECT_FALSE(p.app->itemAvailable(kTagScriptSetup));
    EXPECT_FALSE(p.app->itemAvailable(kTagRecMon));
    EXPECT_TRUE(p.app->itemAvailable(kTagVersion));
    p.app->onMenuTest(kTagScriptSetup);
    EXPECT_TRUE(p.host.dialogThreads.empty());
}

TEST(AppDelegate, DamagedSettingsKeepTagsInBands)
{
    MemoryDefaultsStore store;
    // Counts and marks far out of range.
    store.setInt("Shortcut_ScriptNum", 1 << 30);
    store.setInt("Basic_MarkResNo0", -77777);
    store.setInt("Basic_ResMenuDepthSel", 99);
    store.setString("Basic_RecMonDevName", std::string(10 << 20, 'x'));
    FakeScrenvoHost host;
    Parts parts;
    ScrenvoStateInit();
    UseSyntheticDisplays("output 1 A primary=1 w=1280 h=720\n mode 1280 720\n");
    AppDelegate app(store, host, parts.Calls());
    app.applicationDidFinishLaunching();
    host.runAll();
    std::vector<int> tags;
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
        for (const MenuItem& m : items) {
            if (m.tag >= 0) tags.push_back(m.tag);
            walk(m.submenu);
        }
    };
    walk(app.menu());
    for (int tag : tags) {
        if (tag < 200000) {
            EXPECT_LT(tag / 10000, g_Screnvo.Displays.ModeInfoNum) << tag;
        }
        if (tag >= 200000 && tag < 210000) {
            EXPECT_LT(tag - 200000, g_Screnvo.Displays.DisabledNum) << tag;
        }
        if (tag >= 260000) {
            EXPECT_LT(tag - 260000, g_Screnvo.Shortcut.ScriptNum) << tag;
        }
        EXPECT_LE(tag, 260000 + kShortcutTableMax) << tag;
    }
    app.applicationWillTerminate();
    int64_t n = 0;
    ASSERT_TRUE(store.getInt("Shortcut_ScriptNum", n));
    EXPECT_LE(n, kShortcutTableMax);
}

namespace {

// A tool window that records what it is asked to do.
struct FakeTools : IScreenKeyboard, IClipViewer, IToolBox {
    std::vector<std::string> calls;
    bool show(bool on) override
    {
        calls.push_back(on ? "show" : "hide");
        return true;
    }
    void toggleFullScreen() override { calls.push_back("fullscreen"); }
};

bool Checked(const std::vector<MenuItem>& menu, int tag)
{
    for (const MenuItem& m : menu)
        if (m.tag == tag) return m.checked;
    ADD_FAILURE() << "no item " << tag;
    return false;
}

}  // namespace

TEST(AppDelegate, MenuSwitchesShowToolsAndStoreTheSetting)
{
    struct Case {
        int tag;
        const char* key;
        uint8_t* setting;
        Steps onCalls;  // what turning it on asks of the tool
    };
    const Case cases[] = {
        {kTagScreenKey, "Basic_ScreenKey", &g_Screnvo.Basic.ScreenKey, {"show"}},
        {kTagToolBox, "Basic_ToolBox", &g_Screnvo.Basic.ToolBox, {"show"}},
        {kTagClipViewer, "Basic_ClipViewer", &g_Screnvo.Basic.ClipViewer, {"show", "fullscreen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Program p(KeyValues{{"Basic_ClipViewerF", "1"}});
        FakeTools tools;
        p.app->setTools(&tools, nullptr, nullptr, &tools, &tools);
        p.launch();
        tools.calls.clear();
        p.app->onMenuTest(c.tag);
        EXPECT_EQ(*c.setting, 1);
        EXPECT_EQ(tools.calls, c.onCalls);
        EXPECT_TRUE(Checked(p.app->menu(), c.tag));
        EXPECT_EQ(Stored(p.app->settings(), c.key), "1");
        p.app->onMenuTest(c.tag);
        EXPECT_EQ(*c.setting, 0);
        EXPECT_EQ(tools.calls.back(), "hide");
        EXPECT_FALSE(Checked(p.app->menu(), c.tag));
        // What the next launch reads.
        ScrenvoStateInit();
        SettingsStore again(p.store);
        again.initConfig();
        EXPECT_EQ(Stored(again, c.key), "0");
    }
}

TEST(AppDelegate, WakeRetryRunsOnTheHostsTimer)
{
    Program p(KeyValues{{"Basic_RecMon", "1"}});
    std::deque<bool> devices = {true};  // found at launch
    struct Devices : Parts::SoundMonitor {
        std::deque<bool>& devices;
        Devices(Steps& s, std::deque<bool>& d) : SoundMonitor(s), devices(d) {}
        bool recMonSelectOutDevByName(const char*) override
        {
            const bool found = !devices.empty() && devices.front();
            if (!devices.empty()) devices.pop_front();
            return found;
        }
    } monitor(p.parts.steps, devices);
    AppCalls calls = p.parts.Calls();
    calls.soundMonitor = &monitor;
    p.app = std::make_unique<AppDelegate>(p.store, p.host, std::move(calls));
    p.launch();
    ASSERT_EQ(g_Screnvo.Basic.RecMon, 1);

    // Missing at wake and at the retry: one 5 s timer, then the monitor is
    // off and the menu rebuilt.
    devices = {false, false};
    p.app->receiveWakeNote();
    EXPECT_EQ(p.host.timerStarts, (std::vector<double>{kWakeRetrySeconds}));
    ASSERT_EQ(p.host.timers.size(), 1u);
    p.parts.steps.clear();
    p.host.fireTimers();
    EXPECT_EQ(g_Screnvo.Basic.RecMon, 0);
    EXPECT_EQ(p.parts.steps, (Steps{"updateMenu"}));
    EXPECT_TRUE(p.host.timers.empty());

    // A second wake before the retry replaces the pending timer; the device
    // back at the retry starts the monitor and keeps it on.
    g_Screnvo.Basic.RecMon = 1;
    devices = {false, false, true};
    p.app->receiveWakeNote();
    p.app->receiveWakeNote();
    EXPECT_EQ(p.host.timers.size(), 1u);
    p.parts.steps.clear();
    p.host.fireTimers();
    EXPECT_EQ(g_Screnvo.Basic.RecMon, 1);
    EXPECT_EQ(p.parts.steps, (Steps{"+recMonStart", "updateMenu"}));

    // A retry still pending when the controller goes is dropped with it.
    devices = {false};
    p.app->receiveWakeNote();
    ASSERT_EQ(p.host.timers.size(), 1u);
    p.app.reset();
    EXPECT_TRUE(p.host.timers.empty());
}

// A camera window that answers show as told.
class ScriptedCamera : public IWebCamera {
public:
    void getWebCam(tagWebCam&) const override {}
    bool show(bool on) override
    {
        calls.push_back(on);
        return answer;
    }
    bool answer = true;
    std::vector<bool> calls;
};

TEST(AppDelegate, CameraWindowStartsOrSaysThatNoCameraCanBeShown)
{
    struct Row {
        bool answer;
        int expectedSetting;
        size_t boxes;
    };
    for (const Row& row : {Row{true, 1, 0}, Row{false, 0, 1}}) {
        Program p(KeyValues{});
        p.launch();
        ScriptedCamera camera;
        camera.answer = row.answer;
        p.app->setWebCamera(&camera);
        p.host.boxes.clear();
        const int builds = p.host.menuBuilds;
        p.app->onMenuTest(kTagWebCamera);
        EXPECT_EQ(g_Screnvo.Basic.WebCamera, row.expectedSetting);
        ASSERT_EQ(p.host.boxes.size(), row.boxes);
        if (row.boxes) {
            EXPECT_EQ(p.host.boxes[0], "現在、本機能は利用できません\n利用可能なカメラが見つかりません");
            continue;
        }
        EXPECT_GT(p.host.menuBuilds, builds);
        p.app->onMenuTest(kTagWebCamera);  // the menu item again closes it
        EXPECT_EQ(camera.calls, (std::vector<bool>{true, false}));
        EXPECT_EQ(g_Screnvo.Basic.WebCamera, 0);
        p.app->setWebCamera(nullptr);
    }
}

// The delivery server's connections (the status texts) and the sound
// threads (whether a block goes to the delivery server) read the recording's
// target and the delivery switches while the main thread and the recording
// dialog change them. Each change reaches a thread reading after its writer
// is done; a thread reading all along meets only the copies the writers
// publish (a thread sanitizer build reports any read of the settings
// themselves).
TEST(AppDelegate, ConnectionAndSoundThreadsSeeTheSwitchesAndTargetAsWritten)
{
    struct Dialogs : IRecDialogs {
        tagRecMode answer{};
        int recDialog(tagRecMode& mode) override
        {
            mode.displayno = answer.displayno;
            mode.areaset = answer.areaset;
            return 1;
        }
    } dialogs;
    Program p(KeyValues{});
    AppCalls calls = p.parts.Calls();
    calls.recDialogs = &dialogs;
    p.app = std::make_unique<AppDelegate>(p.store, p.host, std::move(calls));
    p.launch();
    ScriptedCamera camera;
    p.app->setWebCamera(&camera);
    const DeliveryLinks links = DeliveryServer_GetLinks();
    ASSERT_TRUE(links.status);
    IRecSound* sound = p.app->screenRecLinks().sound;
    ASSERT_NE(sound, nullptr);

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            (void)links.status();
            (void)sound->deliveryVideoMon();
            (void)sound->deliveryWebCam();
            std::this_thread::yield();
        }
    });
    struct Seen {
        DeliveryStatus status;
        bool soundVideoMon;
        bool soundWebCam;
    };
    // What a thread starting now reads.
    auto seen = [&] {
        Seen s{};
        std::thread([&] {
            s.status = links.status();
            s.soundVideoMon = sound->deliveryVideoMon();
            s.soundWebCam = sound->deliveryWebCam();
        }).join();
        return s;
    };
    auto set = [&](const char* key, const char* value) { ASSERT_TRUE(p.app->settings().set(key, value)) << key; };
    struct Step {
        const char* what;
        std::function<void()> write;
        int32_t displayNo;
        bool areaSet, recVideoMon, deliveryVideoMon, webCamera, deliveryWebCam;
        bool soundVideoMon, soundWebCam;
    };
    auto recDialog = [&](int32_t displayNo, uint8_t areaSet) {
        return [&, displayNo, areaSet] {
            dialogs.answer.displayno = displayNo;
            dialogs.answer.areaset = areaSet;
            // A window target asks for a click first: cancelled here, no
            // click is watched.
            if (displayNo < 0) p.host.answers.push_back(0);
            p.app->screenRec_Start();
            p.host.runAll();
        };
    };
    const Step steps[] = {
        {"the recording dialog: display 1, an area", recDialog(1, 1), 1, true, false, false, false, false, false,
         false},
        {"the camera from the menu", [&] { p.app->onMenuTest(kTagWebCamera); }, 1, true, false, false, true, false,
         false, false},
        {"the camera's delivery", [&] { set("Basic_DeliveryWebCam", "1"); }, 1, true, false, false, true, true, false,
         true},
        {"the monitor's delivery", [&] { set("Basic_DeliveryVideoMon", "1"); }, 1, true, false, true, true, true, false,
         true},
        {"the monitor", [&] { set("Basic_RecVideoMon", "1"); }, 1, true, true, true, true, true, true, true},
        {"the recording dialog: a window", recDialog(-1, 0), -1, false, true, true, true, true, true, true},
        {"the camera closed from the menu", [&] { p.app->onMenuTest(kTagWebCamera); }, -1, false, true, true, false,
         true, true, true},
        {"the monitor closed", [&] { set("Basic_RecVideoMon", "0"); }, -1, false, false, true, false, true, false,
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        const Seen s = seen();
        EXPECT_TRUE(s.status.hasController);
        EXPECT_FALSE(s.status.recording);
        EXPECT_EQ(s.status.displayNo, step.displayNo);
        EXPECT_EQ(s.status.areaSet, step.areaSet);
        EXPECT_EQ(s.status.recVideoMon, step.recVideoMon);
        EXPECT_EQ(s.status.deliveryVideoMon, step.deliveryVideoMon);
        EXPECT_EQ(s.status.webCamera, step.webCamera);
        EXPECT_EQ(s.status.deliveryWebCam, step.deliveryWebCam);
        EXPECT_EQ(s.soundVideoMon, step.soundVideoMon);
        EXPECT_EQ(s.soundWebCam, step.soundWebCam);
    }
    stop = true;
    reader.join();
    p.app->setWebCamera(nullptr);
}

TEST(AppDelegate, StartupOffersTheStoredCustomModesInTheCatalogAndMenu)
{
    Program p(KeyValues{}, "output 1 A primary=1 w=1280 h=720\n mode 1280 720\n"
                           "output 2 B x=1280 w=1280 h=720 newmodes=0\n mode 1280 720\n");
    p.store.setString("Linux/CustomModes_0_0", "1000x700");
    p.launch();
    ASSERT_EQ(g_Screnvo.Displays.ModeInfoNum, 2);
    EXPECT_TRUE(CatalogOffers(g_Screnvo.Displays.ModeInfo[0], 1000, 700, 1.0f));
    EXPECT_FALSE(CatalogOffers(g_Screnvo.Displays.ModeInfo[1], 1000, 700, 1.0f));  // refused
    bool listed = false;
    for (const MenuItem& m : p.app->menu().at(0).submenu) listed |= m.title.rfind("1000 x 700", 0) == 0;
    EXPECT_TRUE(listed);
}

TEST(AppDelegate, StatusItemSaysPickingAWindowUntilTheClick)
{
    zem::screen::ReplaceWindows(zem::screen::CreateSyntheticWindows({{10, 11, "target", 0, 100, 100, 300, 200}}));
    {
        Program p(KeyValues{});
        p.launch();
        p.app->windowRec().setMouseClickMonitorforWindowCapture(true);
        EXPECT_EQ(p.host.look.title, "ウインドウ指定中");
        // A click on the bare desktop: the message, and the item as before.
        ASSERT_TRUE(zem::screen::SyntheticClick(zem::screen::Windows(), 5, 5, false));
        p.host.runAll();
        EXPECT_NE(p.host.look.title, "ウインドウ指定中");
        EXPECT_FALSE(p.app->windowRec().isPicking());
        ASSERT_FALSE(p.host.boxes.empty());
        EXPECT_EQ(p.host.boxes.back(), "ウインドウの識別が出来ませんでした");
    }
    zem::screen::ReplaceWindows(nullptr);
}

TEST(AppDelegate, LaunchSetsTheServersRotationFlagsFromTheSettings)
{
    struct Case {
        const char* zem;       // WebServer_DisableRotate
        const char* delivery;  // WebServer_ZEMWebServerNoRotate
        int32_t zemFlag;
        int32_t deliveryFlag;
    } cases[] = {{"1", "1", 1, 1}, {"0", "0", 0, 0}, {"1", "0", 1, 0}, {"0", "1", 0, 1}};
    for (const Case& c : cases) {
        ServedMovies_SetZEMRotation(1 - c.zemFlag);
        ServedMovies_SetDeliveryRotation(1 - c.deliveryFlag);
        Program p(KeyValues{{"WebServer_DisableRotate", c.zem}, {"WebServer_ZEMWebServerNoRotate", c.delivery}});
        p.launch();
        EXPECT_EQ(ServedMovies_ZEMRotation(), c.zemFlag) << c.zem;
        EXPECT_EQ(ServedMovies_DeliveryRotation(), c.deliveryFlag) << c.delivery;
    }
    ServedMovies_SetZEMRotation(0);
    ServedMovies_SetDeliveryRotation(0);
}

namespace {

// A UDP and TCP port nobody holds on loopback now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

// The launched controller's delivery service is the one the flat functions
// reach (the capture sources, the tool windows); when it goes, they reach
// the service of a run without a controller again.
TEST(AppDelegate, TheLaunchedControllerServesTheDeliveryFunctions)
{
    const std::shared_ptr<DeliveryService> before = DeliveryService_Current();
    {
        Program p(KeyValues{});
        EXPECT_EQ(DeliveryService_Current(), before);
        p.launch();
        EXPECT_NE(DeliveryService_Current(), before);
        EXPECT_EQ(DeliveryServer_GetLinks().settings, &g_Screnvo.Server.Setting);
    }
    EXPECT_EQ(DeliveryService_Current(), before);
}

// The program's own calls start the ZEM server: at start-up without a
// question, the server runs, no failure is shown and the switch stays on.
TEST(AppDelegate, ProgramCallsStartTheZEMServer)
{
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const std::filesystem::path library = std::filesystem::temp_directory_path() /
                                          ("appdelegate-zem-" + std::to_string(getpid()));
    std::filesystem::create_directories(library);
    {
        Program p({{"Basic_ZEMServer", "1"},
                   {"WebServer_UseStartDlg", "0"},
                   {"ZEMServer_PortNo", std::to_string(port)},
                   {"WebServer_LibFolderPath", library.string()}});
        struct Servers : Parts::Servers {
            using Parts::Servers::Servers;
            int zemServerStart() override { return ProgramServers::zemServerStart(); }
        } servers(p.parts);
        AppCalls calls = p.parts.Calls();
        calls.servers = &servers;
        p.app = std::make_unique<AppDelegate>(p.store, p.host, std::move(calls));
        p.launch();
        EXPECT_TRUE(p.host.boxes.empty());
        EXPECT_EQ(g_Screnvo.Basic.ZEMServer, 1);
        EXPECT_TRUE(ZEMServer_Get().IsRunning());
        // The function switch turned off stops it.
        p.app->applyFuncEnable(2, false);
        EXPECT_FALSE(ZEMServer_Get().IsRunning());
        EXPECT_EQ(g_Screnvo.Basic.ZEMServer, 0);
    }
    std::filesystem::remove_all(library);
}

// While a display recording runs, the recording timer's refreshes blink
// the icon and move the text: the elapsed time and the file's size.
TEST(AppDelegate, StatusItemFollowsTheRecording)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("appdelegate-rec-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        Program p({{"RecMode_IconText", "1"}}, "output 1 A primary=1 w=320 h=240\n mode 320 240\n");
        struct : ProgramDesktop {
            int osMajorVersion() override { return kOsMajorWithoutSystemSound; }
        } desktop;
        AppCalls calls = AppCalls::Defaults();
        calls.desktop = &desktop;
        p.app = std::make_unique<AppDelegate>(p.store, p.host, std::move(calls));
        p.launch();
        tagRecMode& mode = p.app->settings().m_RecMode;
        ASSERT_EQ(mode.iconblink, 1);  // on by default
        mode.displayno = 0;
        mode.areaset = 0;
        mode.audio = 0;
        mode.adddate = 0;
        mode.onlypreview = 0;
        mode.timelimit = 0;
        mode.sizelimit = 0;
        mode.limitloop = 0;
        mode.zemout = 1;
        snprintf(mode.path, sizeof mode.path, "%s", (dir / "rec.zem").c_str());
        p.app->screenRec_StartDisplayRec();
        p.host.fireTimers();
        ASSERT_TRUE(p.app->isScreenRecording());
        // The elapsed time as "HH:MM:SS" and the file's size in brackets. A
        // loaded machine may show a second or more already at the first
        // refresh, so only the form is checked there.
        static const std::regex shown("^収録中:[0-9]{2}:[0-9]{2}:[0-9]{2}\\[.+\\]$");
        const std::string first = p.host.look.title;
        EXPECT_TRUE(std::regex_match(first, shown)) << first;
        bool blinked = false;
        // The refreshes until the icon has blinked, a second has passed and
        // the file has grown.
        zemtest::WaitUntil(
            [&] {
                p.host.fireTimers();
                blinked = blinked || p.host.look.icon == "statusicon1";
                const std::string& title = p.host.look.title;
                return blinked && title.rfind("収録中:00:00:00[", 0) != 0 && title != first && p.app->m_CurFileSize > 0;
            },
            zemtest::kWaitLimit, "the icon blinked, the time and the size moved on",
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        EXPECT_TRUE(blinked);
        // The title leaves 00:00:00 at 1000 ms exactly.
        EXPECT_GE(p.app->recordingElapsedMs(), 1000);
        EXPECT_GT(p.app->m_CurFileSize, 0);
        EXPECT_TRUE(std::regex_match(p.host.look.title, shown)) << p.host.look.title;
        EXPECT_NE(p.host.look.title, first);
        p.app->screenRec_End();
        EXPECT_EQ(p.app->recordingElapsedMs(), 0);
    }
    std::filesystem::remove_all(dir);
}

// A peer's sleep request on the ZEM server's request thread runs the
// stored sleep command while the main thread saves the settings into the
// same store: the thread takes the command without touching the store.
TEST(AppDelegate, APeersSleepRequestTakesTheCommandWhileTheSettingsAreSaved)
{
    struct Row {
        const char* stored;  // null: none stored
        const char* want;
    };
    for (const Row& row : {Row{nullptr, "systemctl suspend"}, Row{"/opt/sleep-stub --now", "/opt/sleep-stub --now"}}) {
        Program p(KeyValues{});
        if (row.stored != nullptr) p.store.setString("Linux/SuspendCommand", row.stored);
        p.launch();
        const DeliveryLinks links = DeliveryServer_GetLinks();
        ASSERT_TRUE(links.suspendCommand);
        EXPECT_EQ(links.suspendCommand(), row.want);
        // A recording's time limit sleeps with the same command.
        EXPECT_EQ(p.app->screenRecLinks().machine->suspendCommand(), row.want);
        std::vector<std::string> seen;
        std::thread peer([&] {
            for (int i = 0; i < 200; ++i) seen.push_back(links.suspendCommand());
        });
        for (int i = 0; i < 5; ++i) p.app->saveConfig();
        peer.join();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), row.want), 200) << row.want;
    }
}

// The remote control's HTTP threads read the main display and a window
// recording's capture thread reads display entries while the main thread
// refreshes the display table: they see a whole table, the latest one.
TEST(AppDelegate, ThreadsReadTheDisplayTableWhileTheMainThreadRefreshesIt)
{
    const char* const kOne = "output 1 A primary=1 w=1280 h=720\n mode 1280 720\n";
    const char* const kTwo = "output 2 B w=1920 h=1080\n mode 1920 1080\n"
                             "output 3 C x=1920 w=800 h=600 primary=1\n mode 800 600\n";
    Program p(KeyValues{}, kOne);
    p.launch();
    const DeliveryLinks links = DeliveryServer_GetLinks();
    ASSERT_TRUE(links.mainDisplay);
    IRecMachine& machine = *p.app->screenRecLinks().machine;
    const RemoteMainDisplay first = links.mainDisplay();
    EXPECT_EQ(first.width, 1280);
    EXPECT_EQ(first.height, 720);
    EXPECT_EQ(first.id, 1u);
    tagDisplayTableItem e{};
    ASSERT_TRUE(machine.displayEntry(0, e));
    EXPECT_EQ(e.displayid, 1u);
    EXPECT_FALSE(machine.displayEntry(1, e));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const RemoteMainDisplay d = links.mainDisplay();
            // Either table's main display, never a mix of the two.
            if (!(d.id == 1 && d.width == 1280) && !(d.id == 3 && d.width == 800)) torn++;
            tagDisplayTableItem entry{};
            if (machine.displayEntry(0, entry) && entry.displayid != 1 && entry.displayid != 2) torn++;
        }
    });
    for (int i = 0; i < 20; ++i) {
        std::string error;
        zem::screen::ReplaceDisplays(zem::screen::CreateSyntheticDisplays(i % 2 == 0 ? kOne : kTwo, &error));
        makeDisplayInfo();
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // The last refresh (two displays, the second one main) is what they read.
    const RemoteMainDisplay last = links.mainDisplay();
    EXPECT_EQ(last.id, 3u);
    EXPECT_EQ(last.width, 800);
    EXPECT_EQ(last.height, 600);
    ASSERT_TRUE(machine.displayEntry(0, e));
    EXPECT_EQ(e.displayid, 2u);
    EXPECT_EQ(e.x, -1920);
    ASSERT_TRUE(machine.displayEntry(1, e));
    EXPECT_EQ(e.displayid, 3u);
    EXPECT_FALSE(machine.displayEntry(2, e));
}
