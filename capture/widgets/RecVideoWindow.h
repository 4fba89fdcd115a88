#pragma once
// RecVideoWindow: the recording monitor. A resizable top-level window that
// shows every frame the recorder writes, with the recording's target, frame
// rate, elapsed time and file size in its title; its context menu switches
// full screen and delivery, starts and ends recordings, rewrites a ZEM
// index, shows statistics and closes it. While delivery is on each frame
// also goes to picture channel 0 of the delivery server.
//
// It is the controller's recording-monitor tool (IRecVideoWindow) and the
// recorder's frame sink (IRecFrameSink). drawBitmap runs on the recorder
// thread; everything else on the main thread.

#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecVideoLinks.h"
#include "ScreenRec.h"
#include "Tools.h"

class QMenu;

namespace screnvo {

class RecVideoView;

// ---- What the window shows, as plain functions ----

// "収録中: ..." by the target: a window or a display, with or without an area.
std::string RecVideoTargetText(int32_t displayno, bool areaset);
// "%02d:%02d:%02d" of the elapsed milliseconds.
std::string RecVideoElapsedText(int64_t ms);
// The window title while recording or waiting.
std::string RecVideoTitle(const RecVideoRecInfo& info);
// The statistics message; `stats` empty before any recording.
std::string RecVideoStatisticsText(const std::optional<RecVideoStats>& stats, bool recording);
// The busy rate in percent: the part of each frame interval the recording
// thread did not spend waiting, 0..100.
int RecVideoBusyPercent(double frameRate, uint32_t idleWaits, uint32_t writtenSlots);

enum class RecVideoAction { None, FullScreen, Delivery, Statistics, RecStart, RecEnd, RecFlush, Close };

struct RecVideoMenuItem {
    std::string title;  // empty for a separator
    RecVideoAction action = RecVideoAction::None;
    bool checked = false;
};
// The context menu's items in order.
std::vector<RecVideoMenuItem> RecVideoMenuItems(bool fullScreen, bool delivery, const RecVideoRecInfo& info);

// A stored frame (desktop coordinates, y upwards) as a window geometry in
// Qt's global coordinates (y downwards), and back.
QRect RecVideoFrameToGeometry(const RecVideoRect& frame, const RecVideoMainDisplay& main);
RecVideoRect RecVideoGeometryToFrame(const QRect& geometry, const RecVideoMainDisplay& main);
// Whether a stored frame can be opened: at least 1 x 1 and overlapping a
// display of the table.
bool RecVideoFrameUsable(const RecVideoRect& frame, const std::vector<RecVideoRect>& displays);
// The window geometry after a double click: the grey bars of the viewport
// `vp` (backing pixels) removed, the top edge kept. k = 1 on a high-density
// screen, else 2.
QRect RecVideoFitGeometry(const QRect& geometry, const QRect& vp, bool retina);

class RecVideoWindow : public QWidget, public IRecVideoWindow, public IRecFrameSink {
public:
    explicit RecVideoWindow(tagRecVideoLinks links, QWidget* parent = nullptr);
    ~RecVideoWindow() override;

    // ---- IRecVideoWindow (the controller's methods) ----
    void recVideoWindowStart() override;
    void recVideoWindowEnd() override;
    void setRecVideoWindowPos() override;
    void updateTitle() override;
    IRecFrameSink* frameSink() override { return this; }
    // Bookkeeping when the user closed the window.
    void recVideoWindowCloseOp();

    // ---- IRecFrameSink (recorder thread) ----
    void drawBitmap(const uint8_t* pixels, int32_t width, int32_t height) override;

    // ---- Context menu ----
    std::vector<RecVideoMenuItem> menuItems() const;
    void runAction(RecVideoAction action);
    void onMenuFullScreen();
    void onMenuDelivery();
    void onMenuStatistics();
    void onMenuRecStart();
    void onMenuRecEnd();
    void onMenuRecFlush();
    void onMenuClose();
    // The double click: fits the window to the picture.
    void fitToPicture();
    void toggleFullScreen();

    RecVideoView* view() const { return m_RecVideoView; }
    static constexpr const char* kNibName = "RecVideoWindow";

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void nudgeFrame();
    // Renews the copies of the two switches that the recorder and sound
    // threads read (m_Links.switches).
    void syncSwitches();

    tagRecVideoLinks m_Links;
    // The switches' copies for links that bring none.
    tagRecSwitches m_OwnSwitches;
    RecVideoView* m_RecVideoView = nullptr;
    bool m_Closing = false;  // closed by the program, not the user
};

}  // namespace screnvo
