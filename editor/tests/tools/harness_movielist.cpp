/*
 * Opens and saves edit lists by calling the app and the preview directly, and answers the
 * save-options dialog when one comes up. Arming stores the wanted boxes and starts a timer; Poll
 * then looks for the dialog, sets its check boxes, reports them and clicks OK. One arming serves
 * one dialog, so the verb must come before the action that opens it and be repeated for the next.
 */
#include "harness_movielist.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <sstream>

#include "AppDelegate.h"
#include "EditorMainWindow.h"
#include "PreviewView.h"

using namespace zemcut;

HarnessMovieList::HarnessMovieList(AppDelegate& app, EditorMainWindow& window,
                                   std::function<void(const std::string&)> emitLine,
                                   std::function<std::string(const std::string&)> quote)
    : m_App(app), m_Window(window), m_Emit(std::move(emitLine)), m_Quote(std::move(quote))
{
    // Faster than the dialog verbs' watcher, which ends an unanswered
    // dialog only after 200 ms.
    m_Timer = std::make_unique<QTimer>();
    m_Timer->setInterval(1);
    // The timer is also the context object, so the connection, and the captured this with it, ends
    // when the timer is destroyed.
    QObject::connect(m_Timer.get(), &QTimer::timeout, m_Timer.get(), [this] { Poll(); });
}

HarnessMovieList::~HarnessMovieList() = default;

void HarnessMovieList::Poll()
{
    QWidget* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w) && w->objectName() == "DlgSaveOption") shown = w;
    if (!shown || !m_Armed) return;
    // Disarmed before any control is touched: the OK click can run further code and events, and
    // another tick must not answer the same dialog twice.
    m_Armed = false;
    m_Timer->stop();
    bool clear = true;
    std::string boxes;
    for (const char* name : {"outletAudio", "outletVideo", "outletZoom", "outletOption", "outletRelative"}) {
        auto* box = shown->findChild<QCheckBox*>(name);
        if (!box) continue;
        // Read before this box is set, so startedClear tells how the dialog came up; a box the
        // dialog lacks does not count against it.
        clear = clear && !box->isChecked();
        // Skips the six letters of "outlet": "outletZoom" gives "Zoom", which matches a requested
        // "zoom" because the comparison ignores case.
        const std::string key = std::string(name + 6);
        bool on = false;
        for (const std::string& b : m_Boxes)
            on = on || QString::fromStdString(b).compare(key.c_str(), Qt::CaseInsensitive) == 0;
        box->setChecked(on);
        if (on) boxes += (boxes.empty() ? "" : ",") + m_Quote(key);
    }
    m_Emit("{\"ev\":\"save-options\",\"startedClear\":" + std::string(clear ? "true" : "false") + ",\"boxes\":[" +
           boxes + "]}");
    if (auto* ok = shown->findChild<QPushButton*>("m_ButtonOk")) ok->click();
}

bool HarnessMovieList::Run(const std::vector<std::string>& w, bool* usage)
{
    const std::string& verb = w[0];
    *usage = false;
    if (verb == "save-options") {
        // The assignment's value is returned, so a usage error still answers true (the verb is
        // known) and *usage tells it from success.
        if (w.size() != 2) return *usage = true;
        m_Boxes.clear();
        std::stringstream ss(w[1]);
        for (std::string item; std::getline(ss, item, ',');)
            if (item != "none") m_Boxes.push_back(item);
        m_Armed = true;
        m_Timer->start();
        return true;
    }
    if (verb == "list-open") {
        if (w.size() != 2) return *usage = true;
        const bool ok = m_App.listOpen(w[1].c_str());
        m_Emit("{\"ev\":\"list-open\",\"path\":" + m_Quote(w[1]) + ",\"ok\":" + (ok ? "true" : "false") + "}");
        return true;
    }
    if (verb == "drop") {
        if (w.size() != 2) return *usage = true;
        m_Window.previewView()->dropPaths({QString::fromStdString(w[1])});
        m_Emit("{\"ev\":\"drop\",\"path\":" + m_Quote(w[1]) + "}");
        return true;
    }
    if (verb == "drop-and-save") {
        if (w.size() != 3) return *usage = true;
        m_Window.previewView()->dropPaths({QString::fromStdString(w[1])});
        // Nothing here waits or handles events after the drop, so the save can meet a drop that is
        // still being opened; a wait added here would change what the verb exercises.
        const bool ok = m_App.onFileListOut1(w[2].c_str());
        m_Emit("{\"ev\":\"list-save\",\"path\":" + m_Quote(w[2]) + ",\"ok\":" + (ok ? "true" : "false") + "}");
        return true;
    }
    return false;
}
