#pragma once
// DlgMagPos: edits the magnifier's eight saved positions in place (the
// Mirror_X/Y/W/H/V settings, Mirror_CurPos the position last chosen): shows
// a position's frame, moves the magnifier there, stores the magnifier's
// frame into it, marks it valid. Position 0 is always valid. Every change
// takes effect at once, so closing the window (cancel) undoes nothing. The
// dialog has no parent window and stays above a magnifier kept on top.
// Main thread, run from the magnifier's dialog thread.

#include <QPointer>

#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace screnvo {

class IMirrorWindow;

// The text that shows saved position i (0..7).
QString MagPosText(int i);

class DlgMagPos : public MyModalDialog {
public:
    // Keeps the magnifier window (main thread) and runs with no parent
    // window. When the magnifier is a QObject the dialog stops touching it
    // once it is gone.
    int64_t doDialog(IMirrorWindow* mirrorWindow, bool useModal);
    using MyModalDialog::doDialog;
    void setParentWnd(IMirrorWindow* mirrorWindow);
    // Runs with the window kept before. Any thread.
    int64_t run(bool useModal) { return useModal ? doModal(nullptr) : doModeless(nullptr); }
    int64_t doModal(QWidget*) override { return MyModalDialog::doModal(nullptr, className()); }
    int64_t doModeless(QWidget*) override { return MyModalDialog::doModeless(nullptr, className()); }

    // Shows position i: the valid box (on and disabled for position 0) and
    // the frame text.
    void loadDialogStat(int i);
    void OnPopup();
    void OnValidate();
    void OnPosMove();
    void OnPosSave();
    void OnOk() { okEnd(); }

    QComboBox* outletPopup = nullptr;
    QCheckBox* outletValidate = nullptr;
    QLabel* outletPosText = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgMagPos"); }

private:
    // The magnifier window, or null when it has gone.
    IMirrorWindow* parentWnd() const;
    // The selected position, always a valid index.
    int selected() const;

    IMirrorWindow* m_ParentWnd = nullptr;
    QPointer<QObject> m_ParentGuard;
    bool m_Guarded = false;
};

}  // namespace screnvo
