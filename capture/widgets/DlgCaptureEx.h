#pragma once
// DlgCaptureEx: the recording options (output size, time and size limits,
// sleep, loop with the number of files kept, pointer and status-item
// switches) of a copy of the recording settings. The recording dialog runs
// it on its dialog thread and takes m_RecMode back after OK only: a field
// that passed before a refused one is already written into the copy.
//
// Threads: doDialog from any thread; everything else on the main thread.

#include <QString>
#include <cstdint>

#include "MyModalDialog.h"
#include "SettingsRecords.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace screnvo {

class DlgCaptureEx : public MyModalDialog {
public:
    static constexpr const char* kWidthText = "出力解像度(幅)を正しく入力して下さい。\n(128〜4096を入力して下さい)";
    static constexpr const char* kHeightText = "出力解像度(高さ)を正しく入力して下さい。\n(128〜2160を入力して下さい)";
    static constexpr const char* kTimeText =
        "制限時間を正しく入力して下さい。\n([時間:0〜999][分/秒:0〜59]を入力して下さい)";
    static constexpr const char* kSizeText = "制限サイズを正しく入力して下さい。\n(0.01〜999を入力してください)";
    static constexpr const char* kFileNumText = "最大ファイル数を正しく入力して下さい。\n(2〜999を入力してください)";

    DlgCaptureEx();

    const tagRecMode& m_RecMode() const { return m_Mode; }
    void setM_RecMode(const tagRecMode& mode) { m_Mode = mode; }

    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

    // Actions.
    void onOutRes() { setupEnable(); }
    void onTime() { setupEnable(); }
    void onSize() { setupEnable(); }
    void onLoop() { setupEnable(); }
    void onDelOld() { setupEnable(); }
    void onOk();
    void onCancel() { cancelEnd(); }
    void setupEnable();

    QCheckBox* m_CheckRes = nullptr;
    QLineEdit* m_TextWidth = nullptr;
    QLineEdit* m_TextHeight = nullptr;
    QCheckBox* m_CheckHiDPI = nullptr;
    QCheckBox* m_CheckTime = nullptr;
    QLineEdit* m_TextHour = nullptr;
    QLineEdit* m_TextMin = nullptr;
    QLineEdit* m_TextSec = nullptr;
    QCheckBox* m_CheckSize = nullptr;
    QLineEdit* m_TextSize = nullptr;
    QCheckBox* m_CheckSleep = nullptr;
    QCheckBox* m_CheckLoop = nullptr;
    QCheckBox* m_CheckDelOld = nullptr;
    QLineEdit* m_TextMaxFileNum = nullptr;
    QCheckBox* m_CheckCursor = nullptr;
    QCheckBox* m_CheckIcon = nullptr;
    QCheckBox* m_CheckText = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgCaptureEx"); }

private:
    // The message over the dialog; the dialog stays open.
    void refuse(const char* text);

    tagRecMode m_Mode;
};

}  // namespace screnvo
