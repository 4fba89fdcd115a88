#pragma once
// DlgAudioOutSel: where the player's sound goes: the system's default
// output, one of the sound output's devices, or the web page (the last
// device entry, which sends the sound to browsers). Choosing the web page,
// or leaving it, is confirmed in the web address dialog first; declining
// keeps this dialog open. OK leaves applying the device to the caller,
// which reads m_SelectedNo.
//
// Threads: run from any thread; the controls and the confirmation run on
// the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MyModalDialog.h"
#include "Sound.h"

class QComboBox;
class QPushButton;

namespace zemplayer {

class DlgAudioOutSel : public MyModalDialog {
public:
    // Set before the dialog runs: the device list (its last entry the web
    // page) and the device in use (NULL: the default output).
    void setM_DevNum(int32_t count) { m_DevNum = count; }
    void setM_DevList(const tagAudioDev* list);
    void setM_CurDev(const tagAudioDev* current);

    // 1 for OK (m_SelectedNo is then read from the pop-up), 0 for Cancel.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override;
    void doDialog1();

    void onButtonOk();
    void onButtonCancel() { cancelEnd(); }
    // Confirms a move to the web page (newDev -1000) or away from it
    // (curDev -1000) and sets PlayerState().m_WebAudioOn accordingly. 1 goes on, 0 stays.
    int MessageDelivery(int32_t newDev, int32_t curDev);

    // Shows the web address dialog with a message modal on `parent` and
    // returns its result; tests put a scripted answer here.
    std::function<int64_t(QWidget* parent, const char* message)> m_AskWebStart;

    // The items: 0 the default output, i + 1 device entry i.
    int32_t m_DevNum = 0;
    int32_t m_SelectedNo = 0;
    std::vector<tagAudioDev> m_DevList;
    std::unique_ptr<tagAudioDev> m_CurDev;
    QComboBox* m_PopupSel = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    static constexpr int32_t kWebDevice = -1000;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgAudioOutSel"); }
};

}  // namespace zemplayer
