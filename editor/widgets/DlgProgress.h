#pragma once
// DlgProgress: the percentage of a long operation that a worker thread runs,
// with a stop button. The caller gives the worker's stop flag, its progress
// value and an event, then runs the dialog modal on the main thread; the
// worker waits on the event until the dialog is up, writes its progress,
// polls the stop flag and calls exeStop when it has finished.
//
// Threads: setProgress and exeStop from any thread (they post to the main
// thread); everything else on the main thread. The flag and the value are
// atomics the worker shares.

#include <QString>
#include <atomic>
#include <cstdint>

#include "MyModalDialog.h"
#include "winport.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zemcut {

class DlgProgress : public MyModalDialog {
public:
    void setTitle(const char* utf8) { m_Title = QString::fromUtf8(utf8 ? utf8 : ""); }
    void setM_pStopReq(std::atomic<uint32_t>* p) { m_pStopReq = p; }
    void setM_pProgressVal(std::atomic<int32_t>* p) { m_pProgressVal = p; }
    void setM_Event(HANDLE event) { m_Event = event; }

    // The text shows `percent` (the bar is left where it is).
    void setProgress(int32_t percent);
    // Ends the dialog (cancel). The worker calls it when its work is done.
    void exeStop();
    // The stop button: the worker's flag to 1, then the end.
    void onStopButton();
    // Every 100 ms: text and bar at the worker's value.
    void onTimer();

    int64_t doModal(QWidget* parent) override;

    QLabel* m_TextProgress = nullptr;
    QProgressBar* m_IndicatorProgress = nullptr;
    QPushButton* m_ButtonStop = nullptr;
    QTimer* m_Timer = nullptr;
    std::atomic<int32_t> m_ProgressVal{0};

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgProgress"); }

private:
    QString m_Title;
    std::atomic<uint32_t>* m_pStopReq = nullptr;
    std::atomic<int32_t>* m_pProgressVal = nullptr;
    HANDLE m_Event = nullptr;
};

// "%d%% 完了"
QString ProgressText(int32_t percent);

}  // namespace zemcut
