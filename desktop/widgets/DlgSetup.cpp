/*
 * Builds the six-page settings window and writes most changes to g_Screnvo as soon as a control
 * changes. awakeFromNib fills the controls with m_Filling set, which keeps the boxes from writing
 * back half-filled pages. Macro names wait for their own button, and macro recording runs on a
 * dialog thread with the hot keys off. For mouse buttons 4 and 5 the window goes into a waiting
 * state in which a key monitor and a keyboard grab feed keyEvent. Each way of ending the dialog
 * remembers the open page and leaves that state.
 */
#include "DlgSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DialogCommon.h"
#include "DlgMessage.h"
#include "DlgResMenuSetup.h"
#include "HotKeys.h"
#include "InputLayer.h"
#include "KeyCodeTables.h"
#include "KeyInputWindow.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "ResolutionPage.h"
#include "ScrenvoState.h"
#include "ShortcutSetup.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {

// Tabs in order: Resolution, Mirror, Effect, Keyboard, Mouse, Shortcut. That makes Shortcut page
// 5, one past kLastSelectablePage.
constexpr int kPageCount = 6;
constexpr int kLastSelectablePage = 4;  // the Shortcut page is never reopened
constexpr int kMacroCount = 12;
// Inclusive range of the Mac key codes keyEvent treats as modifiers; another code counts as an
// ordinary key and completes an assignment.
constexpr uint32_t kFirstModifierCode = 54;
constexpr uint32_t kLastModifierCode = 62;

// The ratio items are 32-bit floats printed as doubles: 1.1f reads "1.10".
constexpr float kMagRatios[] = {0.5f, 0.75f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};
// The settings store the index, not the rate: FPSMode 1 means 30 FPS. Reordering this list or one
// of the other pop-up lists would change what stored settings mean.
constexpr int kMagFps[] = {60, 30, 15, 10, 5, 1};
const char* const kMagAreas[] = {"ポインターに同期", "50%まで固定", "75%まで固定", "90%まで固定", "100%まで固定"};
const char* const kEffectColors[] = {"黒", "赤", "黄", "マゼンタ", "緑", "シアン", "青", "白"};
const char* const kEffectSpeeds[] = {"遅い", "やや遅い", "デフォルト", "やや速い", "速い"};
const char* const kEffectSizes[] = {"小さい", "やや小さい", "デフォルト", "やや大きい", "大きい"};
const char* const kEffectKinds[] = {"左ボタン", "右ボタン", "中ボタン", "ショートカット"};
const char* const kEffectKindNames[] = {"Left", "Right", "Center", "ShortCut"};
const char* const kEffectKindLetters[] = {"L", "R", "C", "S"};
constexpr int kWheelSpeedLines = 10;
constexpr const char* kButtonIdle = "設定変更";
constexpr const char* kButtonWaiting = "入力待ち";

QCheckBox* Box(QWidget* parent, const char* title, const char* name)
{
    auto* box = new QCheckBox(QString::fromUtf8(title), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

QComboBox* Popup(QWidget* parent, const QString& name)
{
    auto* pop = new QComboBox(parent);
    pop->setObjectName(name);
    return pop;
}

template <size_t N>
void Refill(QComboBox* pop, const char* const (&items)[N])
{
    // Qt selects row 0 once the first item goes into an empty pop-up, so the stored choice has to
    // be selected after this.
    pop->clear();
    for (const char* item : items) pop->addItem(QString::fromUtf8(item));
}

// Boxes that send `action` when the user changes them (not while the
// dialog fills them).
void OnToggled(std::initializer_list<QCheckBox*> boxes, QWidget* page, const bool& filling,
               const std::function<void()>& action)
{
    // toggled also fires for setChecked, hence the flag. It is captured by reference and read when
    // the signal arrives, so it has to live as long as the page; the action is copied. With page
    // as the context the connection ends when the page is destroyed.
    for (QCheckBox* b : boxes)
        QObject::connect(b, &QCheckBox::toggled, page, [&filling, action] {
            if (!filling) action();
        });
}

// Selects a stored index; one outside the list selects nothing.
void Select(QComboBox* pop, int index) { pop->setCurrentIndex(index >= 0 && index < pop->count() ? index : -1); }

// A pop-up's selection as its setting; nothing selected keeps the old value.
void Read(QComboBox* pop, int32_t& setting)
{
    // Pairs with Select: a stored index outside the list shows as no selection (-1) and survives
    // the next write of the page unchanged.
    if (pop->currentIndex() >= 0) setting = pop->currentIndex();
}

void Read(QCheckBox* box, uint8_t& setting) { setting = box->isChecked() ? 1 : 0; }

// The dialog window's key events (its children's too) while a mouse
// button waits for its key.
class ButtonKeyMonitor : public QObject {
public:
    ButtonKeyMonitor(DlgSetup& dlg, QObject* parent) : QObject(parent), m_Dlg(dlg) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Expose reaches the native window, not the widgets. It marks the moment the window can be
        // seen, when a grab refused earlier can succeed.
        if (event->type() == QEvent::Expose) {
            m_Dlg.grabWhenViewable();
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // no shortcut or mnemonic takes the key
            return true;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        // keyEvent can delete this monitor through endMouseButton, so no member may be used after
        // the call. A true result keeps the key from the widget it was meant for.
        return m_Dlg.keyEvent(static_cast<QKeyEvent*>(event));
    }

private:
    DlgSetup& m_Dlg;
};

}  // namespace

// Supplies the calls that need no running controller: message boxes, the resolution filter dialog
// and the key input window. The handlers test the other callbacks before use, so a caller may
// leave them unset.
DlgSetupCalls DlgSetupCalls::Defaults()
{
    DlgSetupCalls c;
    c.resolution.alert = [](const ResolutionAlert& a) { return ShowResolutionAlert(nullptr, a); };
    c.resolution.runResMenuSetup = RunResMenuSetup;
    c.alert = [](const std::string& message, const std::string& info) {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(message), QString::fromStdString(message),
                        QMessageBox::Ok);
        box.setInformativeText(QString::fromStdString(info));
        box.exec();
    };
    c.runKeyInput = [](QWidget* parent, bool modal) {
        auto dlg = std::make_shared<KeyInputWindow>();
        dlg->doDialog(parent, modal);
        // The result is m_OkEnd, not doDialog's return value; DlgThread_MacroInput compares it
        // with 1.
        return int(dlg->m_OkEnd);
    };
    return c;
}

DlgSetup::DlgSetup(DlgSetupCalls calls) : m_Calls(std::move(calls)) {}

DlgSetup::~DlgSetup() = default;

int64_t DlgSetup::doDialog(QWidget* parent, bool useModal)
{
    // The Resolution page reads every display's lists when it is built
    // (awakeFromNib), so each run starts from the stored lists.
    const int64_t result = useModal ? MyModalDialog::doModal(parent, className())
                                    : MyModalDialog::doModeless(parent, className());
    // Waits for the main thread, so the page number is in the settings before the caller gets the
    // result.
    exeMainThreadOperationWithWait([this] { doDialog1(); });
    return result;
}

void DlgSetup::doDialog1()
{
    // Still -1 when the dialog did not pass through one of the end methods; the stored page then
    // stays as it was.
    if (m_SelectedPage >= 0) g_Screnvo.Basic.Setup = m_SelectedPage;
}

void DlgSetup::okEnd()
{
    // Read before the base class ends the run, while the tab view still exists. cancelEnd and
    // windowWillClose do the same, so the page is remembered after a cancel too.
    if (m_TabView) m_SelectedPage = m_TabView->currentIndex();
    stopAssigning();
    MyModalDialog::okEnd();
}

void DlgSetup::cancelEnd()
{
    if (m_TabView) m_SelectedPage = m_TabView->currentIndex();
    stopAssigning();
    MyModalDialog::cancelEnd();
}

void DlgSetup::windowWillClose()
{
    if (m_TabView) m_SelectedPage = m_TabView->currentIndex();
    // Covers a window closed without okEnd or cancelEnd. Repeating it after one of them changes
    // nothing, because the hot keys are enabled only while a monitor is present.
    stopAssigning();
    MyModalDialog::windowWillClose();
}

void DlgSetup::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("環境設定"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_TabView = new QTabWidget(view);
    m_TabView->setObjectName(QStringLiteral("m_TabView"));
    layout->addWidget(m_TabView);

    // Resolution.
    if (m_Calls.store) {
        m_ResolutionPage = new ResolutionPage(*m_Calls.store, m_Calls.resolution, m_TabView);
        m_TabView->addTab(m_ResolutionPage, QStringLiteral("解像度"));
    } else {
        // Without a store an empty page takes the tab's place, so the later pages keep the numbers
        // saved in Basic.Setup.
        m_TabView->addTab(new QWidget(m_TabView), QStringLiteral("解像度"));
    }

    // Mirror.
    auto* mirror = new QWidget(m_TabView);
    auto* mirrorForm = new QFormLayout(mirror);
    m_PopMagRatio = Popup(mirror, QStringLiteral("m_PopMagRatio"));
    m_PopMagFPS = Popup(mirror, QStringLiteral("m_PopMagFPS"));
    m_PopMagArea = Popup(mirror, QStringLiteral("m_PopMagArea"));
    mirrorForm->addRow(QStringLiteral("倍率"), m_PopMagRatio);
    mirrorForm->addRow(QStringLiteral("フレームレート"), m_PopMagFPS);
    mirrorForm->addRow(QStringLiteral("表示範囲"), m_PopMagArea);
    m_CheckMagPointer = Box(mirror, "ポインターを表示", "m_CheckMagPointer");
    m_CheckMagTop = Box(mirror, "最前面に表示", "m_CheckMagTop");
    m_CheckMagPos = Box(mirror, "位置を記憶", "m_CheckMagPos");
    m_CheckMagShadow = Box(mirror, "影を付ける", "m_CheckMagShadow");
    m_CheckMagHiDPICap = Box(mirror, "HiDPIでキャプチャ", "m_CheckMagHiDPICap");
    m_CheckMagHiDPIDisp = Box(mirror, "HiDPIで表示", "m_CheckMagHiDPIDisp");
    m_CheckMagWorkSpace = Box(mirror, "すべてのデスクトップに表示", "m_CheckMagWorkSpace");
    const auto mirrorBoxes = {m_CheckMagPointer,  m_CheckMagTop,       m_CheckMagPos,      m_CheckMagShadow,
                              m_CheckMagHiDPICap, m_CheckMagHiDPIDisp, m_CheckMagWorkSpace};
    for (QCheckBox* b : mirrorBoxes) mirrorForm->addRow(b);
    OnToggled(mirrorBoxes, mirror, m_Filling, [this] { OnMagChange(); });
    // activated is sent for the user's choice only, so the pop-ups need no check of m_Filling.
    for (QComboBox* p : {m_PopMagRatio, m_PopMagFPS, m_PopMagArea})
        QObject::connect(p, &QComboBox::activated, mirror, [this] { OnMagChange(); });
    m_TabView->addTab(mirror, QStringLiteral("ミラー"));

    // Effect.
    auto* effect = new QWidget(m_TabView);
    auto* effectForm = new QFormLayout(effect);
    for (int k = 0; k < 4; ++k) {
        const QString kind = QString::fromUtf8(kEffectKindNames[k]);
        const QString letter = QString::fromUtf8(kEffectKindLetters[k]);
        m_CheckEffect[k] = new QCheckBox(QString::fromUtf8(kEffectKinds[k]), effect);
        m_CheckEffect[k]->setObjectName(QStringLiteral("m_CheckEffect") + kind);
        m_PopEffectColor[k] = Popup(effect, QStringLiteral("m_PopEffect") + letter + QStringLiteral("Color"));
        m_PopEffectSpeed[k] = Popup(effect, QStringLiteral("m_PopEffect") + letter + QStringLiteral("Speed"));
        m_PopEffectSize[k] = Popup(effect, QStringLiteral("m_PopEffect") + letter + QStringLiteral("Size"));
        auto* row = new QHBoxLayout;
        row->addWidget(m_PopEffectColor[k]);
        row->addWidget(m_PopEffectSpeed[k]);
        row->addWidget(m_PopEffectSize[k]);
        // The box serves as the row's label, with its three pop-ups beside it as the field.
        effectForm->addRow(m_CheckEffect[k], row);
        OnToggled({m_CheckEffect[k]}, effect, m_Filling, [this] { OnEffectChange(); });
        for (QComboBox* p : {m_PopEffectColor[k], m_PopEffectSpeed[k], m_PopEffectSize[k]})
            QObject::connect(p, &QComboBox::activated, effect, [this] { OnEffectChange(); });
    }
    m_TabView->addTab(effect, QStringLiteral("エフェクト"));

    // Keyboard: the on-screen keyboard, then the macros.
    auto* keyboard = new QWidget(m_TabView);
    auto* keyLayout = new QVBoxLayout(keyboard);
    m_CheckKeyKana = Box(keyboard, "かな表示", "m_CheckKeyKana");
    m_CheckKeyOption = Box(keyboard, "option キーの文字を表示", "m_CheckKeyOption");
    m_CheckKeyRepeat = Box(keyboard, "キーリピート", "m_CheckKeyRepeat");
    m_CheckKeyHold = Box(keyboard, "修飾キーを押したままにする", "m_CheckKeyHold");
    m_CheckKeyRelease = Box(keyboard, "入力後に修飾キーを離す", "m_CheckKeyRelease");
    m_CheckKeyWorkspace = Box(keyboard, "すべてのデスクトップに表示", "m_CheckKeyWorkspace");
    m_CheckKeyHighlight = Box(keyboard, "押されたキーを強調", "m_CheckKeyHighlight");
    const auto keyBoxes = {m_CheckKeyKana,    m_CheckKeyOption,    m_CheckKeyRepeat,   m_CheckKeyHold,
                           m_CheckKeyRelease, m_CheckKeyWorkspace, m_CheckKeyHighlight};
    for (QCheckBox* b : keyBoxes) keyLayout->addWidget(b);
    OnToggled(keyBoxes, keyboard, m_Filling, [this] { OnKeyboardChange(); });
    auto* macroRow = new QHBoxLayout;
    m_ComboMacro = Popup(keyboard, QStringLiteral("m_ComboMacro"));
    for (int i = 1; i <= kMacroCount; ++i) m_ComboMacro->addItem(QString::number(i));
    m_TextMacro = new QLineEdit(keyboard);
    m_TextMacro->setObjectName(QStringLiteral("m_TextMacro"));
    m_CheckMacroTime = Box(keyboard, "タイミングを再現", "m_CheckMacroTime");
    m_StringMacroNum = new QLabel(keyboard);
    m_StringMacroNum->setObjectName(QStringLiteral("m_StringMacroNum"));
    macroRow->addWidget(new QLabel(QStringLiteral("マクロ"), keyboard));
    macroRow->addWidget(m_ComboMacro);
    macroRow->addWidget(m_TextMacro, 1);
    macroRow->addWidget(m_CheckMacroTime);
    keyLayout->addLayout(macroRow);
    auto* macroButtons = new QHBoxLayout;
    macroButtons->addWidget(new QLabel(QStringLiteral("入力数:"), keyboard));
    macroButtons->addWidget(m_StringMacroNum, 1);
    macroButtons->addWidget(MakeActionButton(keyboard, QStringLiteral("キー入力..."), QStringLiteral("OnMacroInput"),
                                             [this] { OnMacroInput(); }));
    macroButtons->addWidget(MakeActionButton(keyboard, QStringLiteral("設定"), QStringLiteral("OnMacroChange"),
                                             [this] { OnMacroChange(); }));
    keyLayout->addLayout(macroButtons);
    keyLayout->addStretch(1);
    // A new choice reloads the fields from the table, so a name typed but not yet set with the 設定
    // button is replaced.
    QObject::connect(m_ComboMacro, &QComboBox::activated, keyboard, [this] { OnMacroTarget(); });
    m_TabView->addTab(keyboard, QStringLiteral("キーボード"));

    // Mouse.
    auto* mouse = new QWidget(m_TabView);
    auto* mouseForm = new QFormLayout(mouse);
    m_CheckEnable = Box(mouse, "マウスボタンの割り当てを使う", "m_CheckEnable");
    mouseForm->addRow(m_CheckEnable);
    m_ComboWheelSpeed = Popup(mouse, QStringLiteral("m_ComboWheelSpeed"));
    // Item 0 stands for the device's own setting, so the index equals the number of lines:
    // WheelSpeed 3 shows 3行.
    m_ComboWheelSpeed->addItem(QStringLiteral("デバイスの設定"));
    for (int i = 1; i <= kWheelSpeedLines; ++i) m_ComboWheelSpeed->addItem(QStringLiteral("%1行").arg(i));
    // An X client cannot change other programs' wheel steps: the stored
    // value is shown, not offered.
    m_ComboWheelSpeed->setEnabled(false);
    mouseForm->addRow(QStringLiteral("ホイールの速さ"), m_ComboWheelSpeed);
    m_CheckWheel = Box(mouse, "ホイールの方向を逆にする", "m_CheckWheel");
    mouseForm->addRow(m_CheckWheel);
    m_Button4 = MakeActionButton(mouse, QString::fromUtf8(kButtonIdle), QStringLiteral("m_Button4"),
                                 [this] { onButton4(); });
    m_LabelButton4 = new QLabel(mouse);
    m_LabelButton4->setObjectName(QStringLiteral("m_LabelButton4"));
    m_Button5 = MakeActionButton(mouse, QString::fromUtf8(kButtonIdle), QStringLiteral("m_Button5"),
                                 [this] { onButton5(); });
    m_LabelButton5 = new QLabel(mouse);
    m_LabelButton5->setObjectName(QStringLiteral("m_LabelButton5"));
    for (QPushButton* b : {m_Button4, m_Button5}) {
        // Keys typed for the assignment press no button.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    auto* row4 = new QHBoxLayout;
    row4->addWidget(m_LabelButton4, 1);
    row4->addWidget(m_Button4);
    mouseForm->addRow(QStringLiteral("ボタン4"), row4);
    auto* row5 = new QHBoxLayout;
    row5->addWidget(m_LabelButton5, 1);
    row5->addWidget(m_Button5);
    mouseForm->addRow(QStringLiteral("ボタン5"), row5);
    OnToggled({m_CheckEnable, m_CheckWheel}, mouse, m_Filling, [this] { onMouseChange(); });
    QObject::connect(m_ComboWheelSpeed, &QComboBox::activated, mouse, [this] { onMouseChange(); });
    m_TabView->addTab(mouse, QStringLiteral("マウス"));

    // Shortcut: no control of its own.
    m_TabView->addTab(new QWidget(m_TabView), QStringLiteral("ショートカット"));

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = MakeActionButton(view, QStringLiteral("閉じる"), QStringLiteral("OK"), [this] { okEnd(); });
    // Keeps the Return key from pressing this button and closing the dialog, for instance while a
    // macro name is typed.
    close->setAutoDefault(false);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

void DlgSetup::awakeFromNib()
{
    // Has to stay set until all boxes are filled. Otherwise the first setChecked that changes a
    // box would run a handler, which would store the still unfilled boxes of that page over the
    // settings.
    m_Filling = true;
    // Forgets the page of an earlier run, so that doDialog1 stores only what this run's end
    // recorded.
    m_SelectedPage = -1;
    if (m_ResolutionPage) m_ResolutionPage->refresh();

    m_PopMagRatio->clear();
    for (float r : kMagRatios) m_PopMagRatio->addItem(QString::asprintf("%.2f 倍", double(r)));
    m_PopMagFPS->clear();
    for (int fps : kMagFps) m_PopMagFPS->addItem(QString::asprintf("%d FPS", fps));
    Refill(m_PopMagArea, kMagAreas);
    Select(m_PopMagRatio, g_Screnvo.Mirror.Ratio);
    Select(m_PopMagFPS, g_Screnvo.Mirror.FPSMode);
    Select(m_PopMagArea, g_Screnvo.Mirror.Mode);
    m_CheckMagPointer->setChecked(g_Screnvo.Mirror.Pointer);
    m_CheckMagTop->setChecked(g_Screnvo.Mirror.Top);
    m_CheckMagPos->setChecked(g_Screnvo.Mirror.Position);
    m_CheckMagShadow->setChecked(g_Screnvo.Mirror.Shadow);
    m_CheckMagHiDPICap->setChecked(g_Screnvo.Mirror.HiDPICapture);
    m_CheckMagHiDPIDisp->setChecked(g_Screnvo.Mirror.HiDPIDisp);
    m_CheckMagWorkSpace->setChecked(g_Screnvo.Mirror.WorkSpace);

    for (int k = 0; k < 4; ++k) {
        Refill(m_PopEffectColor[k], kEffectColors);
        Refill(m_PopEffectSpeed[k], kEffectSpeeds);
        Refill(m_PopEffectSize[k], kEffectSizes);
        Select(m_PopEffectColor[k], g_Screnvo.Effect.Color[k]);
        Select(m_PopEffectSpeed[k], g_Screnvo.Effect.Speed[k]);
        Select(m_PopEffectSize[k], g_Screnvo.Effect.Size[k]);
        m_CheckEffect[k]->setChecked(g_Screnvo.Effect.On[k]);
    }

    m_CheckKeyKana->setChecked(g_Screnvo.Keyboard.Kana);
    m_CheckKeyOption->setChecked(g_Screnvo.Keyboard.Option);
    m_CheckKeyRepeat->setChecked(g_Screnvo.Keyboard.Repeat);
    m_CheckKeyHold->setChecked(g_Screnvo.Keyboard.Hold);
    m_CheckKeyRelease->setChecked(g_Screnvo.Keyboard.Release);
    m_CheckKeyWorkspace->setChecked(g_Screnvo.Keyboard.Workspace);
    m_CheckKeyHighlight->setChecked(g_Screnvo.Keyboard.Highlight);
    m_ComboMacro->setCurrentIndex(0);
    // Called by hand, since setCurrentIndex does not send activated.
    showMacro();

    // The labels are set directly and not through updateLabel, which also writes the settings and
    // needs a waiting button.
    m_LabelButton4->setText(QString::fromStdString(getFlagsStr(uint32_t(g_Screnvo.Basic.Button4Flags)) +
                                                   getKeycodeStr(g_Screnvo.Basic.Button4Keycode)));
    m_LabelButton5->setText(QString::fromStdString(getFlagsStr(uint32_t(g_Screnvo.Basic.Button5Flags)) +
                                                   getKeycodeStr(g_Screnvo.Basic.Button5Keycode)));
    m_Button4->setText(QString::fromUtf8(kButtonIdle));
    m_Button5->setText(QString::fromUtf8(kButtonIdle));
    m_CheckEnable->setChecked(g_Screnvo.Basic.UseMouseButton);
    m_CheckWheel->setChecked(g_Screnvo.Basic.ReverseWheel);
    // The stored value is shown even when reversal is unavailable; the box just cannot be changed
    // then. A missing callback counts as unavailable.
    m_CheckWheel->setEnabled(m_Calls.wheelReversalAvailable && m_Calls.wheelReversalAvailable());
    Select(m_ComboWheelSpeed, g_Screnvo.Basic.WheelSpeed);
    m_TargetNo = -1;

    // A stored 5 (Shortcut) becomes 4 in the settings as well. The clamp below then catches
    // negative values, so -1 opens page 0.
    if (g_Screnvo.Basic.Setup > kLastSelectablePage) g_Screnvo.Basic.Setup = kLastSelectablePage;
    m_TabView->setCurrentIndex(std::clamp(int(g_Screnvo.Basic.Setup), 0, kPageCount - 1));
    m_Filling = false;
}

void DlgSetup::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    // No control takes the first key: a key typed at once reaches no box.
    if (QDialog* w = m_MyWindow()) {
        w->setFocus();
        // Setting the focus on the window may leave it with a child widget, so that child is made
        // to give it up.
        if (QWidget* f = w->focusWidget(); f && f != w) f->clearFocus();
    }
}

// One handler serves the whole page: it stores each control, changed or not, and then lets the
// callback restyle the magnifier, telling it whether Basic.Mirror is on.
void DlgSetup::OnMagChange()
{
    Read(m_PopMagRatio, g_Screnvo.Mirror.Ratio);
    Read(m_PopMagFPS, g_Screnvo.Mirror.FPSMode);
    Read(m_PopMagArea, g_Screnvo.Mirror.Mode);
    Read(m_CheckMagPointer, g_Screnvo.Mirror.Pointer);
    Read(m_CheckMagTop, g_Screnvo.Mirror.Top);
    Read(m_CheckMagPos, g_Screnvo.Mirror.Position);
    Read(m_CheckMagShadow, g_Screnvo.Mirror.Shadow);
    Read(m_CheckMagHiDPICap, g_Screnvo.Mirror.HiDPICapture);
    Read(m_CheckMagHiDPIDisp, g_Screnvo.Mirror.HiDPIDisp);
    Read(m_CheckMagWorkSpace, g_Screnvo.Mirror.WorkSpace);
    if (m_Calls.updateMirrorStyle) m_Calls.updateMirrorStyle(g_Screnvo.Basic.Mirror != 0);
}

// Only the settings are written; unlike the magnifier and keyboard pages, no callback follows.
void DlgSetup::OnEffectChange()
{
    for (int k = 0; k < 4; ++k) {
        Read(m_CheckEffect[k], g_Screnvo.Effect.On[k]);
        Read(m_PopEffectColor[k], g_Screnvo.Effect.Color[k]);
        Read(m_PopEffectSpeed[k], g_Screnvo.Effect.Speed[k]);
        Read(m_PopEffectSize[k], g_Screnvo.Effect.Size[k]);
    }
}

void DlgSetup::OnKeyboardChange()
{
    Read(m_CheckKeyKana, g_Screnvo.Keyboard.Kana);
    Read(m_CheckKeyOption, g_Screnvo.Keyboard.Option);
    Read(m_CheckKeyRepeat, g_Screnvo.Keyboard.Repeat);
    Read(m_CheckKeyHold, g_Screnvo.Keyboard.Hold);
    Read(m_CheckKeyRelease, g_Screnvo.Keyboard.Release);
    Read(m_CheckKeyWorkspace, g_Screnvo.Keyboard.Workspace);
    Read(m_CheckKeyHighlight, g_Screnvo.Keyboard.Highlight);
    if (m_Calls.updateWorkspaceBehavior) m_Calls.updateWorkspaceBehavior();
}

void DlgSetup::onMouseChange()
{
    Read(m_CheckEnable, g_Screnvo.Basic.UseMouseButton);
    // The pop-up is disabled, so this writes back the value it was filled with, or keeps the old
    // one if nothing is selected.
    Read(m_ComboWheelSpeed, g_Screnvo.Basic.WheelSpeed);
    Read(m_CheckWheel, g_Screnvo.Basic.ReverseWheel);
}

void DlgSetup::showMacro()
{
    // With nothing selected (-1) the first macro is shown.
    const int k = std::clamp(m_ComboMacro->currentIndex(), 0, kMacroCount - 1);
    const tagKeyMacro& m = g_Screnvo.KeyMacro[k];
    // strnlen stops at the end of the array, so a name that fills it without a terminating null is
    // still read correctly.
    m_TextMacro->setText(QString::fromUtf8(m.name, int(strnlen(m.name, sizeof m.name))));
    m_StringMacroNum->setText(QString::asprintf("%d", int(m.count)));
    m_CheckMacroTime->setChecked(m.keeptiming != 0);
}

void DlgSetup::OnMacroTarget() { showMacro(); }

// Stores the name and the timing flag only; the recorded keys come in through MacroInput.
void DlgSetup::OnMacroChange()
{
    const int k = m_ComboMacro->currentIndex();
    if (k < 0 || k >= kMacroCount) return;
    tagKeyMacro& m = g_Screnvo.KeyMacro[k];
    CopyUtf8Cut(m.name, sizeof m.name, m_TextMacro->text().toUtf8().constData());
    m.keeptiming = m_CheckMacroTime->isChecked() ? 1 : 0;
    if (m_Calls.alert) {
        // In UTF-8 the text has 18 characters of three bytes, up to two digits and the null, 57
        // bytes at most, so it fits. A longer text needs a larger buffer.
        char info[64];
        snprintf(info, sizeof info, "マクロ%dの名称と実行方法を設定しました", k + 1);
        m_Calls.alert("設定変更", info);
    }
    if (m_Calls.updateMenu) m_Calls.updateMenu();
}

void DlgSetup::OnMacroInput()
{
    // Taken here on the main thread, because the dialog thread uses it as the parent of the key
    // input window.
    m_MacroParent = m_MyWindow();
    auto self = std::static_pointer_cast<DlgSetup>(shared_from_this());
    if (!startDlgThread(m_MyBaseView, [self] { self->DlgThread_MacroInput(); }))
        ShowMessageBox(m_MyWindow(), "キー入力を開始できませんでした", 1, true);
}

// The hot keys are off for the whole recording, so that typed combinations are recorded and do not
// trigger actions. They come back whether the input ended with OK or not.
void DlgSetup::DlgThread_MacroInput()
{
    GlobalHotKey::disableAllHotKeys();
    const int ok = m_Calls.runKeyInput ? m_Calls.runKeyInput(m_MacroParent.data(), g_Screnvo.Basic.WindowBkType == 4)
                                       : 0;
    GlobalHotKey::enableAllHotKeys();
    // Waits for the copy, so the recording is in the table before m_MacroInputsDone rises. The
    // counter goes up after a cancelled input too.
    if (ok == 1) exeMainThreadOperationWithWait([this] { MacroInput(); });
    ++m_MacroInputsDone;
}

void DlgSetup::MacroInput()
{
    // The macro selected now receives the recording, not the one selected when the input began.
    const int k = m_ComboMacro ? m_ComboMacro->currentIndex() : -1;
    if (k < 0 || k >= kMacroCount) return;
    const uint32_t n = CopyMacroRecording(g_Screnvo.KeyMacro[k]);
    m_StringMacroNum->setText(QString::asprintf("%d", int(n)));
}

// ---- Mouse buttons 4 and 5 ----

std::string DlgSetup::getFlagsStr(uint32_t flags)
{
    // The names come in a fixed order, each with a trailing " + " for the key name to follow:
    // shift and command give "shift + command + ".
    std::string s;
    if (flags & zem::input::kFlagOption) s += "option + ";
    if (flags & zem::input::kFlagControl) s += "control + ";
    if (flags & zem::input::kFlagShift) s += "shift + ";
    if (flags & zem::input::kFlagCommand) s += "command + ";
    return s;
}

// A negative code means that no ordinary key is set. It gives an empty text, as does a code
// missing from the table, and the label then shows the modifiers alone.
std::string DlgSetup::getKeycodeStr(int keycode)
{
    if (keycode < 0) return {};
    for (const tagKeyCodeLabel& k : g_KeyCodeLabelTable)
        if (k.keycode == uint32_t(keycode)) return k.name;
    return {};
}

// Writes the setting together with the label, so each step of an assignment is stored at once.
// With m_TargetNo at -1 it does nothing, so keyEvent may call it without a waiting button.
void DlgSetup::updateLabel(uint32_t flags, int keycode)
{
    const QString text = QString::fromStdString(getFlagsStr(flags) + getKeycodeStr(keycode));
    if (m_TargetNo == 0) {
        m_LabelButton4->setText(text);
        g_Screnvo.Basic.Button4Flags = int32_t(flags);
        g_Screnvo.Basic.Button4Keycode = keycode;
    } else if (m_TargetNo == 1) {
        m_LabelButton5->setText(text);
        g_Screnvo.Basic.Button5Flags = int32_t(flags);
        g_Screnvo.Basic.Button5Keycode = keycode;
    }
}

void DlgSetup::onButton(int target)
{
    QPushButton* button = target == 0 ? m_Button4 : m_Button5;
    button->setText(QString::fromUtf8(kButtonWaiting));
    (target == 0 ? m_LabelButton4 : m_LabelButton5)->clear();
    // Set before the monitor starts, because keyEvent finds the label and the setting to change
    // through it.
    m_TargetNo = target;
    startMouseButton();
}

void DlgSetup::startMouseButton()
{
    GlobalHotKey::disableAllHotKeys();
    // Drops the monitor of a wait already under way, as when button 5 is pressed while button 4
    // still waits, so that only one is ever installed.
    removeMonitors();
    // Modifiers tracked during an earlier assignment must not end up in this one.
    m_Modifiers.clear();
    QDialog* w = m_MyWindow();
    if (!w) return;
    m_Monitor = new ButtonKeyMonitor(*this, w);
    w->installEventFilter(m_Monitor);
    // Qt sends a key to the focused widget first, so each child needs the filter as well as the
    // window. The native window gets it for the Expose event.
    for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(m_Monitor);
    if (QWindow* handle = w->windowHandle()) handle->installEventFilter(m_Monitor);
    grabWhenViewable();
}

void DlgSetup::grabWhenViewable()
{
    // The keys go to this window only: no other program's shortcut and no
    // hot key sees them while the button waits. X refuses the grab of a
    // window not yet mapped (a button pressed the moment the dialog opens),
    // and Qt does not always say so; the grab is taken again when the
    // window is shown, so the keys never go to the root window's grabs.
    QDialog* w = m_MyWindow();
    if (!m_Monitor || !w || !w->windowHandle() || !w->windowHandle()->isExposed()) return;
    // Released first so that the grab is requested anew, even if Qt already counts this window as
    // the grabber.
    w->releaseKeyboard();
    w->grabKeyboard();
}

void DlgSetup::removeMonitors()
{
    if (!m_Monitor) return;
    if (QDialog* w = m_MyWindow()) w->releaseKeyboard();
    // Destroying a QObject also removes it as an event filter, so the widgets need no separate
    // clean-up.
    delete m_Monitor;
    m_Monitor = nullptr;
}

void DlgSetup::stopAssigning()
{
    // Closed while a button waits: the hot keys come back with the window.
    m_TargetNo = -1;
    endMouseButton();
}

void DlgSetup::endMouseButton()
{
    // Read before removeMonitors clears the pointer. When no button was waiting the hot keys are
    // left alone, so ending the dialog does not enable keys it had not disabled.
    const bool wasOn = m_Monitor != nullptr;
    removeMonitors();
    if (wasOn) GlobalHotKey::enableAllHotKeys();
}

// Takes one assignment from first press to last release; true means the key was consumed. Pressing
// shift stores its flag with key code -1, pressing an ordinary key stores that code with the flags
// held, and releasing the ordinary key ends the wait. The monitor calls this for the window and
// its children.
bool DlgSetup::keyEvent(QKeyEvent* e)
{
    const bool assigning = m_TargetNo == 0 || m_TargetNo == 1;
    const bool down = e->type() == QEvent::KeyPress;
    // X repeats a held key as release and press pairs: a repeat neither
    // ends the assignment nor changes it.
    if (e->isAutoRepeat()) return assigning;
    // On X the native scan code is the X keycode; it is turned into a Mac key code, the form the
    // settings and the label table use.
    const uint32_t code = zem::input::Input().MacCodeOfXKeycode(e->nativeScanCode()) & 0xffff;
    if (code >= kFirstModifierCode && code <= kLastModifierCode) {
        // A modifier's press or release changes the flags; it never ends
        // the assignment.
        m_Modifiers.update(code, down);
        if (!assigning) return false;
        updateLabel(m_Modifiers.flags(), -1);
        return true;
    }
    if (down) {
        updateLabel(m_Modifiers.flags(), int(code));
        return assigning;
    }
    // Both texts are reset, since the user may have pressed one button while the other was still
    // waiting.
    m_Button4->setText(QString::fromUtf8(kButtonIdle));
    m_Button5->setText(QString::fromUtf8(kButtonIdle));
    if (!assigning) return false;
    // Cleared first, so that no later key event finds a target once the wait is over.
    m_TargetNo = -1;
    endMouseButton();
    return true;
}

int RunSetupDialog(const DlgSetupCalls& calls)
{
    // Held by a shared_ptr because OnMacroInput passes shared_from_this to its dialog thread.
    auto dlg = std::make_shared<DlgSetup>(calls);
    return int(dlg->doDialog(nullptr, g_Screnvo.Basic.WindowBkType == 4));
}

}  // namespace screnvo
