/*
 * Keeps scripted control actions by dialog class and plays them on the dialog once a poll finds it
 * visible. Run files each verb under its class name; a timer calls Poll, which takes the whole
 * queue of one shown dialog, carries it out in order and emits a summary. The window last served
 * is remembered, so it is left alone until Run is called again.
 */
#include "harness_outdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdlib>

using namespace zemcut;

HarnessOutDialogs::HarnessOutDialogs(std::function<void(const std::string&)> emitLine,
                                     std::function<std::string(const std::string&)> quote)
    : m_Emit(std::move(emitLine)), m_Quote(std::move(quote))
{
    m_Timer = new QTimer();
    // Faster than the harness's answers, so the actions come first.
    m_Timer->setInterval(1);
    QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this] { Poll(); });
    m_Timer->start();
}

// The timer is the connection's context too, so deleting it ends the polling before the members
// Poll uses are gone.
HarnessOutDialogs::~HarnessOutDialogs() { delete m_Timer; }

bool HarnessOutDialogs::Run(const std::vector<std::string>& w)
{
    // A later window may take the address of one already acted on.
    m_Done = nullptr;
    if (w[0] == "press" && w.size() == 3) {
        m_Queued[w[1]].push_back(w);
        return true;
    }
    if ((w[0] == "fill" && w.size() == 4) || (w[0] == "shot" && w.size() == 3)) {
        m_Queued[w[1]].push_back(w);
        return true;
    }
    return false;
}

void HarnessOutDialogs::Poll()
{
    QWidget* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w) && m_Queued.count(w->objectName().toStdString())) shown = w;
    if (!shown || shown == m_Done) return;
    const std::string cls = shown->objectName().toStdString();
    std::vector<std::vector<std::string>> actions = std::move(m_Queued[cls]);
    // Queue and window are settled before anything is clicked, since a click may start a nested
    // event loop whose ticks enter Poll again. Moving the actions out is not enough: the emptied
    // entry would still be found by count().
    m_Queued.erase(cls);
    m_Done = shown;
    int done = 0;
    std::string missing;
    for (const auto& a : actions) {
        const QString name = QString::fromStdString(a[2]);
        bool ok = false;
        // For a shot the third word is the output path, so a failed save puts that path in the
        // missing list.
        if (a[0] == "shot") {
            ok = shown->grab().save(QString::fromStdString(a[2]), "PNG");
        } else if (a[0] == "press") {
            if (auto* b = shown->findChild<QAbstractButton*>(name)) {
                b->click();
                ok = true;
            }
        } else if (auto* t = shown->findChild<QLineEdit*>(name)) {
            t->setText(QString::fromStdString(a[3]));
            ok = true;
        } else if (auto* p = shown->findChild<QComboBox*>(name)) {
            // Text that is not a number becomes 0 and chooses the first entry.
            p->setCurrentIndex(std::atoi(a[3].c_str()));
            ok = true;
        }
        if (ok) {
            ++done;
        } else {
            missing += (missing.empty() ? "" : ",") + m_Quote(a[2]);
        }
    }
    m_Emit("{\"ev\":\"dialog-actions\",\"class\":" + m_Quote(cls) + ",\"done\":" + std::to_string(done) +
           ",\"missing\":[" + missing + "]}");
}
