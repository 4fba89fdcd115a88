#pragma once
// DlgTelopPic: the picture composition list. A table of the items by file
// name, the fields of the selected item (start, end, fades, X, Y), buttons
// to add a picture or ZEM movie, delete, reorder, show file information,
// save and load, two seek buttons and a check box that shows the item's
// rectangle on the preview.
//
// The dialog edits the controller's own list in place, always through
// TelopListAccess: a composition may be drawing with the items' readers
// and buffers on another thread.
//
// Threads: every handler runs on the main thread; the delete-all question
// and the file information run on dialog threads, and the deletion is
// handed back to the main thread.

#include <cstdint>
#include <string>

#include "EditList.h"
#include "ListDialog.h"
#include "TelopPic.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zemcut {

class AppDelegate;
struct tagFileInfoInputs;

class DlgTelopPic : public ListDialog {
public:
    explicit DlgTelopPic(AppDelegate& app);

    tagTelopPic* m_TelopPic;
    int32_t m_CurIndex = -1;  // the item whose file information is shown

    QLineEdit* m_TextStart = nullptr;
    QLineEdit* m_TextEnd = nullptr;
    QLineEdit* m_TextFadein = nullptr;
    QLineEdit* m_TextFadeout = nullptr;
    QLineEdit* m_TextX = nullptr;
    QLineEdit* m_TextY = nullptr;
    QCheckBox* m_CheckArea = nullptr;
    QPushButton* m_ButtonFileInfo = nullptr;

    void updateEnable() override;
    void selectionChanged() override;
    // Stores the fields into item `row` (nothing for -1): X and Y by "%d",
    // the times by "%lf", 0 for a field that does not read.
    void updateItem(int32_t row);
    // Stores the selected row, redraws and gives the control bar fresh marks.
    void onUpdate() override;
    void onEndEditing() override;
    void onClose() override;
    // The open panel, then addFile.
    void onAdd() override;
    // Adds a picture or ZEM movie at `path`; false (the user told, the list
    // unchanged) for a file that cannot be composed.
    bool addFile(const char* path);
    // Start <-> end, limited to the timeline's length.
    void onSeek() override;
    // Start + fade-in <-> end - fade-out, limited to start..end.
    void onSeek1() override;
    void onCheckArea();
    void UpdateAreaDisp();
    void onFileInfo();
    void onSave() override;
    void onLoad() override;
    // The load of a chosen file (both forms); false on failure, the old
    // list kept and the user told.
    bool loadFile(const char* path);

    // What the information dialog is given for an item; false with the
    // message when its file cannot be opened for reading.
    static bool FileInfoOf(const tagTelopPicItem& item, tagFileInfoInputs* out, std::string* refusal);

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgTelopPic"); }

    int32_t listCount() const override { return list().count(); }
    QString rowName(int32_t row) const override;
    bool eraseItem(int32_t row) override { return list().erase(row); }
    bool swapItems(int32_t a, int32_t b) override { return list().swap(a, b); }
    void clearItems() override { list().clear(); }
    void showRow(int32_t row) override;
    const char* askDeleteAllText() const override { return kTelopAskDeleteAll; }

private:
    TelopListAccess list() const;
    void showFields(const tagTelopPicItem* item);
    // Posts the selected item's rectangle at the X and Y fields.
    void postArea();
    void DlgThread_FileInfo();
    void message(const std::string& text);
};

}  // namespace zemcut
