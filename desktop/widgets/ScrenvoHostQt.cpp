#include "ScrenvoHostQt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AppDelegate.h"
#include "DlgMessage.h"
#include "FrameworkServices.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "SmallDialogs.h"
#include "StatusItem.h"

namespace screnvo {

ScrenvoHostQt::ScrenvoHostQt()
{
    StatusItem::Hooks hooks;
    hooks.chosen = [this](int tag) {
        if (m_App) m_App->onMenuTest(tag);
    };
    hooks.enabled = [this](int tag) { return m_App && m_App->menuEnabled() && m_App->itemAvailable(tag); };
    m_StatusItem = std::make_unique<StatusItem>(std::move(hooks));
}

ScrenvoHostQt::~ScrenvoHostQt() = default;

void ScrenvoHostQt::attach(AppDelegate* app) { m_App = app; }

void ScrenvoHostQt::postToMainThread(std::function<void()> fn) { ::PostToMainThread(std::move(fn)); }

std::string ScrenvoHostQt::resourceFolder() const { return GetResourceFolder(); }

int ScrenvoHostQt::messageBox(const char* text, int buttons)
{
    // Screnvo's boxes are modal whatever the dialog style (ShowMessageBox),
    // so the threads that ask (an address check's question, a recording's
    // message) leave the style the main thread writes alone.
    return ShowMessageBox(nullptr, text, static_cast<uint32_t>(buttons), true);
}

void ScrenvoHostQt::startDialogThread(std::function<void()> fn)
{
    // The new thread runs the shared slot's copy, so a later start cannot
    // change what it runs; the program's dialog threads join it at the end.
    if (!StartDlgThread(std::move(fn))) std::fprintf(stderr, "Screnvo: a dialog thread could not start\n");
}

int ScrenvoHostQt::dialogCount() const { return g_DialogCount.load(); }

bool ScrenvoHostQt::runVersionDialog()
{
    auto dlg = std::make_shared<DlgVersion>();
    dlg->doDialog(nullptr, true);
    // The dialog edits the framework's copy of the dialog values.
    RunOnMainThreadAndWait([] { ReadBackFrameworkSettings(); });
    return dlg->m_RetryReq;
}

void ScrenvoHostQt::menuChanged()
{
    if (m_App) m_StatusItem->setMenu(m_App->menu());
}

void ScrenvoHostQt::setStatusItem(const StatusItemLook& look, bool create) { m_StatusItem->setLook(look, create); }

void ScrenvoHostQt::refreshStatusItem() { m_StatusItem->refresh(); }

// exit(), not quit(): Qt's quit asks every window to close first, and the
// camera window's refusal (it hides instead) would cancel the quit item.
void ScrenvoHostQt::quit() { QCoreApplication::exit(0); }

int ScrenvoHostQt::startTimer(double seconds, std::function<void()> fn)
{
    const int id = m_NextTimerId++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const double ms = std::clamp(seconds * 1000.0, 0.0, 86400000.0);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id, fn = std::move(fn)] {
        // The timer goes before fn runs, so fn may start the next one.
        auto it = m_Timers.find(id);
        if (it == m_Timers.end()) return;
        it->second.release()->deleteLater();
        m_Timers.erase(it);
        fn();
    });
    timer->start(static_cast<int>(std::lround(ms)));
    m_Timers.emplace(id, std::move(timer));
    return id;
}

void ScrenvoHostQt::cancelTimer(int id) { m_Timers.erase(id); }

void ScrenvoHostQt::raiseProgram()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Menus and tips close on their own; raising them would leave them over the picked window.
        const Qt::WindowType type = w->windowType();
        if (!w->isVisible() || type == Qt::Popup || type == Qt::ToolTip) continue;
        w->raise();
    }
}

void BindFrameworkSettings(double hiDpiRatio)
{
    tagFrameworkSettings& fw = FrameworkSettings();
    fw.dialogStyle = static_cast<uint8_t>(g_Screnvo.Basic.WindowBkType);
    fw.customColor = 0xFF000000u | (static_cast<uint32_t>(g_Screnvo.Basic.CustomBkColor) & 0xFFFFFFu);
    fw.appNap = g_Screnvo.Basic.DisableAppNap;
    fw.webPort = static_cast<uint16_t>(g_Screnvo.Server.Setting.portno);
    AppControllerState().hiDpiRatio = hiDpiRatio;
}

void ReadBackFrameworkSettings()
{
    const tagFrameworkSettings& fw = FrameworkSettings();
    g_Screnvo.Basic.WindowBkType = fw.dialogStyle;
    g_Screnvo.Basic.CustomBkColor = static_cast<int32_t>(fw.customColor & 0xFFFFFFu);
    g_Screnvo.Basic.DisableAppNap = fw.appNap;
}

bool ScrenvoHostQt::drawText(const std::string& text, int size, uint32_t background, std::vector<uint32_t>& pixels,
                             int& width, int& height) const
{
    // A name is at most 255 bytes: anything near these bounds is no line.
    constexpr int kMaxSize = 1024;
    constexpr int kMaxSide = 1 << 16;
    if (text.empty() || size <= 0 || size > kMaxSize) return false;
    tagMyCGContextFont* font = CreateMyCGContextFont(size, false);
    int w = 0;
    int h = 0;
    GetFontTextSize(font, text.c_str(), &w, &h);
    bool drawn = false;
    if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), background | 0xFF000000u);
        tagMyCGContextRef* ctx = CreateMyCGContext(w, h, pixels.data());
        SelectMyCGContextFont(ctx, font);
        SetMyCGContextTextColor(ctx, 0xFFFFFFFFu);
        DrawMyCGContextTextAtBaseline(ctx, 0, QFontMetricsF(*font->font).ascent(), text.c_str());
        DeleteMyCGContext(ctx);
        width = w;
        height = h;
        drawn = true;
    }
    DeleteMyCGContextFont(font);
    return drawn;
}

}  // namespace screnvo
