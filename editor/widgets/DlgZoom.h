#pragma once
// DlgZoom: the list of zoom areas. A table of the items by name, the fields
// of the selected item, buttons to add, delete, reorder, save and load, two
// seek buttons that jump to an item's key moments and two check boxes that
// show its start or end rectangle on the preview.
//
// The dialog edits the controller's own list in place (so the preview and
// the control bar follow every change), always through ZoomListAccess: the
// picture chain may be zooming a frame with the list on another thread.
//
// Threads: every handler runs on the main thread; only the delete-all
// question runs on a dialog thread, which hands the deletion back to the
// main thread and waits for it.

#include <cstdint>

#include "EditList.h"
#include "MyModalDialog.h"
#include "ZoomArea.h"

class AppDelegate;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

extern const char kZoomAskDeleteAll[];     // "全てのズーム領域設定を削除します"
extern const char kZoomDefaultFileName[];  // "新しいズーム領域設定.zezl"

class DlgZoom : public MyModalDialog {
public:
    explicit DlgZoom(AppDelegate& app);

    tagZoomArea* m_ZoomArea;
    // What the preview shows: 0 nothing, 1 the start rectangle, 2 the end one.
    int32_t m_AreaDispMode = 0;

    QTableWidget* m_TableViewList = nullptr;
    QLineEdit* m_TextName = nullptr;
    QLineEdit* m_TextStart = nullptr;
    QLineEdit* m_TextEnd = nullptr;
    QLineEdit* m_TextIn = nullptr;
    QLineEdit* m_TextOut = nullptr;
    QLineEdit* m_TextRatioS = nullptr;
    QLineEdit* m_TextCenterXS = nullptr;
    QLineEdit* m_TextCenterYS = nullptr;
    QLineEdit* m_TextRatioE = nullptr;
    QLineEdit* m_TextCenterXE = nullptr;
    QLineEdit* m_TextCenterYE = nullptr;
    QCheckBox* m_CheckAreaS = nullptr;
    QCheckBox* m_CheckAreaE = nullptr;
    QPushButton* m_ButtonAdd = nullptr;
    QPushButton* m_ButtonDel = nullptr;
    QPushButton* m_ButtonMoveUp = nullptr;
    QPushButton* m_ButtonMoveDown = nullptr;
    QPushButton* m_ButtonSeek = nullptr;
    QPushButton* m_ButtonSeek1 = nullptr;
    QPushButton* m_ButtonSave = nullptr;
    QPushButton* m_ButtonLoad = nullptr;
    QPushButton* m_ButtonAllDel = nullptr;
    QPushButton* m_ButtonClose = nullptr;

    // The selected row, -1 when none.
    int32_t selectedRow() const;
    void updateEnable();
    void selectionChanged();
    // Stores the fields into item `row` (nothing for -1): the name cut to
    // 1023 bytes, each number by "%lf" (0.0 when it does not read).
    void updateItem(int32_t row);
    // Stores the selected row, redraws, reloads the table and gives the
    // control bar fresh marks.
    void onUpdate();
    void onEndEditing();
    void onClose();
    void onAdd();
    void onDel();
    void onMoveUp();
    void onMoveDown();
    void onAllDel();
    void onAllDel1();
    // Start <-> end, limited to the timeline's length.
    void onSeek();
    // Start + in <-> end - out, limited to start..end.
    void onSeek1();
    void onAreaS() { onArea(1); }
    void onAreaE() { onArea(2); }
    void UpdateAreaDisp();
    void onSave();
    void onLoad();

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgZoom"); }

private:
    ZoomListAccess list() const;
    // The item's fields, or the empty selection's for NULL.
    void showFields(const tagZoomAreaItem* item);
    void showRow(int32_t row);
    void reloadTable();
    void selectRow(int32_t row);
    void seekTo(double target);
    void onArea(int32_t mode);
    // Puts up the rectangle of `mode` from its fields (true), or takes it
    // down when the fields give none (false).
    bool showArea(int32_t mode);
    void hideArea();

    AppDelegate& m_App;
    bool m_Reloading = false;  // the table is being rebuilt: no selection handling
};
