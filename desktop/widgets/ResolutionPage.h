#pragma once
// ResolutionPage: the Resolution page of the preferences as a widget of its
// own, over ResolutionSetup (desktop/core). The preferences dialog puts it
// on its first tab; shown without a parent it is a window by itself.
//
// The HiDPI and library boxes exist but stay hidden: X11 has no system-wide
// HiDPI switch and no override folders to choose between. The menu filter
// button shows only when the caller gives a way to run that dialog.
// Main thread.

#include <QWidget>
#include <memory>

#include "ResolutionSetup.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace screnvo {

class ResolutionPage : public QWidget {
public:
    // `store` must outlive the page. Without calls.alert the page asks
    // with message boxes of its own.
    ResolutionPage(IDefaultsStore& store, ResolutionSetupCalls calls, QWidget* parent = nullptr);
    ~ResolutionPage() override;

    ResolutionSetup& setup() { return *m_Setup; }

    QComboBox* m_PushButton = nullptr;
    QTableWidget* m_TableView = nullptr;
    QLineEdit* m_TextWidth = nullptr;
    QLineEdit* m_TextHeight = nullptr;
    QPushButton* m_ButtonAdd = nullptr;
    QPushButton* m_ButtonDel = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonDefault = nullptr;
    QPushButton* m_ButtonInfo = nullptr;
    QPushButton* m_ButtonResMenu = nullptr;
    QCheckBox* m_CheckHiDPI = nullptr;
    QCheckBox* m_CheckLibrary = nullptr;

    // Every display's lists read again, the pop-up refilled and the table
    // reloaded (after the displays changed).
    void refresh();
    // The table and the buttons from the page's state.
    void reloadTable();

private:
    std::unique_ptr<ResolutionSetup> m_Setup;
    bool m_Filling = false;

    void fillDisplays();
};

// The number a text field's integer value reads: leading spaces, an
// optional sign and the digits that follow ("12abc" is 12); 0 without
// digits. Clamped to the int range.
int FieldIntValue(const QString& text);

// Alert through a message box: "Ok" answers kAlertOk, "Cancel" kAlertCancel.
int ShowResolutionAlert(QWidget* parent, const ResolutionAlert& alert);

}  // namespace screnvo
