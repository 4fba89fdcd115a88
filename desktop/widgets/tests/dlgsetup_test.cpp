// The preferences dialog: the page shown first and kept, every page's
// controls filled from and written to their settings at once, the macro
// name and recording, and the key assignment of mouse buttons 4 and 5
// from the dialog's own key events (X keycodes of the synthetic layer's
// evdev keyboard).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../../appframe/widgets/tests/widgets_support.h"
#include "DlgSetup.h"
#include "HotKeys.h"
#include "InputLayer.h"
#include "KeyMacro.h"
#include "MemoryDefaultsStore.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "Settings.h"
#include "qapp_support.h"

using namespace screnvo;

using widgets_test::SpinUntil;

namespace {

// X keycodes of the evdev keyboard.
constexpr quint32 kXShiftL = 50, kXSuperL = 133, kXBracketRight = 35, kXa = 38;

// Each Fixture builds the whole environment from nothing and takes it down again, so a loop that
// makes one per case starts each case from the defaults. The callbacks hold this, so the object
// must stay where it was constructed.
struct Fixture {
    MemoryDefaultsStore store;
    // One string per callback, in the order they came. Tests compare the whole vector, so an
    // extra, missing or reordered call fails too.
    std::vector<std::string> calls;
    // Declared last and so destroyed first: the dialog's callbacks write into calls, which is then
    // still alive.
    std::shared_ptr<DlgSetup> dlg;

    // reversal is the answer the dialog gets when it asks whether the wheel can be reversed.
    // Settings a test wants to differ from the defaults have to be set after this constructor,
    // which fills them in, and before open().
    explicit Fixture(bool reversal = false)
    {
        App();
        ScrenvoStateInit();
        // A fresh installation's settings.
        SettingsStore s(store);
        s.initConfig();
        zem::input::ReplaceInput(std::make_unique<zem::input::SyntheticInput>());
        // The path names no file, so no macros recorded on the machine running the test can get
        // in.
        initKeyMacro("/nonexistent/macro.dat");
        DlgSetupCalls c;
        // The argument is logged with the call, as "updateMyStyle 1" or "updateMyStyle 0". The
        // expected lists use this spelling, not the callback's name.
        c.updateMirrorStyle = [this](bool on) { calls.push_back(std::string("updateMyStyle ") + (on ? "1" : "0")); };
        c.updateWorkspaceBehavior = [this] { calls.push_back("updateWorkspaceBehavior"); };
        c.updateMenu = [this] { calls.push_back("updateMenu"); };
        c.wheelReversalAvailable = [reversal] { return reversal; };
        // Message and detail are joined with a slash, so one string in the log checks both texts
        // of an alert.
        c.alert = [this](const std::string& m, const std::string& info) { calls.push_back(m + "/" + info); };
        dlg = std::make_shared<DlgSetup>(c);
    }
    // Runs after a failed ASSERT as well, when a dialog may still be open and the hot keys still
    // off. Both are process-wide and would otherwise carry over into the next test.
    ~Fixture()
    {
        g_ModelessDlg.reset();
        GlobalHotKey::enableAllHotKeys();
        zem::input::ReplaceInput(nullptr);
        ScrenvoStateShutdown();
    }
    void open() { dlg->doModeless(nullptr, QStringLiteral("DlgSetup")); }
    QDialog* window() { return dlg->m_MyWindow(); }
    // Only the native scan code tells which key it is: the Qt key is 0 and no modifiers are given,
    // so the dialog must work from the X keycode and track modifiers by itself. sendEvent delivers
    // before it returns, so the result can be checked on the next line.
    void key(quint32 xKeycode, bool down, QWidget* to = nullptr)
    {
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, xKeycode, 0, 0);
        QCoreApplication::sendEvent(to ? to : window(), &e);
    }
};

QStringList Items(QComboBox* pop)
{
    QStringList items;
    for (int i = 0; i < pop->count(); ++i) items << pop->itemText(i);
    return items;
}

// The dialog has six tabs, yet a stored 5 opens page 4, just as the out-of-range 7 does. The
// setting is corrected on opening, before any button is pressed.
TEST(DlgSetup, OpensOnTheStoredPageAndKeepsTheLastOne)
{
    const struct {
        int stored;
        int shown;
    } cases[] = {{0, 0}, {2, 2}, {4, 4}, {5, 4}, {7, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Fixture f;
        g_Screnvo.Basic.Setup = c.stored;
        f.open();
        ASSERT_NE(f.window(), nullptr);
        EXPECT_EQ(f.dlg->m_TabView->count(), 6);
        EXPECT_EQ(f.dlg->m_TabView->currentIndex(), c.shown);
        EXPECT_EQ(g_Screnvo.Basic.Setup, c.shown);
        f.dlg->okEnd();
    }
}

TEST(DlgSetup, ClosingStoresThePageShownThroughTheRun)
{
    Fixture f;
    g_Screnvo.Basic.Setup = 0;
    // doDialog blocks until the dialog ends, so it is given to a worker while the other two
    // functions watch for the window and then work its controls. The second one tests window()
    // first because it is null until the dialog has been built.
    const int64_t result = widgets_test::RunOnWorker(
        [&] { return f.dlg->doDialog(nullptr, false); }, [&] { return f.window() && f.window()->isVisible(); },
        [&] {
            // Only the tab widget is changed here, so the 2 found in the setting afterwards must
            // have been put there by the dialog.
            f.dlg->m_TabView->setCurrentIndex(2);
            f.window()->findChild<QPushButton*>(QStringLiteral("OK"))->click();
        });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_Screnvo.Basic.Setup, 2);
}

TEST(DlgSetup, FreshInstallationShowsTheDefaults)
{
    Fixture f;
    f.open();
    // The order matters as much as the texts, because the index is what is stored: choosing entry
    // 3, "1.10 倍", stores Ratio 3. A moved entry would change the meaning of settings already
    // saved.
    const QStringList ratios = {"0.50 倍", "0.75 倍", "1.00 倍", "1.10 倍", "1.25 倍", "1.50 倍",
                                "1.75 倍", "2.00 倍", "2.50 倍", "3.00 倍", "4.00 倍", "5.00 倍"};
    EXPECT_EQ(Items(f.dlg->m_PopMagRatio), ratios);
    EXPECT_EQ(f.dlg->m_PopMagRatio->currentText(), QStringLiteral("1.50 倍"));
    EXPECT_EQ(Items(f.dlg->m_PopMagFPS), (QStringList{"60 FPS", "30 FPS", "15 FPS", "10 FPS", "5 FPS", "1 FPS"}));
    EXPECT_EQ(f.dlg->m_PopMagArea->count(), 5);
    EXPECT_EQ(f.dlg->m_PopMagArea->currentText(), QStringLiteral("ポインターに同期"));
    const char* colours[] = {"赤", "青", "緑", "黄"};
    // k is the index used in all the Effect arrays. The write test below uses 1 for the right
    // button, 2 for the middle one and 3 for the shortcut ring.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.dlg->m_PopEffectColor[k]->count(), 8);
        EXPECT_EQ(f.dlg->m_PopEffectColor[k]->currentText(), QString::fromUtf8(colours[k])) << k;
        EXPECT_TRUE(f.dlg->m_CheckEffect[k]->isChecked());
    }
    EXPECT_EQ(f.dlg->m_PopEffectSpeed[3]->currentText(), QStringLiteral("遅い"));
    EXPECT_EQ(f.dlg->m_PopEffectSize[3]->currentText(), QStringLiteral("大きい"));
    EXPECT_EQ(f.dlg->m_PopEffectSize[0]->currentText(), QStringLiteral("デフォルト"));
    EXPECT_TRUE(f.dlg->m_CheckKeyRepeat->isChecked());
    EXPECT_FALSE(f.dlg->m_CheckKeyKana->isChecked());
    // The keycodes behind these two labels are 30 and 42; MouseButtonTakesTheTypedKey relies on
    // them for the button it leaves alone.
    EXPECT_EQ(f.dlg->m_LabelButton4->text(), QStringLiteral("command + ["));
    EXPECT_EQ(f.dlg->m_LabelButton5->text(), QStringLiteral("command + ]"));
    EXPECT_FALSE(f.dlg->m_ComboWheelSpeed->isEnabled());
    EXPECT_EQ(f.dlg->m_ComboWheelSpeed->currentIndex(), 0);
    EXPECT_EQ(f.dlg->m_ComboMacro->count(), 12);
    EXPECT_EQ(f.dlg->m_StringMacroNum->text(), QStringLiteral("0"));
    // -1 means that no button is waiting for a key; 0 stands for button 4 and 1 for button 5.
    EXPECT_EQ(f.dlg->m_TargetNo, -1);
    f.dlg->okEnd();
}

// Availability decides only whether the box can be used. Its tick still shows the stored setting
// when the box is disabled, so the user's choice is not hidden or lost.
TEST(DlgSetup, WheelReversalBoxFollowsItsAvailability)
{
    for (bool available : {false, true}) {
        Fixture f(available);
        g_Screnvo.Basic.ReverseWheel = 1;
        g_Screnvo.Basic.WheelSpeed = 3;
        f.open();
        EXPECT_EQ(f.dlg->m_CheckWheel->isEnabled(), available);
        EXPECT_TRUE(f.dlg->m_CheckWheel->isChecked());
        EXPECT_EQ(f.dlg->m_ComboWheelSpeed->currentText(), QStringLiteral("3行"));
        f.dlg->okEnd();
    }
}

TEST(DlgSetup, ControlsWriteTheirSettingsAtOnce)
{
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the signal is sent by hand after the index is in place.
    auto choose = [](QComboBox* pop, int i) {
        pop->setCurrentIndex(i);
        emit pop->activated(i);
    };
    // mirrorOn is the magnifier state set before opening, which the style callback must pass on.
    // stored is a function because it is asked twice, after the action and after closing. An empty
    // calls list means the change must notify nobody.
    struct Case {
        const char* name;
        uint8_t mirrorOn;
        std::function<void(DlgSetup&)> act;
        std::function<bool()> stored;
        std::vector<std::string> calls;
    };
    // The clicked boxes depend on the defaults: shadow, work spaces and the shortcut ring start
    // on, so one click gives 0, while kana, highlight and mouse buttons start off and give 1. Some
    // conditions also look at a neighbouring array element, to catch a write to the wrong index.
    const Case cases[] = {
        {"ratio, magnifier off",
         0,
         [&](DlgSetup& d) { choose(d.m_PopMagRatio, 3); },
         [] { return g_Screnvo.Mirror.Ratio == 3; },
         {"updateMyStyle 0"}},
        {"frame rate, magnifier on",
         1,
         [&](DlgSetup& d) { choose(d.m_PopMagFPS, 5); },
         [] { return g_Screnvo.Mirror.FPSMode == 5; },
         {"updateMyStyle 1"}},
        {"shadow",
         1,
         [](DlgSetup& d) { d.m_CheckMagShadow->click(); },
         [] { return g_Screnvo.Mirror.Shadow == 0; },
         {"updateMyStyle 1"}},
        {"work spaces",
         0,
         [](DlgSetup& d) { d.m_CheckMagWorkSpace->click(); },
         [] { return g_Screnvo.Mirror.WorkSpace == 0; },
         {"updateMyStyle 0"}},
        {"right colour",
         0,
         [&](DlgSetup& d) { choose(d.m_PopEffectColor[1], 7); },
         [] { return g_Screnvo.Effect.Color[1] == 7 && g_Screnvo.Effect.Color[0] == 1; },
         {}},
        {"shortcut ring off",
         0,
         [](DlgSetup& d) { d.m_CheckEffect[3]->click(); },
         [] { return g_Screnvo.Effect.On[3] == 0 && g_Screnvo.Effect.On[2] == 1; },
         {}},
        {"middle size",
         0,
         [&](DlgSetup& d) { choose(d.m_PopEffectSize[2], 0); },
         [] { return g_Screnvo.Effect.Size[2] == 0; },
         {}},
        {"kana",
         0,
         [](DlgSetup& d) { d.m_CheckKeyKana->click(); },
         [] { return g_Screnvo.Keyboard.Kana == 1; },
         {"updateWorkspaceBehavior"}},
        {"highlight",
         0,
         [](DlgSetup& d) { d.m_CheckKeyHighlight->click(); },
         [] { return g_Screnvo.Keyboard.Highlight == 1; },
         {"updateWorkspaceBehavior"}},
        {"mouse buttons",
         0,
         [](DlgSetup& d) { d.m_CheckEnable->click(); },
         [] { return g_Screnvo.Basic.UseMouseButton == 1; },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(true);
        g_Screnvo.Basic.Mirror = c.mirrorOn;
        f.open();
        // Drops whatever opening the dialog logged, so that the list holds the calls of the action
        // alone.
        f.calls.clear();
        c.act(*f.dlg);
        EXPECT_TRUE(c.stored());
        EXPECT_EQ(f.calls, c.calls);
        f.dlg->cancelEnd();
        EXPECT_TRUE(c.stored());  // closing undoes nothing
    }
}

// At most 127 bytes of a name are kept. The Japanese text is 50 characters of 3 bytes, 150 in all;
// 42 whole characters make 126 bytes, and the 127th would be the first byte of a split character,
// so it is left out.
TEST(DlgSetup, MacroNameIsCutOnACharacterBoundary)
{
    std::string japanese;
    for (int i = 0; i < 50; ++i) japanese += "あ";  // 3 bytes each
    const struct {
        const char* name;
        std::string typed;
        std::string stored;
    } cases[] = {
        {"short", "Mail", "Mail"},
        {"200 ASCII bytes", std::string(200, 'x'), std::string(127, 'x')},
        {"Japanese", japanese, japanese.substr(0, 126)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.open();
        f.dlg->m_ComboMacro->setCurrentIndex(2);
        emit f.dlg->m_ComboMacro->activated(2);
        // Remembered to show that storing into macro index 2 leaves its neighbour at index 0
        // alone.
        const std::string first(g_Screnvo.KeyMacro[0].name);
        f.dlg->m_TextMacro->setText(QString::fromStdString(c.typed));
        f.dlg->m_CheckMacroTime->setChecked(true);
        f.calls.clear();
        f.dlg->OnMacroChange();
        EXPECT_EQ(std::string(g_Screnvo.KeyMacro[2].name), c.stored);
        EXPECT_EQ(g_Screnvo.KeyMacro[2].keeptiming, 1);
        EXPECT_EQ(std::string(g_Screnvo.KeyMacro[0].name), first);
        // Index 2 is shown to the user as macro 3. The alert comes before the menu update, and
        // each happens once.
        EXPECT_EQ(f.calls, (std::vector<std::string>{"設定変更/マクロ3の名称と実行方法を設定しました", "updateMenu"}));
        // Choosing the macro again shows what was stored.
        f.dlg->m_ComboMacro->setCurrentIndex(0);
        // The detour over macro 0 makes the dialog fill the field anew; without it the field would
        // still hold the uncut text typed above.
        emit f.dlg->m_ComboMacro->activated(0);
        f.dlg->m_ComboMacro->setCurrentIndex(2);
        emit f.dlg->m_ComboMacro->activated(2);
        EXPECT_EQ(f.dlg->m_TextMacro->text().toStdString(), c.stored);
        f.dlg->okEnd();
    }
}

// The recorder writes into the shared buffer entry, and the chosen macro may take over its
// contents only when the recorder returns 1. Both results run through the same steps.
TEST(DlgSetup, MacroRecordingCopiesTheBufferOnlyAfterOk)
{
    for (int ok : {0, 1}) {
        SCOPED_TRACE(ok);
        App();
        Fixture f;
        bool hotKeysOffMeanwhile = false;
        DlgSetupCalls c;
        // Plays the part of the key-input dialog: it leaves one key press and its release 40 ms
        // later in the buffer and returns the result under test. It also notes the conditions it
        // was called under, which can be seen only while it runs.
        c.runKeyInput = [&](QWidget* parent, bool modal) {
            hotKeysOffMeanwhile = GlobalHotKey::disabled() && parent != nullptr && !modal;
            tagKeyMacro& buf = g_Screnvo.KeyMacro[kKeyMacroBuffer];
            buf.count = 2;
            buf.keycode[0] = 0;
            buf.down[0] = 1;
            buf.keycode[1] = 0;
            buf.down[1] = 0;
            buf.time_ms[1] = 40;
            return ok;
        };
        // Replaces the fixture's dialog before anything is opened, because the callbacks are
        // handed over at construction.
        f.dlg = std::make_shared<DlgSetup>(c);
        f.open();
        strcpy(g_Screnvo.KeyMacro[1].name, "keep");
        // A count of 5 differs from the 2 in the buffer, so a copy made after Cancel would show.
        g_Screnvo.KeyMacro[1].count = 5;
        // No activated signal follows, so the count label keeps the 0 it got for macro 0. That is
        // why the Cancel case expects "0" although this macro holds 5.
        f.dlg->m_ComboMacro->setCurrentIndex(1);
        f.dlg->OnMacroInput();
        // OnMacroInput returns while the recording runs on its own thread. hotKeysOffMeanwhile and
        // the macro may be read only after this counter shows that the thread is done.
        ASSERT_TRUE(SpinUntil([&] { return f.dlg->m_MacroInputsDone.load() == 1; }, "the recording thread ends"));
        SpinUntil([&] { return f.window()->isEnabled() && f.dlg->m_MyBaseView->isEnabled(); }, "the view unlocks");
        EXPECT_TRUE(hotKeysOffMeanwhile);
        EXPECT_FALSE(GlobalHotKey::disabled());
        // The name survives OK as well: the recording replaces the keys of a macro, not its name.
        EXPECT_STREQ(g_Screnvo.KeyMacro[1].name, "keep");
        EXPECT_EQ(g_Screnvo.KeyMacro[1].count, ok ? 2u : 5u);
        if (ok) {
            EXPECT_EQ(g_Screnvo.KeyMacro[1].time_ms[1], 40u);
        }
        EXPECT_EQ(f.dlg->m_StringMacroNum->text(), ok ? QStringLiteral("2") : QStringLiteral("0"));
        f.dlg->okEnd();
    }
}

// An assignment starts with a click on the button, follows the keys as they go down, and ends when
// a key other than a modifier is released. Releasing a modifier only takes it out of the
// combination.
TEST(DlgSetup, MouseButtonTakesTheTypedKey)
{
    struct Key {
        quint32 x;
        bool down;
    };
    struct Case {
        const char* name;
        int button;
        std::vector<Key> keys;
        QString label;
        // Super gives 0x100000 and Shift 0x20000; 0 means no modifier is held.
        int32_t flags;
        // -1 means no key yet. 0 cannot serve for that, since it is the keycode of the A key.
        int32_t keycode;
        bool stillAssigning;
    };
    // A key missing from the table is stored as its X keycode, here 8, with the unmapped bit set.
    // The label then has no key name after "command + ".
    const uint32_t unmapped = zem::input::kUnmappedKeyBit | 8;
    const Case cases[] = {
        {"super then AD12", 0, {{kXSuperL, true}, {kXBracketRight, true}}, "command + [", 0x100000, 30, true},
        {"released: assignment ends",
         0,
         {{kXSuperL, true}, {kXBracketRight, true}, {kXBracketRight, false}},
         "command + [",
         0x100000,
         30,
         false},
        {"shift alone", 1, {{kXShiftL, true}}, "shift + ", 0x20000, -1, true},
        {"shift released goes on", 1, {{kXShiftL, true}, {kXShiftL, false}}, "", 0, -1, true},
        {"shift released, then a",
         1,
         {{kXShiftL, true}, {kXShiftL, false}, {kXa, true}, {kXa, false}},
         "A",
         0,
         0,
         false},
        {"a key the table does not know",
         0,
         {{kXSuperL, true}, {8, true}},
         "command + ",
         0x100000,
         int32_t(unmapped),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.open();
        // Whatever the field shows now must still be there after the keys have been sent to it,
        // which proves that the dialog takes them before the line edit does.
        const QString field = f.dlg->m_TextMacro->text();
        (c.button == 0 ? f.dlg->m_Button4 : f.dlg->m_Button5)->click();
        EXPECT_EQ((c.button == 0 ? f.dlg->m_Button4 : f.dlg->m_Button5)->text(), QStringLiteral("入力待ち"));
        EXPECT_EQ((c.button == 0 ? f.dlg->m_LabelButton4 : f.dlg->m_LabelButton5)->text(), QString());
        EXPECT_EQ(f.dlg->m_TargetNo, c.button);
        // Hot keys stay off from the click until the assignment ends, so a combination that is
        // also a hot key can be typed.
        EXPECT_TRUE(GlobalHotKey::disabled());
        // Keys may arrive at any control of the window.
        for (const Key& k : c.keys) f.key(k.x, k.down, f.dlg->m_TextMacro);
        EXPECT_EQ((c.button == 0 ? f.dlg->m_LabelButton4 : f.dlg->m_LabelButton5)->text(), c.label);
        EXPECT_EQ(c.button == 0 ? g_Screnvo.Basic.Button4Flags : g_Screnvo.Basic.Button5Flags, c.flags);
        EXPECT_EQ(c.button == 0 ? g_Screnvo.Basic.Button4Keycode : g_Screnvo.Basic.Button5Keycode, c.keycode);
        // The other button keeps its key.
        EXPECT_EQ(c.button == 0 ? g_Screnvo.Basic.Button5Keycode : g_Screnvo.Basic.Button4Keycode,
                  c.button == 0 ? 42 : 30);
        EXPECT_EQ(f.dlg->m_TargetNo, c.stillAssigning ? c.button : -1);
        EXPECT_EQ(GlobalHotKey::disabled(), c.stillAssigning);
        // Nothing was typed into the field the keys reached.
        EXPECT_EQ(f.dlg->m_TextMacro->text(), field);
        if (!c.stillAssigning) {
            EXPECT_EQ(f.dlg->m_Button4->text(), QStringLiteral("設定変更"));
            EXPECT_EQ(f.dlg->m_Button5->text(), QStringLiteral("設定変更"));
            // Keys after the end reach the window again and change nothing.
            f.key(kXShiftL, true);
            f.key(kXShiftL, false);
            EXPECT_EQ(c.button == 0 ? g_Screnvo.Basic.Button4Flags : g_Screnvo.Basic.Button5Flags, c.flags);
        }
        f.dlg->okEnd();
        // For the cases still waiting for a key, it is closing the dialog that has to switch the
        // hot keys on again.
        EXPECT_FALSE(GlobalHotKey::disabled());
    }
}

}  // namespace
