#pragma once
// DlgTrimming: the chosen area as four numbers (left, top, width, height)
// to correct, shown on the overlay with the update button and at OK; it can
// save the area under a name in the area presets file.
//
// Run from a dialog thread with doDialog; the actions run on the main
// thread. After OK the caller reads the rectangle back from the overlay
// view (which clamps it), not from the dialog.

#include <QPointer>
#include <string>

#include "DesktopWindowView.h"
#include "MyModalDialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace screnvo {

class DlgTrimming final : public MyModalDialog {
public:
    static constexpr const char* kNameText = "名前を正しく入力して下さい";

    // In: the overlay's selection; out: the values as typed.
    int32_t m_EditStartX = 0;
    int32_t m_EditStartY = 0;
    int32_t m_EditSizeX = 0;
    int32_t m_EditSizeY = 0;
    // The name shown at the start; null: empty.
    const char* m_PresetName = nullptr;
    QPointer<DesktopWindowView> m_DesktopWindowView;

    // Actions.
    void onUpdate();
    void onCheckSave();
    void onOk();
    void onCancel() { cancelEnd(); }

    QLineEdit* m_TextX = nullptr;
    QLineEdit* m_TextY = nullptr;
    QLineEdit* m_TextCX = nullptr;
    QLineEdit* m_TextCY = nullptr;
    QPushButton* m_ButtonUpdate = nullptr;
    QCheckBox* m_CheckSave = nullptr;
    QLineEdit* m_TextName = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgTrimming"); }

private:
    // The fields into the values; a field without a leading number keeps
    // its value.
    void readFields();
    void sendRect();
    void refuse(const char* text);
};

class IRecAreaOverlay;
// The trimming dialog on a dialog thread over the overlay (a DesktopWindow;
// another overlay gets the numbers but no preview) with its selection
// `rect` truncated to integers, without a parent window: modal when
// `modal`. 1 OK, 0 Cancel.
int RunTrimmingDialog(IRecAreaOverlay& overlay, const double rect[4], bool modal);

}  // namespace screnvo
