/*
 * Ends the editor's dialogs without a user and lets a run start them by name. A timer on the main
 * thread looks for a visible dialog, matches its object name against the queued answers, emits an
 * event and then clicks OK or closes it. Commands fill that queue, set the choice for file panels,
 * replace the exports with recorders or start a dialog thread. Answers must be queued before their
 * dialog has waited out its time.
 */
#include "harness_dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "AppDelegate.h"
#include "DialogThreads.h"
#include "DlgThreads.h"
#include "FilePanels.h"

using namespace zemcut;

namespace {

constexpr int kUnansweredMs = 200;

// The button that ends a dialog with OK: its default button, else the
// first that is named like an OK button.
QPushButton* OkButton(QWidget* w)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isDefault() && b->isVisible()) return b;
    // These named buttons are accepted even when hidden, unlike the default button above.
    for (const char* name : {"buttonOk", "m_ButtonOk"})
        if (auto* b = w->findChild<QPushButton*>(name)) return b;
    return nullptr;
}

}  // namespace

HarnessDialogs::HarnessDialogs(AppDelegate& app, QWidget* window, std::function<void(const std::string&)> emitLine,
                               std::function<std::string(const std::string&)> quote)
    : m_App(app), m_Window(window), m_Emit(std::move(emitLine)), m_Quote(std::move(quote))
{
    m_Threads = std::make_unique<DialogThreads>(m_App);
    InstallEditorDialogThreads(*m_Threads, m_Window);
    // The timer has no parent, so the destructor deletes it. It also fires inside a modal dialog's
    // own event loop, which is what lets Poll end such a dialog.
    m_Timer = new QTimer();
    m_Timer->setInterval(5);
    QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this] { Poll(); });
    m_Timer->start();
}

HarnessDialogs::~HarnessDialogs()
{
    // The timer's callback holds this object, so it goes first; after that no Poll can run on
    // members being destroyed.
    delete m_Timer;
    SetFilePanelDriverForTest(nullptr);
}

void HarnessDialogs::Poll()
{
    QWidget* shown = nullptr;
    // Other top-level windows are left alone. If several dialogs match, the last in Qt's list is
    // taken and the rest wait for later polls.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w) && w->objectName().startsWith("Dlg")) shown = w;
    if (!shown) {
        // Forgetting the old pointer makes the next dialog start its own wait, even if it is
        // created at the same address.
        m_Seen = nullptr;
        return;
    }
    const long long now = QDateTime::currentMSecsSinceEpoch();
    if (shown != m_Seen) {
        m_Seen = shown;
        m_SeenAt = now;
    }
    const std::string cls = shown->objectName().toStdString();
    int code = 0;
    bool answered = false;
    for (auto it = m_Answers.begin(); it != m_Answers.end(); ++it) {
        if (it->first == cls) {
            code = it->second;
            answered = true;
            // Only the first match is used up, so two answers for one class serve two dialogs in
            // the order they were queued, and answers for other classes stay.
            m_Answers.erase(it);
            break;
        }
    }
    // A queued answer acts at once. Without one, a dialog first seen at 1000 ms is left open at
    // 1195 and closed from 1200 on, with code 0.
    if (!answered && now - m_SeenAt < kUnansweredMs) return;
    QString text;
    if (auto* label = shown->findChild<QLabel*>("labelText1")) text = label->text();
    if (auto* label = shown->findChild<QLabel*>("m_TextComment")) text = label->text();
    m_Emit("{\"ev\":\"dialog\",\"class\":" + m_Quote(cls) +
           ",\"title\":" + m_Quote(shown->windowTitle().toStdString()) + ",\"text\":" + m_Quote(text.toStdString()) +
           ",\"answered\":" + (answered ? "true" : "false") + ",\"code\":" + std::to_string(code) + "}");
    // Cleared before the dialog is ended: if it stays open, the next poll counts it as newly seen
    // and reports it again.
    m_Seen = nullptr;
    QPushButton* ok = OkButton(shown);
    // Code 1 with no OK button found also ends in close().
    if (code == 1 && ok) {
        ok->click();
    } else {
        shown->close();
    }
}

bool HarnessDialogs::Run(const std::vector<std::string>& w)
{
    // The caller must pass at least one word.
    const std::string& verb = w[0];
    if (verb == "answer") {
        if (w.size() != 3) return false;
        m_Answers.emplace_back(w[1], std::atoi(w[2].c_str()));
        return true;
    }
    if (verb == "panel") {
        if (w.size() != 2) return false;
        const QString choice = QString::fromStdString(w[1]);
        // The choice is captured by value because the driver runs later, when a panel opens. It
        // stays in force for later panels until replaced or until the destructor removes it.
        SetFilePanelDriverForTest([choice](QFileDialog* p) {
            if (choice == "cancel") {
                p->reject();
            } else {
                p->selectFile(choice);
                // QFileDialog's own accept() is protected; through the base class the call is
                // allowed and still reaches the override.
                static_cast<QDialog*>(p)->accept();
            }
        });
        return true;
    }
    if (verb == "fake-exports") {
        auto hook = [this](const char* name) {
            return tagExportHook{[this, name](int32_t type, const char* path) {
                                     m_Emit("{\"ev\":\"export\",\"hook\":" + m_Quote(name) +
                                            ",\"type\":" + std::to_string(type) + ",\"path\":" + m_Quote(path) + "}");
                                 },
                                 0b111};
        };
        m_Threads->saveFile = hook("saveFile");
        m_Threads->audioEncode = hook("exeAudioEncode");
        m_Threads->movieEncode = hook("exeMovieEncode");
        m_Threads->outReverse = hook("exeOutReverse");
        // Installed again after the assignments, since the constructor's call came before these
        // hooks were set.
        InstallEditorDialogThreads(*m_Threads, m_Window);
        return true;
    }
    if (verb == "dialog") {
        if (w.size() != 2) return false;
        tagDlgThreadEntry* e = m_Threads->find(w[1]);
        if (!e) return false;
        // A known entry without a thread still counts as handled and is reported as not started;
        // only an unknown name is a usage error.
        const bool started = e->thread && m_App.startDlgThread(e->thread);
        QElapsedTimer t;
        t.start();
        // Pumping events here keeps the polling timer running, and that timer is what ends the
        // dialog. After 20 s the wait gives up and "ended" is false if the dialog flag is still
        // set.
        while (started && m_App.m_ModelessDlgExist && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        m_Emit("{\"ev\":\"dialog-thread\",\"name\":" + m_Quote(e->name) + ",\"started\":" +
               (started ? "true" : "false") + ",\"ended\":" + (m_App.m_ModelessDlgExist ? "false" : "true") + "}");
        return true;
    }
    return false;
}
