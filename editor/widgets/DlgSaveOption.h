#pragma once
// The save-options dialog of a movie list: what the list holds besides the
// edit list (sound, compositions, zoom areas, edit options) and whether its
// paths are relative to the list's folder. Every box starts cleared at each
// opening; nothing is remembered from an earlier save.
//
// OK ends with 1, Cancel with 0; getSaveOption gives the boxes as they were
// at OK (readable after the run).

#include <cstdint>

#include "MovieListFile.h"
#include "MyModalDialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zemcut {

class DlgSaveOption : public MyModalDialog {
public:
    QLabel* outletImageView = nullptr;
    QCheckBox* outletAudio = nullptr;
    QCheckBox* outletVideo = nullptr;
    QCheckBox* outletZoom = nullptr;
    QCheckBox* outletOption = nullptr;
    QCheckBox* outletRelative = nullptr;
    QPushButton* m_ButtonAll = nullptr;
    QPushButton* m_ButtonClear = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    // Check or clear the four content boxes; "relative" is left as it is.
    void onButtonAll() { setContent(true); }
    void onButtonClear() { setContent(false); }
    void getSaveOption(tagSaveOption* option) const;
    void onOk();
    void onCancel() { cancelEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSaveOption"); }

private:
    void setContent(bool on);
    tagSaveOption m_Option{};
};

}  // namespace zemcut
