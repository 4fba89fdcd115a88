#pragma once
// DlgCnvEx: the conversion's extended settings: the encoder qualities of
// ZEM-DCT+, ZEM-DCT and MP4, the noise filter (radius, strength, edge) and
// hardware encoding of MP4. Stored into the settings at once on OK, even
// when the conversion dialog that opened it is then cancelled.
//
// Threads: doDialog from any thread (the conversion dialog's dialog
// thread); everything else on the main thread.

#include <QString>
#include <cstdint>

#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace zemplayer {

class DlgCnvEx : public MyModalDialog {
public:
    // Radii the filter pop-up offers: 0 (off) to kFilterRadii - 1.
    static constexpr int kFilterRadii = 6;
    // The default button's values.
    static constexpr int32_t kDefaultDCTP = 50;
    static constexpr int32_t kDefaultDCT = 75;
    static constexpr int32_t kDefaultMP4 = 90;
    static constexpr int32_t kDefaultStrength = 75;
    static constexpr int32_t kDefaultEdge = 75;

    // `config` must outlive the dialog.
    explicit DlgCnvEx(tagPlayerConfig* config) : m_Config(config) {}

    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    // Stores the controls (main thread): numbers that do not read as "%d"
    // keep their setting; no range check (the job checks).
    void doDialog1();

    void onButtonDefault();
    void onPopupType() { updateEnable(); }
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }
    // Strength and edge are enabled only with a filter radius.
    void updateEnable();

    QLineEdit* m_TextDCTP = nullptr;
    QLineEdit* m_TextDCT = nullptr;
    QLineEdit* m_TextMP4 = nullptr;
    QLineEdit* m_TextStrength = nullptr;
    QLineEdit* m_TextEdge = nullptr;
    QComboBox* m_PopupType = nullptr;
    QCheckBox* m_CheckMP4HWEncode = nullptr;
    QPushButton* m_ButtonDefault = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgCnvEx"); }

private:
    tagPlayerConfig* m_Config;
};

}  // namespace zemplayer
