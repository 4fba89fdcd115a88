#pragma once
// DlgTrans: the format in which network peers stream their movies to this
// player: code, size, rate and whether ZEM files are sent as they are. The
// indexes go unchanged to the serving peer.
//
// Threads: doDialog from any thread (the network dialog's dialog thread);
// everything else on the main thread.

#include <QString>
#include <cstdint>

#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace zemplayer {

class DlgTrans : public MyModalDialog {
public:
    explicit DlgTrans(tagNetConfig* config) : m_Config(config) {}

    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    void doDialog1();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }

    QComboBox* m_PopupCode = nullptr;
    QComboBox* m_PopupSize = nullptr;
    QComboBox* m_PopupRate = nullptr;
    QCheckBox* m_CheckZEM = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgTrans"); }

private:
    tagNetConfig* m_Config;
};

}  // namespace zemplayer
