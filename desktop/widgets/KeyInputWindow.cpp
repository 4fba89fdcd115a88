/*
 * Records typed keys as macro events in the kKeyMacroBuffer entry of g_Screnvo.KeyMacro.
 * awakeFromNib empties that buffer and starts the clock, and windowDidLoad puts an event filter on
 * the window and its children, which hands their key events to keyEvent. The filter is removed on
 * OK or when the window closes, which ends the recording.
 */
#include "KeyInputWindow.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "InputLayer.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "winport.h"

namespace screnvo {

namespace {

// Passes the window's key events (and those of its children) to the dialog
// and keeps them from the window: they type nothing and press no button.
class KeyMonitor : public QObject {
public:
    KeyMonitor(KeyInputWindow& dlg, QObject* parent) : QObject(parent), m_Dlg(dlg) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt sends ShortcutOverride ahead of the key press; accepting it makes the key arrive as
        // an ordinary KeyPress, which is recorded below.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // no shortcut takes the key
            return true;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        return m_Dlg.keyEvent(static_cast<QKeyEvent*>(event));
    }

private:
    KeyInputWindow& m_Dlg;
};

// Both ends are included: codes 54 to 62 take the flags-changed path in keyEvent, while 53 and 63
// are recorded as plain presses and releases.
constexpr uint32_t kFirstModifierCode = 54;
constexpr uint32_t kLastModifierCode = 62;

}  // namespace

void KeyInputWindow::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("キー入力"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("入力数:"), view));
    m_TextInputNum = new QLabel(QStringLiteral("0"), view);
    m_TextInputNum->setObjectName(QStringLiteral("m_TextInputNum"));
    row->addWidget(m_TextInputNum, 1);
    layout->addLayout(row);
    auto* ok = new QPushButton(QStringLiteral("OK"), view);
    ok->setObjectName(QStringLiteral("OK"));
    // Return is a key to record, never the default button.
    ok->setAutoDefault(false);
    ok->setFocusPolicy(Qt::NoFocus);
    QObject::connect(ok, &QPushButton::clicked, [this] { OnOk(); });
    layout->addWidget(ok, 0, Qt::AlignRight);
}

void KeyInputWindow::awakeFromNib()
{
    m_OkEnd = 0;
    // Emptied at the start, so an earlier recording is gone even if this one is cancelled.
    g_Screnvo.KeyMacro[kKeyMacroBuffer].count = 0;
    m_RecordStartTick = GetTickCount();
    memset(m_KeyFlags, 0, sizeof m_KeyFlags);
    m_Modifiers.clear();
}

void KeyInputWindow::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    QDialog* w = m_MyWindow();
    if (!w || m_Monitor) return;
    m_Monitor = new KeyMonitor(*this, w);
    w->installEventFilter(m_Monitor);
    for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(m_Monitor);
}

void KeyInputWindow::removeMonitors()
{
    // Deleting a filter object also detaches it from the widgets it watches. With the pointer
    // nulled, windowWillClose can call this again after OnOk.
    delete m_Monitor;
    m_Monitor = nullptr;
}

bool KeyInputWindow::keyEvent(QKeyEvent* e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    // One press and one release per key: X repeats a held key.
    if (e->isAutoRepeat()) return true;
    const bool down = e->type() == QEvent::KeyPress;
    const uint32_t code = zem::input::Input().MacCodeOfXKeycode(e->nativeScanCode()) & 0xffff;
    // Unsigned subtraction survives a wrap of the tick count: a start of 0xFFFFFFF0 and a tick of
    // 0x10 give 32.
    const uint32_t t = GetTickCount() - m_RecordStartTick;
    tagKeyMacro& buf = g_Screnvo.KeyMacro[kKeyMacroBuffer];
    bool stored = false;
    if (code >= kFirstModifierCode && code <= kLastModifierCode) {
        // Updated first, so the event carries the flags with this key already applied.
        m_Modifiers.update(code, down);
        stored = StoreMacroEvent(buf, m_KeyFlags, MacroKeyEvent::FlagsChanged, code, m_Modifiers.flags(), t);
    } else {
        stored = StoreMacroEvent(buf, m_KeyFlags, down ? MacroKeyEvent::Down : MacroKeyEvent::Up, code,
                                 m_Modifiers.flags(), t);
    }
    if (stored && m_TextInputNum) m_TextInputNum->setText(QString::asprintf("%d", static_cast<int>(buf.count)));
    return true;
}

void KeyInputWindow::OnOk()
{
    // Stops the recording before the dialog ends, so no later key changes the buffer the caller
    // copies.
    removeMonitors();
    m_OkEnd = 1;
    okEnd();
}

void KeyInputWindow::windowWillClose()
{
    removeMonitors();
    MyModalDialog::windowWillClose();
}

}  // namespace screnvo
