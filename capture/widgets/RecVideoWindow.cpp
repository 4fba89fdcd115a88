/*
 * Formats the recording's state as texts and menu items, converts stored frames to window
 * geometry, and runs the monitor window on top of these functions. Settings are reached through
 * pointers and callbacks in m_Links; the constructor fills gaps in those that are used unchecked,
 * and the rest go through CallIf. Starting, closing and menu actions change the settings on the
 * main thread, and syncSwitches copies two of them for drawBitmap on the recorder thread. A code
 * path that changes either setting must therefore call syncSwitches afterwards, or the recorder
 * keeps acting on the old value until the next updateTitle.
 */
#include "RecVideoWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MainQueue.h"
#include "RecVideoView.h"
#include "ServerGlue.h"

namespace screnvo {

namespace {

const char kTitleWaiting[] = "画面収録モニター (待機中)";
const char kNoStatistics[] = "まだ統計情報はありません\n(まだ画面収録は行われていません)";

// The monitor's own picture channel of the delivery server.
constexpr int kMonitorChannel = 0;

// For the links the constructor gives no default, such as saveConfig or messageBox: an empty one
// is skipped instead of called.
template <typename F, typename... A>
void CallIf(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

// Qt's screens in desktop coordinates (the primary screen's bottom-left
// corner at the origin, y upwards).
std::vector<RecVideoRect> QtDisplays()
{
    std::vector<RecVideoRect> out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return out;
    const QRect m = primary->geometry();
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // The y axis is turned over against the primary screen's height. With a 1920 x 1080
        // primary at the origin, a 1280 x 1024 screen at Qt position (1920, 0) gets y = 1080 - 0 -
        // 1024 = 56.
        out.push_back({g.x() - m.x(), m.height() - (g.y() - m.y()) - g.height(), g.width(), g.height()});
    }
    return out;
}

}  // namespace

// ---- Texts and geometry ----

std::string RecVideoTargetText(int32_t displayno, bool areaset)
{
    // A negative display number stands for a window target, which is named without a number.
    if (displayno < 0) return areaset ? "収録中: ウインドウ [領域指定]" : "収録中: ウインドウ";
    char text[128];
    snprintf(text, sizeof text, areaset ? "収録中: ディスプレイ%d [領域指定]" : "収録中: ディスプレイ%d", displayno);
    return text;
}

// Negative times count as zero. Each part is the remainder of the next larger unit, rounded down:
// 3,725,999 ms gives 01:02:05. Hours are not wrapped, so 100 hours print as 100:00:00.
std::string RecVideoElapsedText(int64_t ms)
{
    ms = std::max<int64_t>(ms, 0);
    char text[64];
    snprintf(text, sizeof text, "%02d:%02d:%02d", int(ms / 3600000), int(ms % 3600000 / 60000), int(ms % 60000 / 1000));
    return text;
}

std::string RecVideoTitle(const RecVideoRecInfo& info)
{
    if (!info.recording) return kTitleWaiting;
    char title[1024];
    // The temporary strings behind c_str() live until the end of this statement, so they must stay
    // inside the call. A title longer than the buffer is cut off.
    snprintf(title, sizeof title, "画面収録モニター (%s@%.2ffps - %s - %s)",
             RecVideoTargetText(info.displayno, info.areaset).c_str(), info.currentFrameRate,
             RecVideoElapsedText(info.elapsedMs).c_str(), ScreenRec_FormatSize(info.fileSize));
    return title;
}

int RecVideoBusyPercent(double frameRate, uint32_t idleWaits, uint32_t writtenSlots)
{
    // A recording always has a rate of at least 1; a record without one
    // shows no load rather than dividing by zero.
    if (!(frameRate > 0)) return 0;
    const double interval = 1000.0 / frameRate;
    // The average wait per written slot, in milliseconds like the interval. At 25 fps the interval
    // is 40 ms; 3000 waited over 100 slots is 30 each, so the load is (40 - 30) / 40 = 25 %. With
    // no slot written the wait counts as 0, which gives 100 %.
    const double idle = writtenSlots ? double(idleWaits) / double(writtenSlots) : 0.0;
    // An average wait longer than the interval would make the load negative; the clamp turns it
    // into 0.
    const double busy = std::clamp((interval - idle) / interval, 0.0, 1.0);
    return int(busy * 100 + 0.5);
}

std::string RecVideoStatisticsText(const std::optional<RecVideoStats>& stats, bool recording)
{
    // No statistics at all is a different case from statistics full of zeros, and only the former
    // gets the placeholder text.
    if (!stats) return kNoStatistics;
    std::string text = recording ? "[今回収録の統計情報]\n\n" : "[前回収録の統計情報]\n\n";
    char line[256];
    snprintf(line, sizeof line, "ドロッブフレーム数: %d (ビジー率: %d%%)\n", int(stats->dropped),
             RecVideoBusyPercent(stats->frameRate, stats->idleWaits, stats->writtenSlots));
    text += line;
    snprintf(line, sizeof line, "収録フレームレート: ワースト:%.2lffps / ベスト:%.2lffps / 平均:%.2lffps\n",
             stats->worst, stats->best, stats->average);
    return text + line;
}

std::vector<RecVideoMenuItem> RecVideoMenuItems(bool fullScreen, bool delivery, const RecVideoRecInfo& info)
{
    std::vector<RecVideoMenuItem> items;
    items.push_back({"フルスクリーン", RecVideoAction::FullScreen, fullScreen});
    // A default item has an empty title, which contextMenuEvent turns into a separator.
    items.push_back({});
    items.push_back({"映像と音声を配信", RecVideoAction::Delivery, delivery});
    items.push_back({});
    items.push_back({"統計情報", RecVideoAction::Statistics, false});
    items.push_back({});
    // Start and end exclude each other, so the menu offers just the one that fits the current
    // state.
    if (!info.recording) {
        items.push_back({"画面収録を開始...", RecVideoAction::RecStart, false});
    } else {
        items.push_back({"画面収録を終了", RecVideoAction::RecEnd, false});
        // Only a ZEM file that is being written has an index to rewrite.
        if (info.zemout && !info.onlypreview) items.push_back({"データフラッシュ", RecVideoAction::RecFlush, false});
    }
    items.push_back({});
    items.push_back({"閉じる", RecVideoAction::Close, false});
    return items;
}

QRect RecVideoFrameToGeometry(const RecVideoRect& f, const RecVideoMainDisplay& main)
{
    // Qt wants the top edge, which is y + height in upward coordinates. On a main display 1080
    // high at the origin, a 640 x 400 frame at (100, 200) gets its top at 1080 - 600 = 480.
    return {main.rootX + f.x, main.rootY + main.height - (f.y + f.height), f.width, f.height};
}

RecVideoRect RecVideoGeometryToFrame(const QRect& g, const RecVideoMainDisplay& main)
{
    // The exact inverse of RecVideoFrameToGeometry: a top of 480 and a height of 400 give back y =
    // 1080 - 480 - 400 = 200. Change both together, or the window drifts each time it is stored
    // and reopened.
    return {g.x() - main.rootX, main.height - (g.y() - main.rootY) - g.height(), g.width(), g.height()};
}

bool RecVideoFrameUsable(const RecVideoRect& f, const std::vector<RecVideoRect>& displays)
{
    if (f.width < 1 || f.height < 1) return false;
    // In 64 bits: a damaged settings file may hold values near the limits.
    const int64_t fx2 = int64_t(f.x) + f.width;
    const int64_t fy2 = int64_t(f.y) + f.height;
    for (const RecVideoRect& d : displays) {
        // The comparisons are strict, so a frame that merely touches a display does not count: one
        // starting at x = 1920 is not on a display spanning 0 to 1920. One shared pixel is enough,
        // and an empty table makes every frame unusable.
        if (f.x < int64_t(d.x) + d.width && d.x < fx2 && f.y < int64_t(d.y) + d.height && d.y < fy2) return true;
    }
    return false;
}

QRect RecVideoFitGeometry(const QRect& g, const QRect& vp, bool retina)
{
    // The viewport offset is one bar in backing pixels, and there are two bars. At a ratio of 1 a
    // bar of 20 takes 2 * 20 = 40 off the height; at a ratio of 2 the same bar measures 40 backing
    // pixels, so both together are again 40 in window units.
    const int k = retina ? 1 : 2;
    return {g.x(), g.y(), g.width() - k * vp.x(), g.height() - k * vp.y()};
}

tagRecVideoLinks DefaultRecVideoLinks()
{
    // Static, because the returned links point at these cells and outlive the call. Windows that
    // rely on the defaults therefore share one set of settings. The zero width makes
    // recVideoWindowStart centre the window, as on a first start.
    static uint8_t mon = 0;
    static uint8_t full = 0;
    static int32_t frame[4] = {0, 0, 0, 0};
    static int32_t delivery = 0;
    tagRecVideoLinks l;
    l.recVideoMon = &mon;
    l.recVideoF = &full;
    l.recVideoX = &frame[0];
    l.recVideoY = &frame[1];
    l.recVideoW = &frame[2];
    l.recVideoH = &frame[3];
    l.deliveryVideoMon = &delivery;
    l.putFrame = DeliveryServer_PutFrame;
    l.recInfo = [] { return RecVideoRecInfo{}; };
    l.stats = [] { return std::optional<RecVideoStats>{}; };
    l.mainDisplay = [] {
        const QScreen* s = QGuiApplication::primaryScreen();
        // Without a screen the caller gets a default-constructed display instead of a null
        // dereference.
        if (!s) return RecVideoMainDisplay{};
        const QRect g = s->geometry();
        return RecVideoMainDisplay{g.x(), g.y(), g.height()};
    };
    l.displays = QtDisplays;
    return l;
}

// ---- The window ----

RecVideoWindow::RecVideoWindow(tagRecVideoLinks links, QWidget* parent) : QWidget(parent, Qt::Window)
{
    const tagRecVideoLinks defaults = DefaultRecVideoLinks();
    // Missing links take the defaults, so no call below needs a check.
    auto fill = [](auto& member, const auto& fallback) {
        if (!member) member = fallback;
    };
    fill(links.recVideoMon, defaults.recVideoMon);
    fill(links.recVideoF, defaults.recVideoF);
    fill(links.recVideoX, defaults.recVideoX);
    fill(links.recVideoY, defaults.recVideoY);
    fill(links.recVideoW, defaults.recVideoW);
    fill(links.recVideoH, defaults.recVideoH);
    fill(links.deliveryVideoMon, defaults.deliveryVideoMon);
    // Points into this object, so links without switches of their own depend on the window's
    // lifetime.
    fill(links.switches, &m_OwnSwitches);
    fill(links.putFrame, defaults.putFrame);
    fill(links.recInfo, defaults.recInfo);
    fill(links.stats, defaults.stats);
    fill(links.mainDisplay, defaults.mainDisplay);
    fill(links.displays, defaults.displays);
    m_Links = std::move(links);

    setObjectName(kNibName);
    setWindowTitle(QString::fromUtf8(kTitleWaiting));
    setMinimumSize(64, 48);
    resize(640, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_RecVideoView = new RecVideoView(this);
    layout->addWidget(m_RecVideoView);
    // The view asks at each paint, so the end of a recording shows at the next repaint without the
    // view being told.
    m_RecVideoView->m_IsRecording = [this] { return m_Links.recInfo().recording; };
    QPointer<RecVideoWindow> self(this);
    m_RecVideoView->m_RetinaChanged = [self] {
        // Not inside the paint: the frame change repaints.
        PostToMainThread([self] {
            if (self) self->nudgeFrame();
        });
    };
    // A display added, removed or rearranged: draw again for the new
    // backing store.
    auto redraw = [self] {
        if (self) self->m_RecVideoView->repaint();
    };
    // Passing this as the context ends the connection when the window is destroyed.
    connect(qApp, &QGuiApplication::screenAdded, this, redraw);
    connect(qApp, &QGuiApplication::screenRemoved, this, redraw);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, redraw);
}

RecVideoWindow::~RecVideoWindow() = default;

// The setting cells belong to the main thread, while drawBitmap looks only at these copies.
void RecVideoWindow::syncSwitches()
{
    m_Links.switches->recVideoMon = *m_Links.recVideoMon != 0;
    m_Links.switches->deliveryVideoMon = *m_Links.deliveryVideoMon != 0;
}

void RecVideoWindow::recVideoWindowStart()
{
    // Frame and full-screen flag are read before any window call, because changeEvent rewrites the
    // flag when the state of a visible window changes.
    const RecVideoRect stored{*m_Links.recVideoX, *m_Links.recVideoY, *m_Links.recVideoW, *m_Links.recVideoH};
    const bool fullScreen = *m_Links.recVideoF != 0;
    // A window hidden in full screen keeps that state; the stored one
    // decides below.
    if (windowState() & Qt::WindowFullScreen) setWindowState(windowState() & ~Qt::WindowFullScreen);

    *m_Links.recVideoMon = 1;
    // The copies are renewed before the settings are saved and the window opens, so a recorder
    // already running can deliver frames from here on.
    syncSwitches();
    CallIf(m_Links.saveConfig);
    CallIf(m_Links.updateMenu);

    // A frame on no display (its display gone, a damaged settings file)
    // opens as the first start does, so the window never opens out of
    // sight.
    if (stored.width != 0 && RecVideoFrameUsable(stored, m_Links.displays())) {
        // The normal geometry is set before going full screen, so leaving full screen has a frame
        // to return to.
        setGeometry(RecVideoFrameToGeometry(stored, m_Links.mainDisplay()));
        QWidget::show();
        if (fullScreen) showFullScreen();
    } else {
        // Shown first, so the frame (with the window manager's border) is
        // what gets centred.
        QWidget::show();
        // Stands in when Qt reports no primary screen.
        QRect screen(0, 0, 1920, 1080);
        if (const QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
        const QSize frame = frameGeometry().size();
        // Centres by halving the free space: a 642 x 430 frame on a 1920 x 1080 screen goes to
        // (639, 325), plus the screen's own origin.
        move(int(screen.x() + (screen.width() - frame.width()) * 0.5),
             int(screen.y() + (screen.height() - frame.height()) * 0.5));
        *m_Links.recVideoF = 0;
    }
    updateTitle();
    raise();
    activateWindow();
}

void RecVideoWindow::setRecVideoWindowPos()
{
    // In full screen the geometry is that of the screen; storing it would lose the normal frame,
    // so the last stored one is kept.
    if (*m_Links.recVideoF) return;
    const RecVideoRect f = RecVideoGeometryToFrame(geometry(), m_Links.mainDisplay());
    *m_Links.recVideoX = f.x;
    *m_Links.recVideoY = f.y;
    *m_Links.recVideoW = f.width;
    *m_Links.recVideoH = f.height;
}

void RecVideoWindow::recVideoWindowEnd()
{
    // Held aside and written back last, so that a state change during the close cannot alter the
    // user's choice of full screen for the next start.
    const uint8_t fullScreen = *m_Links.recVideoF;
    // Has to come before close(), while the window still has the geometry to be stored.
    setRecVideoWindowPos();
    // close() calls closeEvent synchronously. The flag tells it that the bookkeeping is done here;
    // otherwise the settings would be saved and the menu updated twice.
    m_Closing = true;
    close();
    m_Closing = false;
    *m_Links.recVideoMon = 0;
    syncSwitches();
    CallIf(m_Links.saveConfig);
    CallIf(m_Links.updateMenu);
    *m_Links.recVideoF = fullScreen;
}

// Does the same bookkeeping as recVideoWindowEnd but does not call close(), since it runs from
// within closeEvent.
void RecVideoWindow::recVideoWindowCloseOp()
{
    const uint8_t fullScreen = *m_Links.recVideoF;
    setRecVideoWindowPos();
    *m_Links.recVideoMon = 0;
    syncSwitches();
    CallIf(m_Links.saveConfig);
    CallIf(m_Links.updateMenu);
    *m_Links.recVideoF = fullScreen;
}

void RecVideoWindow::closeEvent(QCloseEvent* event)
{
    // Reached with m_Closing false when the close did not come from recVideoWindowEnd, for example
    // from the title bar.
    if (!m_Closing) recVideoWindowCloseOp();
    event->accept();
}

// The visibility test matters to recVideoWindowStart, which takes a hidden window out of full
// screen: without it that step would overwrite the stored flag.
void RecVideoWindow::changeEvent(QEvent* event)
{
    // Only this window's own full-screen changes: the camera, magnifier or
    // clip viewer going full screen leaves the monitor's setting alone.
    if (event->type() == QEvent::WindowStateChange && isVisible())
        *m_Links.recVideoF = (windowState() & Qt::WindowFullScreen) ? 1 : 0;
    QWidget::changeEvent(event);
}

void RecVideoWindow::drawBitmap(const uint8_t* pixels, int32_t width, int32_t height)
{
    // With the monitor off nothing is copied for the view, and the channel is handed a null frame
    // in place of the picture.
    if (!m_Links.switches->recVideoMon) {
        m_Links.putFrame(kMonitorChannel, nullptr, 0, 0);
        return;
    }
    // Delivery gets the recorder's full-size pixels. Shrinking to the viewport happens later, in
    // the view's own copy, so the window's size does not affect what is delivered.
    if (m_Links.switches->monitorDelivered())
        m_Links.putFrame(kMonitorChannel, reinterpret_cast<const uint32_t*>(pixels), width, height);
    else
        m_Links.putFrame(kMonitorChannel, nullptr, 0, 0);
    m_RecVideoView->DrawRawData(pixels, width, height);
}

void RecVideoWindow::updateTitle()
{
    // The settings may have changed elsewhere (the status menu, a hot key):
    // the recorder thread's copies follow them here, every 100 ms while
    // recording.
    syncSwitches();
    const RecVideoRecInfo info = m_Links.recInfo();
    setWindowTitle(QString::fromStdString(RecVideoTitle(info)));
    // No frames arrive to trigger a paint once recording stops. The repaint here lets the view
    // free its last frame and turn grey, and the null frame replaces the last picture on the
    // channel.
    if (!info.recording) {
        m_RecVideoView->repaint();
        m_Links.putFrame(kMonitorChannel, nullptr, 0, 0);
    }
}

// ---- Full screen, double click, menu ----

void RecVideoWindow::toggleFullScreen()
{
    // Only the window state changes here; changeEvent then updates the stored flag.
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

// Setting an unchanged geometry would do nothing, so the window is made one pixel narrower and
// then put back. In full screen there is no frame of its own to move.
void RecVideoWindow::nudgeFrame()
{
    if (isFullScreen()) return;
    const QRect g = geometry();
    setGeometry(g.adjusted(0, 0, -1, 0));
    setGeometry(g);
}

void RecVideoWindow::fitToPicture()
{
    // Either sign of full screen stops the fit: the actual state or the stored flag.
    if (isFullScreen() || *m_Links.recVideoF) return;
    // Before the first frame and after a recording has ended there is no picture, and the viewport
    // left from an earlier paint must not be used to resize the window.
    if (m_RecVideoView->rawDataCX() < 1 || m_RecVideoView->rawDataCY() < 1) return;
    setGeometry(RecVideoFitGeometry(geometry(), m_RecVideoView->curViewPort(), m_RecVideoView->isRetina()));
    // Draws again for the new size, which also computes a new viewport. A second double click then
    // finds the bars gone, apart from rounding.
    m_RecVideoView->repaint();
}

void RecVideoWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) fitToPicture();
}

std::vector<RecVideoMenuItem> RecVideoWindow::menuItems() const
{
    // Built from the current settings on each call, so the check marks need no updating elsewhere.
    return RecVideoMenuItems(*m_Links.recVideoF != 0, *m_Links.deliveryVideoMon != 0, m_Links.recInfo());
}

void RecVideoWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.setTitle(QStringLiteral("Contextual Menu"));
    for (const RecVideoMenuItem& item : menuItems()) {
        if (item.title.empty()) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(QString::fromStdString(item.title));
        // The action travels through the menu as a number, which is turned back into the enum
        // after the choice.
        a->setData(int(item.action));
        // Only ticked entries are made checkable; the menu is rebuilt each time it opens, so no
        // entry has to be unticked.
        if (item.checked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
    // exec blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen) runAction(RecVideoAction(chosen->data().toInt()));
}

void RecVideoWindow::runAction(RecVideoAction action)
{
    // There is no default label, so compilers that check enum switches can point out an action
    // added without a case.
    switch (action) {
    case RecVideoAction::FullScreen: onMenuFullScreen(); break;
    case RecVideoAction::Delivery: onMenuDelivery(); break;
    case RecVideoAction::Statistics: onMenuStatistics(); break;
    case RecVideoAction::RecStart: onMenuRecStart(); break;
    case RecVideoAction::RecEnd: onMenuRecEnd(); break;
    case RecVideoAction::RecFlush: onMenuRecFlush(); break;
    case RecVideoAction::Close: onMenuClose(); break;
    case RecVideoAction::None: break;
    }
}

void RecVideoWindow::onMenuFullScreen()
{
    // The normal frame has to be stored before the switch; afterwards geometry() would describe
    // the whole screen.
    if (!isFullScreen()) setRecVideoWindowPos();
    toggleFullScreen();
}

void RecVideoWindow::onMenuDelivery()
{
    *m_Links.deliveryVideoMon = *m_Links.deliveryVideoMon == 0 ? 1 : 0;
    // Lets the recorder thread see the new choice at its next frame instead of at the next title
    // update.
    syncSwitches();
}

void RecVideoWindow::onMenuStatistics()
{
    // The recording state only picks the heading, this recording or the previous one; the figures
    // come from the stats link either way.
    const std::string text = RecVideoStatisticsText(m_Links.stats(), m_Links.recInfo().recording);
    CallIf(m_Links.messageBox, text);
}

void RecVideoWindow::onMenuRecStart()
{
    // The start runs first, so that the saved settings and the menu reflect whatever it changed.
    CallIf(m_Links.screenRecStart);
    CallIf(m_Links.saveConfig);
    CallIf(m_Links.updateMenu);
}

void RecVideoWindow::onMenuRecEnd()
{
    CallIf(m_Links.screenRecEnd);
    CallIf(m_Links.saveConfig);
    CallIf(m_Links.updateMenu);
}

void RecVideoWindow::onMenuRecFlush() { CallIf(m_Links.startFlush); }

// Goes through recVideoWindowEnd rather than close(), so the menu and the controller share one
// closing path.
void RecVideoWindow::onMenuClose() { recVideoWindowEnd(); }

}  // namespace screnvo
