#pragma once
// KeyInputWindow: records a key macro inside the dialog from the keys typed
// while its window has the focus, into the recording buffer (entry 12 of
// the program's KeyMacro). The preferences dialog opens it and copies the
// buffer into a macro after it ended with OK; closing the window ends it
// with Cancel and leaves every macro as it was.
//
// The window's own key events stand in for the system's local key
// monitors: presses and releases (the X keycode from nativeScanCode,
// turned into the program's key code by the input layer), modifier keys
// taking the "flags changed" path with the dialog's own modifier state.
// Typed keys insert nothing and trigger no button. Main thread.

#include <QObject>

#include "KeyMacro.h"
#include "MyModalDialog.h"

class QLabel;
class QKeyEvent;

namespace screnvo {

class KeyInputWindow : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    void OnOk();
    void windowWillClose() override;

    // Handles one key event of the window; true when it was a key event.
    bool keyEvent(QKeyEvent* e);

    char m_OkEnd = 0;
    QLabel* m_TextInputNum = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("KeyInputWindow"); }

private:
    void removeMonitors();

    QObject* m_Monitor = nullptr;  // the window's key-event filter
    uint32_t m_RecordStartTick = 0;
    uint8_t m_KeyFlags[256] = {};
    MacroModifierState m_Modifiers;
};

}  // namespace screnvo
