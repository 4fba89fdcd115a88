// The function enable dialog's answer applied by the controller: each
// function switched on or off only when the box differs from its setting,
// the servers through their question-and-start dialog thread, then the
// settings saved and the menu rebuilt; Cancel changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "FakeScrenvoHost.h"
#include "InputLayer.h"
#include "MemoryDefaultsStore.h"
#include "ScrenvoState.h"
#include "Settings.h"

using namespace screnvo;

namespace {

using Steps = std::vector<std::string>;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Reads the value back through fresh global state and a new SettingsStore, so the answer comes
// from the store and not from what the application left in memory. Resetting the global state
// means the caller must be done with it.
std::string Stored(IDefaultsStore& store, const std::string& key)
{
    ScrenvoStateInit();
    SettingsStore s(store);
    s.initConfig();
    // The full key is compared, so other entries in the dump do not count. Without a match the
    // result is "?", which equals no stored value in the table.
    for (const auto& [k, v] : s.dump(key))
        if (k == key) return v;
    return "?";
}

TEST(FuncEnableApply, BoxAgainstSettingTable)
{
    struct Case {
        const char* name;
        int funcNo;
        KeyValues settings;
        int result;  // the dialog's: 1 OK, 0 Cancel
        bool box;
        std::vector<int> answers;
        int startResult;  // the server start's: 0 started
        Steps want;       // the parts called, in order
        Steps boxes;
        const char* key;
        const char* stored;
        bool grabs;  // hot keys registered afterwards
    };
    const char* delQ = "配信Webサーバーを開始します";
    const char* delFailed = "配信Webサーバーの開始に失敗しました";
    // Plain names in the wanted steps come from the trace, names with a plus from the fake
    // servers, so a start shows up as both. In "delivery start fails" the question takes the one
    // answer, 1; the failure box then finds the queue empty and gets the host's default of 1, and
    // the result -1 leads to a third saveConfig and a stored 0.
    const Case cases[] = {
        {"shortcuts cleared",
         1,
         {{"Basic_Shortcut", "1"}},
         1,
         false,
         {},
         0,
         {"saveConfig"},
         {},
         "Basic_Shortcut",
         "0",
         false},
        {"shortcuts unchanged",
         1,
         {{"Basic_Shortcut", "1"}},
         1,
         true,
         {},
         0,
         {"saveConfig"},
         {},
         "Basic_Shortcut",
         "1",
         true},
        {"shortcuts set",
         1,
         {{"Basic_Shortcut", "0"}},
         1,
         true,
         {},
         0,
         {"saveConfig"},
         {},
         "Basic_Shortcut",
         "1",
         true},
        {"cancel keeps everything", 1, {{"Basic_Shortcut", "1"}}, 0, false, {}, 0, {}, {}, "Basic_Shortcut", "1", true},
        {"delivery asked and started",
         3,
         {{"WebServer_StartDlg", "1"}},
         1,
         true,
         {1},
         0,
         {"saveConfig", "saveConfig", "deliveryServerStart", "+start"},
         {delQ},
         "Basic_DeliveryServer",
         "1",
         false},
        {"delivery start fails",
         3,
         {{"WebServer_StartDlg", "1"}},
         1,
         true,
         {1},
         -1,
         {"saveConfig", "saveConfig", "deliveryServerStart", "+start", "saveConfig"},
         {delQ, delFailed},
         "Basic_DeliveryServer",
         "0",
         false},
        {"delivery answered no",
         3,
         {{"WebServer_StartDlg", "1"}},
         1,
         true,
         {0},
         0,
         {"saveConfig", "saveConfig"},
         {delQ},
         "Basic_DeliveryServer",
         "0",
         false},
        {"delivery stopped",
         3,
         {{"Basic_DeliveryServer", "1"}},
         1,
         false,
         {},
         0,
         {"+deliveryStop", "saveConfig"},
         {},
         "Basic_DeliveryServer",
         "0",
         false},
        {"zem started without question",
         2,
         {{"WebServer_UseStartDlg", "0"}},
         1,
         true,
         {},
         0,
         {"saveConfig", "saveConfig", "zemServerStart", "+start"},
         {},
         "Basic_ZEMServer",
         "1",
         false},
        {"zem stopped",
         2,
         {{"Basic_ZEMServer", "1"}},
         1,
         false,
         {},
         0,
         {"+zemStop", "saveConfig"},
         {},
         "Basic_ZEMServer",
         "0",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrenvoStateInit();
        MemoryDefaultsStore store;
        {
            // The row's settings go in by a real save. The state is reset again after this block,
            // so the application has to load them from the store.
            SettingsStore s(store);
            s.initConfig();
            for (const auto& [key, value] : c.settings) ASSERT_TRUE(s.set(key, value)) << key;
            ASSERT_TRUE(s.saveConfig());
        }
        ScrenvoStateInit();
        FakeScrenvoHost host;
        Steps steps;
        int dialogRuns = 0;
        AppCalls calls = AppCalls::Defaults();
        // Keeps saves and server starts and drops other trace steps, so the wanted lists need not
        // name them.
        calls.trace = [&](const char* step) {
            if (std::string(step) == "saveConfig" || std::string(step).find("ServerStart") != std::string::npos)
                steps.push_back(step);
        };
        // The calls hold plain pointers to this object and to the servers below. Both are declared
        // before the application, so they are destroyed after it.
        struct Switches : IAppFunctionSwitches {
            const Case& c;
            int& runs;
            Switches(const Case& cs, int& r) : c(cs), runs(r) {}
            int funcEnableDialog(int no, bool& checked) override
            {
                ++runs;
                EXPECT_EQ(no, c.funcNo);
                checked = c.box;
                return c.result;
            }
        } switches(c, dialogRuns);
        calls.functionSwitches = &switches;
        struct Servers : IAppServers {
            Steps& steps;
            int result;
            Servers(Steps& s, int r) : steps(s), result(r) {}
            int zemServerStart() override
            {
                steps.push_back("+start");
                return result;
            }
            // Both starts log the same "+start"; the traced step just before it tells which server
            // was meant.
            int deliveryServerStart() override { return zemServerStart(); }
            void zemServerStop() override { steps.push_back("+zemStop"); }
            void deliveryServerStop() override { steps.push_back("+deliveryStop"); }
        } servers(steps, c.startResult);
        calls.servers = &servers;
        zem::input::SyntheticInput input;
        {
            // The scope destroys the application before Stored resets the global state it works
            // on.
            AppDelegate app(store, host, calls);
            app.useHotKeys(input);
            app.applicationDidFinishLaunching();
            host.runAll();
            const bool grabbedBefore = !input.GrabbedIds().empty();
            EXPECT_EQ(grabbedBefore, g_Screnvo.Basic.Shortcut != 0);
            // Launching may have traced saves or shown boxes. The logs are emptied, and the
            // answers filled in, only now, so that the comparison covers the dialog alone and
            // launch cannot use up an answer.
            steps.clear();
            host.boxes.clear();
            host.answers.assign(c.answers.begin(), c.answers.end());
            const int menusBefore = host.menuBuilds;

            app.g_FuncEnableNo = c.funcNo;
            // Function numbers 1, 2 and 3 stand for the shortcuts, the ZEM server and the delivery
            // server; the number and the menu tag have to agree.
            app.onMenuTest(c.funcNo == 1 ? kTagShortcut : c.funcNo == 2 ? kTagZEMServer : kTagDeliveryServer);
            // Posted work and dialog threads wait in the fake host, so nothing they do can be
            // checked before this call.
            host.runAll();
            EXPECT_EQ(dialogRuns, 1);
            EXPECT_EQ(steps, c.want);
            EXPECT_EQ(host.boxes, c.boxes);
            // The server rows leave Basic_Shortcut at its default and expect no grabs; of the
            // shortcut rows, only the cleared one ends without them.
            EXPECT_EQ(!input.GrabbedIds().empty(), c.grabs);
            // OK rebuilds the menu even when the box equals the setting, as in "shortcuts
            // unchanged"; Cancel does not.
            EXPECT_EQ(host.menuBuilds > menusBefore, c.result == 1);
            EXPECT_TRUE(app.menuEnabled());
        }
        EXPECT_EQ(Stored(store, c.key), c.stored);
    }
    // Stored leaves the state initialised after the last row.
    ScrenvoStateShutdown();
}

}  // namespace
