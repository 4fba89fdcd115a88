#pragma once
// DlgAreaSel: before an area recording, offers the saved areas (or a new
// area drawn on the screen) and deletes them. Choosing a saved area shows
// it on the overlay at once. Works with the controller's current overlay
// (its display, and the window's rectangle in a window-area recording).
//
// Run from a dialog thread with doDialog; the actions run on the main
// thread. After OK, m_SelectedName is the chosen name (or null for a new
// area) and m_SelectedRect its rectangle.

#include <QRectF>

#include "AreaList.h"
#include "MyModalDialog.h"
#include "ScreenRecControl.h"

class QComboBox;
class QPushButton;

namespace screnvo {

class DlgAreaSel final : public MyModalDialog {
public:
    static constexpr const char* kNewArea = "新規領域のダイレクト指定";

    // `overlay`: the controller's overlay; it must outlive the run.
    explicit DlgAreaSel(IRecAreaOverlay* overlay);
    ~DlgAreaSel() override;

    // Frees the list once the dialog has ended.
    int64_t doDialog(QWidget* parent, bool useModal) override;

    // Actions.
    void onSelChange();
    void onDel();
    void onOk();
    void onCancel() { cancelEnd(); }

    QComboBox* m_PopupSel = nullptr;
    QPushButton* m_ButtonDel = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    tagAreaList* m_AreaList = nullptr;
    double m_SubRect[4] = {0, 0, 0, 0};
    int32_t m_TargetDisplayNo = 0;
    // Points into a process-wide buffer that keeps the name after the
    // dialog is gone, until the next OK with a name.
    const char* m_SelectedName = nullptr;
    double m_SelectedRect[4] = {0, 0, 0, 0};

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgAreaSel"); }

private:
    void fillPopup();
    void updateDelButton();
    // The overlay shows the window without a selection, or goes.
    void showSubAreaOnly();

    IRecAreaOverlay* m_Overlay;
};

// The saved-areas dialog on a dialog thread over `overlay` (the
// controller's current one), without a parent window: modal when `modal`.
RecAreaChoice RunAreaSelDialog(IRecAreaOverlay* overlay, bool modal);

}  // namespace screnvo
