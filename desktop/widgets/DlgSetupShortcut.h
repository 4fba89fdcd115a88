#pragma once
// DlgSetupShortcut: the keys of the global shortcuts in three sections,
// the built-in functions, the resolution shortcuts and the script
// shortcuts. For the selected entry of a section the user sets the key,
// the four modifiers and whether it is switched on; applying tests the
// change against every switched-on shortcut, writes it and registers it
// at once. OK registers every hot key anew; Cancel puts back the tables
// and the registrations the dialog found.
//
// Questions and messages run on dialog threads over m_MyBaseView; the
// table changes that follow run on the main thread. Tests replace the
// question (m_Ask) and the display-mode picker (m_PickResolution) and
// wait for m_ActionsDone to count each finished action.

#include <QPointer>
#include <atomic>
#include <functional>

#include "MyModalDialog.h"
#include "ShortcutSetup.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace screnvo {

class DlgSetupShortcut : public MyModalDialog {
public:
    explicit DlgSetupShortcut(ShortcutSetupCalls calls = ShortcutSetupCalls::Defaults());

    // Each run takes the backup of the three tables first.
    int64_t doModal(QWidget* parent) override;
    int64_t doModeless(QWidget* parent) override;
    void okEnd() override;
    void cancelEnd() override;

    void makeShortcutView();
    void updateShortcutView();
    void setToShortcutNormalView(int index);
    void setToShortcutResView(int index);
    void setToShortcutScriptView(int index);

    void OnShortcutChangeNormal();
    void OnShortcutChangeRes();
    void OnShortcutChangeScript();
    void OnShortcutUpdateNormal();
    void OnShortcutUpdateRes();
    void OnShortcutUpdateScript();
    void OnShortcutDefaultNormal();
    void OnShortcutAddRes();
    void OnShortcutDelRes();
    void OnAllDisable();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }

    // A question or message: 1 for OK. Flags as ShowMessageBox's (1: one
    // button, 2: OK and Cancel). Called on dialog threads and, for
    // OnAllDisable, on the main thread.
    std::function<int(const char* text, uint32_t flags)> m_Ask;
    // Runs the display-mode picker over `parent`; true on OK with the
    // chosen catalog indexes. Called on a dialog thread.
    std::function<bool(QWidget* parent, int& monitor, int& mode)> m_PickResolution;
    // Finished actions (each dialog thread's follow-up and OnAllDisable).
    std::atomic<int> m_ActionsDone{0};

    QComboBox* m_PopShortcutNormal = nullptr;
    QComboBox* m_PopShortcutNormalKey = nullptr;
    QCheckBox* m_CheckShortcutNormalCtrl = nullptr;
    QCheckBox* m_CheckShortcutNormalOpt = nullptr;
    QCheckBox* m_CheckShortcutNormalShift = nullptr;
    QCheckBox* m_CheckShortcutNormalCmd = nullptr;
    QCheckBox* m_CheckShortcutNormalValid = nullptr;
    QComboBox* m_PopShortcutRes = nullptr;
    QComboBox* m_PopShortcutResKey = nullptr;
    QCheckBox* m_CheckShortcutResCtrl = nullptr;
    QCheckBox* m_CheckShortcutResOpt = nullptr;
    QCheckBox* m_CheckShortcutResShift = nullptr;
    QCheckBox* m_CheckShortcutResCmd = nullptr;
    QCheckBox* m_CheckShortcutResValid = nullptr;
    QPushButton* m_ButtonShortcutResUpdate = nullptr;
    QPushButton* m_ButtonShortcutResDel = nullptr;
    QComboBox* m_PopShortcutScript = nullptr;
    QComboBox* m_PopShortcutScriptKey = nullptr;
    QCheckBox* m_CheckShortcutScriptCtrl = nullptr;
    QCheckBox* m_CheckShortcutScriptOpt = nullptr;
    QCheckBox* m_CheckShortcutScriptShift = nullptr;
    QCheckBox* m_CheckShortcutScriptCmd = nullptr;
    QCheckBox* m_CheckShortcutScriptValid = nullptr;
    QPushButton* m_ButtonShortcutScriptUpdate = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSetupShortcut"); }

private:
    // One section's controls, in the order of the outlets above.
    struct Section {
        QComboBox* pop;
        QComboBox* key;
        QCheckBox* ctrl;
        QCheckBox* opt;
        QCheckBox* shift;
        QCheckBox* cmd;
        QCheckBox* valid;
        QPushButton* update;
        QPushButton* del;
    };
    Section section(int kind) const;
    void setSectionEnabled(int kind, bool on);
    void setToView(int kind, int index);
    void onChange(int kind);
    void onUpdate(int kind);
    // Runs `ask` on a dialog thread, then `then` on the main thread.
    void runAction(std::function<int()> ask, std::function<void(int answer)> then);
    void selectAndShow(int kind, int index);

    CShortcutSetup m_Setup;
    bool m_Filling = false;
};

}  // namespace screnvo
