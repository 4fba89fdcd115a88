#pragma once
// DlgSetup: Screnvo's preferences in six pages (Resolution, Mirror,
// Effect, Keyboard, Mouse, Shortcut; numbered 0 to 5). Every control of
// the Mirror, Effect, Keyboard and Mouse pages writes its setting the
// moment it changes; nothing is undone on closing, and the controller
// saves the settings and re-evaluates the mouse grabs once the dialog has
// ended. The page shown last is kept in Basic_Setup.
//
// Assigning a key to mouse button 4 or 5: the dialog's own key events
// (X keycodes from nativeScanCode, turned into the program's key codes by
// the input layer) stand in for key monitors; while a button waits for
// its key the global hot keys are off and the dialog's window holds the
// keyboard. A modifier key's press or release only updates the flags;
// the release of an ordinary key ends the assignment.
//
// Threads: a run may start on any thread; controls, actions and key
// events are the main thread's. The macro recording runs the key-input
// dialog on a dialog thread of its own.

#include <QPointer>
#include <atomic>
#include <functional>
#include <string>

#include "KeyMacro.h"
#include "MyModalDialog.h"
#include "ResolutionSetup.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace screnvo {

class IDefaultsStore;
class ResolutionPage;

// What the dialog reaches outside itself; tests replace each.
struct DlgSetupCalls {
    // The Resolution page's lists; null leaves that page empty.
    IDefaultsStore* store = nullptr;
    ResolutionSetupCalls resolution;
    // The magnifier's window style and capture after a Mirror change, with
    // whether the magnifier is on.
    std::function<void(bool mirrorOn)> updateMirrorStyle;
    // The on-screen keyboard follows the Keyboard page.
    std::function<void()> updateWorkspaceBehavior;
    // The status menu (macro names appear in it).
    std::function<void()> updateMenu;
    // Whether some mouse can reverse its wheel; unset: no.
    std::function<bool()> wheelReversalAvailable;
    // An informational alert with one "OK" button. Main thread.
    std::function<void(const std::string& message, const std::string& info)> alert;
    // Runs the key-input dialog over `parent`; answers its m_OkEnd. Called
    // on a dialog thread.
    std::function<int(QWidget* parent, bool modal)> runKeyInput;

    // Message boxes and the key-input dialog as the program shows them;
    // the rest unset.
    static DlgSetupCalls Defaults();
};

class DlgSetup : public MyModalDialog {
public:
    explicit DlgSetup(DlgSetupCalls calls = DlgSetupCalls::Defaults());
    ~DlgSetup() override;

    // Runs the dialog, then stores the page shown (doDialog1). Any thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    void doDialog1();
    void okEnd() override;
    void cancelEnd() override;
    void windowWillClose() override;

    // ---- actions (main thread) ----
    void OnMagChange();
    void OnEffectChange();
    void OnKeyboardChange();
    void onMouseChange();
    void OnMacroTarget();
    void OnMacroChange();
    void OnMacroInput();
    void onButton4() { onButton(0); }
    void onButton5() { onButton(1); }

    // ---- helpers ----
    static std::string getFlagsStr(uint32_t flags);
    static std::string getKeycodeStr(int keycode);
    void updateLabel(uint32_t flags, int keycode);
    void startMouseButton();
    void endMouseButton();
    void MacroInput();
    void DlgThread_MacroInput();
    // One key event of the window while a button is being assigned; true
    // when it is swallowed.
    bool keyEvent(QKeyEvent* e);
    // Takes the keyboard for the waiting button once X can give it.
    void grabWhenViewable();

    int m_TargetNo = -1;
    // Finished macro recordings (the dialog thread's end), for tests.
    std::atomic<int> m_MacroInputsDone{0};

    QTabWidget* m_TabView = nullptr;
    ResolutionPage* m_ResolutionPage = nullptr;
    QComboBox* m_PopMagRatio = nullptr;
    QComboBox* m_PopMagFPS = nullptr;
    QComboBox* m_PopMagArea = nullptr;
    QCheckBox* m_CheckMagPointer = nullptr;
    QCheckBox* m_CheckMagTop = nullptr;
    QCheckBox* m_CheckMagPos = nullptr;
    QCheckBox* m_CheckMagShadow = nullptr;
    QCheckBox* m_CheckMagHiDPICap = nullptr;
    QCheckBox* m_CheckMagHiDPIDisp = nullptr;
    QCheckBox* m_CheckMagWorkSpace = nullptr;
    // Per kind: left, right, middle button, shortcut.
    QCheckBox* m_CheckEffect[4] = {};
    QComboBox* m_PopEffectColor[4] = {};
    QComboBox* m_PopEffectSpeed[4] = {};
    QComboBox* m_PopEffectSize[4] = {};
    QCheckBox* m_CheckKeyKana = nullptr;
    QCheckBox* m_CheckKeyOption = nullptr;
    QCheckBox* m_CheckKeyRepeat = nullptr;
    QCheckBox* m_CheckKeyHold = nullptr;
    QCheckBox* m_CheckKeyRelease = nullptr;
    QCheckBox* m_CheckKeyWorkspace = nullptr;
    QCheckBox* m_CheckKeyHighlight = nullptr;
    QComboBox* m_ComboMacro = nullptr;
    QLineEdit* m_TextMacro = nullptr;
    QCheckBox* m_CheckMacroTime = nullptr;
    QLabel* m_StringMacroNum = nullptr;
    QCheckBox* m_CheckEnable = nullptr;
    QComboBox* m_ComboWheelSpeed = nullptr;
    QCheckBox* m_CheckWheel = nullptr;
    QPushButton* m_Button4 = nullptr;
    QLabel* m_LabelButton4 = nullptr;
    QPushButton* m_Button5 = nullptr;
    QLabel* m_LabelButton5 = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgSetup"); }

private:
    void onButton(int target);
    void showMacro();
    void removeMonitors();
    void stopAssigning();

    DlgSetupCalls m_Calls;
    bool m_Filling = false;
    int m_SelectedPage = -1;       // the page shown when the run ended
    QObject* m_Monitor = nullptr;  // the window's key-event filter while assigning
    MacroModifierState m_Modifiers;
    QPointer<QWidget> m_MacroParent;
};

// The controller's preferences run: a new dialog, no parent, modal exactly
// for the modal dialog style. Dialog thread.
int RunSetupDialog(const DlgSetupCalls& calls);

}  // namespace screnvo
