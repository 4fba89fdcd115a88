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
#include "ListDialog.h"
#include "ZoomArea.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zemcut {

class AppDelegate;

extern const char kZoomAskDeleteAll[];     // "全てのズーム領域設定を削除します"
extern const char kZoomDefaultFileName[];  // "新しいズーム領域設定.zezl"

class DlgZoom : public ListDialog {
public:
    explicit DlgZoom(AppDelegate& app);

    tagZoomArea* m_ZoomArea;
    // What the preview shows: 0 nothing, 1 the start rectangle, 2 the end one.
    int32_t m_AreaDispMode = 0;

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

    void updateEnable() override;
    void selectionChanged() override;
    // Stores the fields into item `row` (nothing for -1): the name cut to
    // 1023 bytes, each number by "%lf" (0.0 when it does not read).
    void updateItem(int32_t row);
    // Stores the selected row, redraws, reloads the table and gives the
    // control bar fresh marks.
    void onUpdate() override;
    void onEndEditing() override;
    void onClose() override;
    void onAdd() override;
    // Start <-> end, limited to the timeline's length.
    void onSeek() override;
    // Start + in <-> end - out, limited to start..end.
    void onSeek1() override;
    void onAreaS() { onArea(1); }
    void onAreaE() { onArea(2); }
    void UpdateAreaDisp();
    void onSave() override;
    void onLoad() override;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgZoom"); }

    int32_t listCount() const override { return list().count(); }
    QString rowName(int32_t row) const override;
    bool eraseItem(int32_t row) override { return list().erase(row); }
    bool swapItems(int32_t a, int32_t b) override { return list().swap(a, b); }
    void clearItems() override { list().clear(); }
    void showRow(int32_t row) override;
    const char* askDeleteAllText() const override { return kZoomAskDeleteAll; }

private:
    ZoomListAccess list() const;
    // The item's fields, or the empty selection's for NULL.
    void showFields(const tagZoomAreaItem* item);
    void onArea(int32_t mode);
    // Puts up the rectangle of `mode` from its fields (true), or takes it
    // down when the fields give none (false).
    bool showArea(int32_t mode);
    void hideArea();
};

}  // namespace zemcut
