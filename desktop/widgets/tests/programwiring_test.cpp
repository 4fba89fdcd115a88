// The program's call tables as Screnvo itself fills them (ScrenvoProgram,
// the object main() runs): every slot of the controller's calls, the
// delivery glue's links and the links the program hands the dialogs and
// tools is filled, and each interface the hot keys and the recording
// control reach is bound, but those listed below with the reason
// they may stay empty. A table that gains a slot fails the test until the
// slot is listed here (the byte count below), and then until the program
// fills it or the list says why it need not.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "AppDelegate.h"
#include "ClipViewer.h"
#include "DlgCapture.h"
#include "HotKeys.h"
#include "InputLayer.h"
#include "ScrenvoProgram.h"
#include "ScrenvoState.h"
#include "WebCameraLinks.h"
#include "WindowToolBox.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// The slots a table leaves empty (std::function without a target, null
// pointers), and the bytes of the slots visited, which must be the whole
// table: a slot not listed leaves a gap.
struct Slots {
    std::string table;
    std::set<std::string> empty;
    size_t bytes = 0;
    size_t size = 0;  // sizeof the table

    template <typename Sig>
    void operator()(const char* name, const std::function<Sig>& f)
    {
        bytes += sizeof f;
        if (!f) empty.insert(name);
    }
    template <typename T>
    void operator()(const char* name, T* const& p)
    {
        bytes += sizeof p;
        if (p == nullptr) empty.insert(name);
    }
};

#define SLOT_OF(t, name) s(#name, (t).name)

void Visit(const AppCalls& t, Slots& s)
{
    SLOT_OF(t, trace);
    SLOT_OF(t, desktop);
    SLOT_OF(t, mouse);
    SLOT_OF(t, macros);
    SLOT_OF(t, soundMonitor);
    SLOT_OF(t, mirror);
    SLOT_OF(t, recorder);
    SLOT_OF(t, scripts);
    SLOT_OF(t, servers);
    SLOT_OF(t, preferences);
    SLOT_OF(t, functionSwitches);
    SLOT_OF(t, recDialogs);
}

// The hot keys' interfaces: each bound to the controller's.
void Visit(const HotKeyCalls& t, Slots& s)
{
    SLOT_OF(t, host);
    SLOT_OF(t, displays);
    SLOT_OF(t, controller);
    SLOT_OF(t, tools);
    SLOT_OF(t, macros);
}

void Visit(const DeliveryLinks& t, Slots& s)
{
    SLOT_OF(t, settings);
    SLOT_OF(t, allowDenyMode);
    SLOT_OF(t, allowNum);
    SLOT_OF(t, allow);
    SLOT_OF(t, denyNum);
    SLOT_OF(t, deny);
    SLOT_OF(t, messageBox);
    SLOT_OF(t, resourceFolder);
    SLOT_OF(t, status);
    SLOT_OF(t, saveConfig);
    SLOT_OF(t, suspendCommand);
    SLOT_OF(t, remoteCapParam);
    SLOT_OF(t, postToMain);
    SLOT_OF(t, remoteCapStart);
    SLOT_OF(t, remoteCapEnd);
    SLOT_OF(t, mainDisplay);
    SLOT_OF(t, input);
    SLOT_OF(t, drawText);
    SLOT_OF(t, tick);
}

// The recording control's interfaces: each bound to the program's own.
void Visit(const ScreenRecControlLinks& t, Slots& s)
{
    SLOT_OF(t, machine);
    SLOT_OF(t, controller);
    SLOT_OF(t, window);
    SLOT_OF(t, sound);
    SLOT_OF(t, monitor);
}

void Visit(const ResolutionSetupCalls& t, Slots& s)
{
    SLOT_OF(t, alert);
    SLOT_OF(t, rebuildDisplays);
    SLOT_OF(t, updateMenu);
    SLOT_OF(t, saveConfig);
    SLOT_OF(t, raiseWindow);
    SLOT_OF(t, runResMenuSetup);
}

// DlgSetupCalls: its own slots; its `resolution` record is a table of its
// own (below).
void Visit(const DlgSetupCalls& t, Slots& s)
{
    SLOT_OF(t, store);
    SLOT_OF(t, updateMirrorStyle);
    SLOT_OF(t, updateWorkspaceBehavior);
    SLOT_OF(t, updateMenu);
    SLOT_OF(t, wheelReversalAvailable);
    SLOT_OF(t, alert);
    SLOT_OF(t, runKeyInput);
    s.bytes += sizeof t.resolution;
}

void Visit(const tagDlgCaptureLinks& t, Slots& s)
{
    SLOT_OF(t, displayNames);
    SLOT_OF(t, systemSound);
    SLOT_OF(t, exclusionAvailable);
    SLOT_OF(t, desktopFolder);
    SLOT_OF(t, dialogStyle);
    SLOT_OF(t, inputDevices);
}

void Visit(const tagWebCamLinks& t, Slots& s)
{
    SLOT_OF(t, deliveryOn);
    SLOT_OF(t, setDeliveryOn);
    SLOT_OF(t, putFrame);
    SLOT_OF(t, cameraHidden);
    SLOT_OF(t, cameraSound);
    SLOT_OF(t, dialogStyle);
    SLOT_OF(t, desktopFolder);
}

void Visit(const ClipViewerLinks& t, Slots& s)
{
    SLOT_OF(t, updateMenu);
    SLOT_OF(t, saveConfig);
    SLOT_OF(t, putFrame);
}

void Visit(const ToolBoxRunCalls& t, Slots& s)
{
    SLOT_OF(t, exeNormalHotkeyFunc);
    SLOT_OF(t, changeDisplayMode);
    SLOT_OF(t, exeScript);
    SLOT_OF(t, exeShortCut);
}

// ToolBoxLinks: its own slots; `run` is a table of its own.
void Visit(const ToolBoxLinks& t, Slots& s)
{
    SLOT_OF(t, macroName);
    SLOT_OF(t, ask);
    SLOT_OF(t, updateMenu);
    SLOT_OF(t, displaySleep);
    SLOT_OF(t, sleepSwitch);
    SLOT_OF(t, sysShortcutDialog);
    s.bytes += sizeof t.run;
}

#undef SLOT_OF

template <typename T>
Slots Check(const char* table, const T& t)
{
    Slots s;
    s.table = table;
    s.size = sizeof t;
    Visit(t, s);
    return s;
}

// The slots that may stay empty in the running program, and why.
const std::vector<std::pair<std::string, std::set<std::string>>> kMayStayEmpty = {
    {"AppCalls",
     {
         // Only tests follow the controller's steps.
         "trace",
     }},
    {"HotKeyCalls", {}},
    // Empty tick: the server's time-outs run on GetTickCount64 (tests give
    // their own clock).
    {"DeliveryLinks", {"tick"}},
    {"DlgSetupCalls", {}},
    {"ResolutionSetupCalls",
     {
         // Empty: the display layer's tables rebuilt, and the preferences
         // window raised by the dialog itself.
         "rebuildDisplays",
         "raiseWindow",
     }},
    {"tagDlgCaptureLinks",
     {
         // Empty: the recording dialog asks the display layer whether
         // windows can be left out, and lists the sound inputs itself.
         "exclusionAvailable",
         "inputDevices",
     }},
    {"ScreenRecControlLinks", {}},
    {"tagWebCamLinks", {}},
    // Empty putFrame: the clip viewer takes DeliveryServer_PutFrame.
    {"ClipViewerLinks", {"putFrame"}},
    // Empty: the tool box runs its own system-shortcut dialog (a test
    // harness answers it instead).
    {"ToolBoxLinks", {"sysShortcutDialog"}},
    {"ToolBoxRunCalls", {}},
};

const std::set<std::string>& MayStayEmpty(const std::string& table)
{
    for (const auto& [name, names] : kMayStayEmpty)
        if (name == table) return names;
    static const std::set<std::string> none;
    return none;
}

class ProgramWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        m_Home = std::filesystem::temp_directory_path() / ("screnvo-wiring-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_Home);
        m_OldConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", (m_Home / ".config").c_str(), 1);
        zem::input::ReplaceInput(std::make_unique<zem::input::SyntheticInput>());
        ScrenvoStateInit();
    }
    void TearDown() override
    {
        ScrenvoStateShutdown();
        zem::input::ReplaceInput(nullptr);
        if (m_OldConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_OldConfig.c_str(), 1);
        std::filesystem::remove_all(m_Home);
    }

    std::filesystem::path m_Home;
    std::string m_OldConfig;
};

}  // namespace

TEST_F(ProgramWiring, EverySlotIsFilledOrSaysWhyNot)
{
    ScrenvoProgram program;
    AppDelegate& app = program.app();
    ASSERT_NE(app.hotKeys(), nullptr);
    const std::vector<Slots> tables = {
        Check("AppCalls", app.calls()),
        Check("HotKeyCalls", app.hotKeys()->calls()),
        Check("DeliveryLinks", app.deliveryLinks()),
        Check("ScreenRecControlLinks", app.screenRecLinks()),
        Check("DlgSetupCalls", program.setupCalls()),
        Check("ResolutionSetupCalls", program.setupCalls().resolution),
        Check("tagDlgCaptureLinks", DlgCaptureLinks()),
        Check("tagWebCamLinks", WebCamLinks()),
        Check("ClipViewerLinks", program.clipViewerLinks()),
        Check("ToolBoxLinks", program.toolBoxLinks()),
        Check("ToolBoxRunCalls", program.toolBoxLinks().run),
    };
    for (const Slots& t : tables) {
        SCOPED_TRACE(t.table);
        // Every slot of the table is visited above.
        EXPECT_EQ(t.bytes, t.size) << "a slot of " << t.table << " is missing from this test's list";
        const std::set<std::string>& allowed = MayStayEmpty(t.table);
        for (const std::string& name : t.empty)
            EXPECT_TRUE(allowed.count(name)) << t.table << "::" << name << " is left empty by the program";
        // The list stays true: a slot it excuses that the program fills
        // comes off the list.
        for (const std::string& name : allowed)
            EXPECT_TRUE(t.empty.count(name)) << t.table << "::" << name << " is filled now; take it off the list";
    }
}
