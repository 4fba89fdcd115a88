/*
 * Fills in and ends dialogs that other code opens. Run only queues a request; a 2 ms timer calls
 * Poll, which looks for a visible dialog with the requested object name, sets its controls, emits
 * the event and ends it. The timer also fires inside a modal dialog's own event loop, so a request
 * queued beforehand reaches a dialog whose opening call has not returned yet.
 */
#include "harness_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

using namespace zemcut;

HarnessSettings::HarnessSettings(std::function<void(const std::string&)> emitLine,
                                 std::function<std::string(const std::string&)> quote)
    : m_Emit(std::move(emitLine)), m_Quote(std::move(quote))
{
    m_Timer = new QTimer();
    m_Timer->setInterval(2);
    QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this] { Poll(); });
    m_Timer->start();
}

HarnessSettings::~HarnessSettings() { delete m_Timer; }

bool HarnessSettings::Run(const std::vector<std::string>& w)
{
    if (w.size() < 3 || w[0] != "fill" || (w[2] != "0" && w[2] != "1")) return false;
    Fill f{w[1], w[2] == "1", {}};
    for (size_t i = 3; i < w.size(); ++i) {
        // Splits at the first '=', so NAME=a=b gives the value a=b, and NAME= gives an empty one.
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) return false;
        f.values.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    m_Fills.push_back(std::move(f));
    return true;
}

void HarnessSettings::Poll()
{
    if (m_Fills.empty()) return;
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        if (!shown->isVisible() || !qobject_cast<QDialog*>(shown)) continue;
        auto it = m_Fills.begin();
        while (it != m_Fills.end() && QString::fromStdString(it->cls) != shown->objectName()) ++it;
        if (it == m_Fills.end()) continue;
        // The request leaves the queue before a control changes, as a handler that runs events
        // could enter Poll again and use it twice.
        const Fill f = std::move(*it);
        m_Fills.erase(it);
        int set = 0;
        std::string missing;
        for (const auto& [name, value] : f.values) {
            const QString n = QString::fromStdString(name);
            const QString v = QString::fromStdString(value);
            if (auto* e = shown->findChild<QLineEdit*>(n)) {
                e->setText(v);
            } else if (auto* c = shown->findChild<QCheckBox*>(n)) {
                // click() emits clicked as a user's click does; setChecked would not.
                if (c->isChecked() != (v != "0")) c->click();
            } else if (auto* p = shown->findChild<QComboBox*>(n)) {
                p->setCurrentIndex(v.toInt());
                // setCurrentIndex does not emit activated, so it is raised by hand.
                emit p->activated(v.toInt());
            } else if (auto* s = shown->findChild<QSlider*>(n)) {
                s->setValue(v.toInt());
            } else {
                missing += (missing.empty() ? "" : ",") + m_Quote(name);
                continue;
            }
            ++set;
        }
        m_Emit("{\"ev\":\"fill\",\"class\":" + m_Quote(f.cls) + ",\"code\":" + std::to_string(f.code) +
               ",\"set\":" + std::to_string(set) + ",\"missing\":[" + missing + "]}");
        QPushButton* ok = nullptr;
        for (QPushButton* b : shown->findChildren<QPushButton*>())
            if (b->isDefault()) ok = b;
        if (f.code == 1 && ok)
            ok->click();
        else
            shown->close();
        // One dialog per pass: the widget list was taken before this dialog ended, so its pointers
        // may be stale now.
        return;
    }
}
