#pragma once
// WindowToolBox: the tool box window. Lists every switched-on shortcut and
// every system shortcut and runs the selected one (the execute button or a
// double click), adds and removes system shortcuts, puts the displays to
// sleep and switches the sleep lock. The window does not take the keyboard
// focus when clicked, so the keys and functions it runs reach the program
// the user works in; its controls are used with the mouse. Main thread,
// except updateDialog (any thread).

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ToolBox.h"
#include "Tools.h"

class QCheckBox;
class QPushButton;
class QTableWidget;

namespace screnvo {

struct ToolBoxLinks {
    ToolBoxRunCalls run;
    // Key macro k's name (0..11).
    std::function<std::string(int)> macroName;
    // A question or note; 1 OK. Empty: a message box over the tool box.
    std::function<int(const char* text, int buttons)> ask;
    std::function<void()> updateMenu;
    // Puts the displays to sleep (asked first).
    std::function<void()> displaySleep;
    // Takes (true) or drops the sleep lock; Basic_SleepOff follows when it
    // succeeded, and updateDialog runs either way.
    std::function<void(bool on)> sleepSwitch;
    // Asks for a new system shortcut; false on Cancel. Empty: DlgSysShortcut
    // modal over the tool box.
    std::function<bool(std::string& name, uint32_t& keyCode, uint32_t& mask)> sysShortcutDialog;
};

class WindowToolBox : public QWidget, public IToolBox {
public:
    explicit WindowToolBox(ToolBoxLinks links, QWidget* parent = nullptr);
    ~WindowToolBox() override;

    bool show(bool on) override;
    void updateDialog() override;

    // Rebuilds the list; the number of rows.
    int MakeShortcutTable();
    void updateEnable();
    // Actions.
    void onChangeShortcut();
    void onButtonExeInternal();
    void onButtonAddSystem();
    void exeDlgSysShortcut();
    void onButtonDelSystem();
    void onButtonDisplaySleep();
    void onCheckDisableSleep();
    void onCheckDisableAppNap() {}

    // The selected row, -1 none.
    int selectedRow() const;
    void selectRow(int row);
    const std::vector<tagShortcutTableItem>& rows() const { return m_ShortCutTableItem; }

    int m_ShortCutTableItemNum = 0;
    std::vector<tagShortcutTableItem> m_ShortCutTableItem;

    QCheckBox* m_CheckBasic = nullptr;
    QCheckBox* m_CheckRes = nullptr;
    QCheckBox* m_CheckScript = nullptr;
    QCheckBox* m_CheckSystem = nullptr;
    QPushButton* m_ButtonExe = nullptr;
    QPushButton* m_ButtonAdd = nullptr;
    QPushButton* m_ButtonDel = nullptr;
    QPushButton* m_ButtonDisplaySleep = nullptr;
    QCheckBox* m_CheckDisableSleep = nullptr;
    QCheckBox* m_CheckDisableAppNap = nullptr;
    QTableWidget* m_TableCommand = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void windowDidLoad();
    void windowWillClose();
    int ask(const char* text, int buttons);

    ToolBoxLinks m_Links;
    bool m_Loaded = false;
};

}  // namespace screnvo
