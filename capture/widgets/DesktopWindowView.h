#pragma once
// DesktopWindowView: the area overlay's view. It covers one display (y
// grows downward from the display's top-left corner, as Qt draws), lets
// the user drag a rectangle while drawing, and otherwise shows the chosen
// rectangle with a frame of four bars and a window's rectangle (the
// sub-area) tinted red. Main thread.
//
// The colours are half transparent over the display. With a compositing
// manager the window itself is translucent and the live screen shows
// through; without one an X window cannot be, so the view draws over a
// still picture of its display taken when the overlay opened.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace screnvo {

class DesktopWindowView final : public QWidget {
public:
    explicit DesktopWindowView(QWidget* parent = nullptr);
    ~DesktopWindowView() override;

    // Fills while nothing else is chosen (the alpha is always 0.5).
    static const QColor kGrey;
    static const QColor kRed;
    static const QColor kYellow;
    static const QColor kCyan;
    static constexpr double kBarPoints = 8;

    // Selection and sub-area zero, not drawing, mode 0, no timer; the
    // window lets clicks through to the windows below.
    void initStat();
    void setSubRect(const QRectF& rect);
    // `rect` is relative to the sub-area when one is set, else to the
    // display; it is clipped into the bounds, both corners inclusive.
    void setSelectRect(const QRectF& rect);
    // The selection, relative to the sub-area when one is set.
    QRectF getSelectRect() const;
    // The point clamped into the sub-area (or the view) with its last
    // pixel inclusive.
    QPointF adjustPoint(QPointF p) const;
    // Drawing a selection: crosshair, the window takes the pointer.
    void startSelect();
    // Sends the confirmation to the controller (the name is not used).
    void startConfirm(const char* name);

    // The pointer, in view coordinates (what Qt's events deliver).
    void mouseDownAt(QPointF p);
    void mouseMovedTo(QPointF p);
    void mouseUpAt(QPointF p);

    // Accessors.
    QRectF m_SubRect() const { return m_Sub; }
    bool m_InSelect() const { return m_Selecting; }
    int m_InSelectMode() const { return m_Mode; }
    QRectF m_SelectRect() const { return m_Select; }
    const QTimer* m_Timer() const { return m_CursorTimer.get(); }

    // What the view reports to and asks of its controller.
    std::function<void()> onConfirm;        // the end of a drag or startConfirm
    std::function<bool()> windowSoundOnly;  // the frame is cyan while true
    // The still picture drawn under the fills; null: the window is
    // translucent and the screen shows through.
    void setBackdrop(const QImage& picture) { m_Backdrop = picture; }
    const QImage& backdrop() const { return m_Backdrop; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setInputPassThrough(bool passThrough);
    void onTimer();

    QRectF m_Select;
    QRectF m_Sub;
    bool m_Selecting = false;
    int m_Mode = 0;
    QPointF m_AreaOrigin;
    std::unique_ptr<QTimer> m_CursorTimer;
    QImage m_Backdrop;
};

}  // namespace screnvo
