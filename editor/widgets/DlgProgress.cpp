/*
 * Runs a modal progress window whose label and bar are fed by polling an atomic rather than by
 * signals from the worker. Once the window is built, awakeFromNib starts a 100 ms timer and
 * signals the event the worker waits on, and from then on onTimer copies the current value to the
 * screen. The stop button and exeStop both finish through cancelEnd, so the modal result alone
 * does not tell a stopped run from a completed one; the stop flag does.
 */
#include "DlgProgress.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "DialogCommon.h"
#include "MainQueue.h"
#include "MyBaseView.h"

namespace zemcut {

// Does not limit the number: 120 reads as 120% here, while onTimer holds the bar at 100.
QString ProgressText(int32_t percent) { return QString::asprintf("%d%% 完了", percent); }

void DlgProgress::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_TextProgress = new QLabel(view);
    m_TextProgress->setObjectName("m_TextProgress");
    m_TextProgress->setMinimumWidth(240);
    layout->addWidget(m_TextProgress);
    m_IndicatorProgress = new QProgressBar(view);
    m_IndicatorProgress->setObjectName("m_IndicatorProgress");
    m_IndicatorProgress->setTextVisible(false);
    layout->addWidget(m_IndicatorProgress);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    m_ButtonStop = new QPushButton(QStringLiteral("中止"), view);
    m_ButtonStop->setObjectName("m_ButtonStop");
    row->addWidget(m_ButtonStop);
    layout->addLayout(row);
    QObject::connect(m_ButtonStop, &QPushButton::clicked, window, [this] { onStopButton(); });
    // Owned by the window and left idle here; awakeFromNib starts it once the controls exist.
    m_Timer = new QTimer(window);
    m_Timer->setInterval(100);
    QObject::connect(m_Timer, &QTimer::timeout, window, [this] { onTimer(); });
}

void DlgProgress::awakeFromNib()
{
    m_Timer->start();
    // The worker waits for this before it starts: the dialog is there to
    // receive its end.
    if (m_Event) SetEvent(m_Event);
}

void DlgProgress::windowDidLoad()
{
    m_MyWindow()->setWindowTitle(m_Title);
    m_IndicatorProgress->setRange(0, 100);
    m_IndicatorProgress->setValue(0);
    m_TextProgress->clear();
    MyModalDialog::windowDidLoad();
}

void DlgProgress::onTimer()
{
    // The caller's atomic takes precedence. With one set, a text shown by setProgress lasts only
    // until the next tick.
    const int32_t v = m_pProgressVal ? m_pProgressVal->load() : m_ProgressVal.load();
    m_TextProgress->setText(ProgressText(v));
    m_IndicatorProgress->setValue(std::clamp(v, 0, 100));
}

void DlgProgress::setProgress(int32_t percent)
{
    m_ProgressVal = percent;
    // The posted task holds a weak pointer, so a dialog destroyed before the main thread gets to
    // it is skipped.
    std::weak_ptr<MyModalDialog> weak = weak_from_this();
    PostToMainThread([weak, percent] {
        auto self = std::static_pointer_cast<DlgProgress>(weak.lock());
        if (self && self->m_TextProgress) self->m_TextProgress->setText(ProgressText(percent));
    });
}

void DlgProgress::onStopButton()
{
    // The flag goes up before the dialog ends, so a caller returning from doModal already finds it
    // set.
    if (m_pStopReq) *m_pStopReq = 1;
    m_Timer->stop();
    cancelEnd();
}

void DlgProgress::exeStop()
{
    // Leaves the stop flag alone, so a finished worker is not recorded as stopped.
    std::weak_ptr<MyModalDialog> weak = weak_from_this();
    PostToMainThread([weak] {
        if (auto self = weak.lock()) {
            if (auto* p = static_cast<DlgProgress*>(self.get())->m_Timer) p->stop();
            self->cancelEnd();
        }
    });
}

int64_t DlgProgress::doModal(QWidget* parent)
{
    const int64_t r = MyModalDialog::doModal(parent, className());
    // Stops the timer on the main thread whichever way the run ended; the wait keeps the captured
    // this valid until that is done.
    exeMainThreadOperationWithWait([this] {
        if (m_Timer) m_Timer->stop();
    });
    return r;
}

}  // namespace zemcut
