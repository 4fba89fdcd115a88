#pragma once
// DesktopWindow: the area overlay's controller. It opens a frameless window
// over one display of the display table, above ordinary windows, holding a
// DesktopWindowView, and drives it for the recording control (it is the
// control's IRecAreaOverlay). One object serves several windows in turn:
// each createWindow replaces the window, killWindow closes it and keeps
// the object.
//
// Main thread, except killWindow and getSelectRect (any thread: they run
// on the main thread and return when it is done) and subRectWidth.

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <atomic>
#include <functional>

#include "DisplayRecords.h"
#include "ScreenRecControl.h"

namespace screnvo {

class DesktopWindowView;

// Where the overlay comes from and what it reports to.
struct DesktopWindowLinks {
    // Display-table entry of display n (entry n + 1); false when none.
    std::function<bool(int32_t displayNo, tagDisplayTableItem& entry)> displayEntry;
    // The main display's height in points (entry 0), for the conversion
    // of the table's bottom-left coordinates.
    std::function<int32_t()> mainDisplayHeight;
    // A still picture of the root rectangle (pixels) for a session without
    // a compositing manager; null image when it cannot be taken.
    std::function<QImage(const QRect& root)> stillPicture;
    // True when a compositing manager blends translucent windows.
    std::function<bool()> translucent;
    // The controller's window-sound-only flag (the frame is cyan).
    std::function<bool()> windowSoundOnly;
    // The user confirmed the selection (the controller's desktopWindow).
    std::function<void()> desktopWindow;
};

// The stacking of the overlay: above ordinary windows, or among them.
constexpr int kOverlayLevelAbove = 25;
constexpr int kOverlayLevelNormal = 3;

// The overlay's frame in X coordinates (top-left, y down) for a table
// entry: x as stored, y turned with the main display's height; width and
// height halved on a HiDPI entry.
QRect OverlayFrame(const tagDisplayTableItem& entry, int32_t mainHeight);

class DesktopWindow final : public IRecAreaOverlay {
public:
    explicit DesktopWindow(DesktopWindowLinks links);
    ~DesktopWindow() override;
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // IRecAreaOverlay.
    void setM_DisplayNo(int32_t displayNo) override { m_DisplayNo = displayNo; }
    void createWindow(int32_t displayNo) override;
    void killWindow() override;
    void setRect(const double rect[4]) override;
    void startConfirm(const std::string& name) override;
    void startSelect() override;
    void getSelectRect(double rect[4]) const override;
    double subRectWidth() const override { return m_SubWidth.load(); }
    void setSubArea(const double rect[4]) override;
    int32_t displayNo() const override { return m_DisplayNo; }
    void getSubRect(double rect[4]) const override;

    void killWindow1();

    // Accessors.
    QRectF m_SubRect() const { return m_Sub; }
    DesktopWindowView* m_DesktopWindowView() const;
    QWidget* window() const { return m_Window.data(); }
    // The parent of the dialogs shown over this overlay (the window-area
    // flow sets it to the overlay's own window).
    std::atomic<QWidget*> m_MyWindow{nullptr};
    int level() const { return m_Level; }
    bool translucent() const { return m_Translucent; }

private:
    DesktopWindowLinks m_Links;
    int32_t m_DisplayNo = 0;
    QRectF m_Sub;
    std::atomic<double> m_SubWidth{0};
    QPointer<QWidget> m_Window;
    int m_Level = 0;
    bool m_Translucent = false;
};

}  // namespace screnvo
