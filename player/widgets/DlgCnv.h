#pragma once
// DlgCnv: what the library's conversion command makes: the type (ZEM-DCT+,
// ZEM-DCT, MP4), the output height and the frame rate; its extended button
// opens DlgCnvEx on a dialog thread.
//
// Threads: doDialog from any thread (the program's dialog thread);
// everything else on the main thread.

#include <QString>
#include <cstdint>

#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QComboBox;
class QPushButton;

namespace zemplayer {

class DlgCnv : public MyModalDialog {
public:
    // `config` must outlive the dialog; the dialog style decides whether
    // DlgCnvEx runs modal.
    explicit DlgCnv(tagPlayerConfig* config, int dialogStyle = 4) : m_Config(config), m_DialogStyle(dialogStyle) {}

    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    void doDialog1();

    // Starts DlgThread_Ex on a dialog thread.
    void onButtonEx();
    // Runs DlgCnvEx on this dialog's window (the dialog thread).
    void DlgThread_Ex();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }

    QComboBox* m_PopupType = nullptr;
    QComboBox* m_PopupSize = nullptr;
    QComboBox* m_PopupRate = nullptr;
    QPushButton* m_ButtonEx = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgCnv"); }

private:
    tagPlayerConfig* m_Config;
    int m_DialogStyle;
};

}  // namespace zemplayer
