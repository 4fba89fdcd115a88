#pragma once
// The on-screen keyboard's view: draws the 79 keys at the window's width,
// turns mouse clicks into key events (ScreenKeyTable.h holds the logic) and
// runs the 0.05 s timer of key repeat and pointer highlight. It is the
// keyboard's top-level window: a tool window that stays on top and never
// takes the focus, so the window in front keeps receiving the keys. Its
// content is always trunc(width x 0.38) high. Main thread.

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <functional>

class QPainter;

namespace screnvo {

class ViewScreenKey : public QWidget {
public:
    explicit ViewScreenKey(QWidget* parent = nullptr);

    // Starts (on) or stops the 0.05 s timer; starting clears the highlight.
    void timerTask(bool on);
    bool timerRunning() const { return m_Timer.isActive(); }
    // Draws the whole keyboard for the current width.
    void drawKeyBoard(QPainter& p);
    // The font of a key's label drawn `rectHeight` pixels high; without a
    // pixel size (pixelSize() below 1) when the size would be below one
    // pixel: no label is drawn then.
    static QFont labelFont(int key, double rectHeight);

    int curMouseKeyNo() const { return m_CurMouseKeyNo; }
    void setCurMouseKeyNo(int key) { m_CurMouseKeyNo = key; }
    // One timer tick (also run by tests).
    void onTimer();

    // Called when the user closes the window (not when it is hidden).
    std::function<void()> onClose;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void drawKey(QPainter& p, int key, double ratio, double radius);
    void drawReturnKey(QPainter& p, const QRectF& r1, const QRectF& r2, double radius);
    void drawLabel(QPainter& p, int key, const QRectF& rect, double fontRectHeight);
    void fillAndStroke(QPainter& p, int key, const QPainterPath& path);

    QTimer m_Timer;
    int m_CurMouseKeyNo = -1;
};

}  // namespace screnvo
