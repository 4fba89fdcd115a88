#pragma once
// The click-effect overlay: a borderless top-level window in front of every
// other, never focused and transparent for input (its input shape is empty,
// so every click goes to the window below), holding the rings' view.
//
// Transparency on X needs a compositing manager. With one the window is
// ARGB and the rings fade with their alpha; without one (plain X, Xvfb) the
// window's shape is cut to the rings' strokes at every redraw, so only the
// rings show, drawn at full alpha. Main thread.

#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "MouseEffects.h"

namespace screnvo {

// The overlay's only content: draws the rings of CClickRings, one stroked
// ellipse per busy kind, at every redraw (each advances the rings).
class TransparentView final : public QWidget {
public:
    // `translucent`: a compositing manager blends the window.
    explicit TransparentView(bool translucent);
    ~TransparentView() override;

    CClickRings& rings() { return m_Rings; }
    bool translucent() const { return m_Translucent; }
    bool frameTimerActive() const { return m_Timer.isActive(); }
    // Redraws done so far (each one a paint of the view).
    int redraws() const { return m_Redraws; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setFrameSide(int side);
    void needsDisplay();
    // Without a compositor: advances the rings for the coming redraw and
    // cuts the window to their strokes first (painting is clipped to the
    // window's shape).
    void prepareShapedRedraw();

    bool m_Translucent;
    QTimer m_Timer;  // the frame timer, 16 ms
    CClickRings m_Rings;
    int m_Redraws = 0;
    bool m_Advanced = false;  // the coming redraw's advance is done
};

// The overlay window's controller, as the mouse tools hold it.
class TransparentWindow final : public IMouseOverlay {
public:
    // Opens the overlay (kOverlayRingSide square) centred at (x, y), root
    // coordinates, raised above every window.
    TransparentWindow(int32_t x, int32_t y, bool translucent);
    ~TransparentWindow() override;

    CClickRings& rings() override { return m_TransparentView->rings(); }
    void moveCentreTo(int32_t x, int32_t y) override;
    TransparentView* view() const { return m_TransparentView.get(); }

private:
    std::unique_ptr<TransparentView> m_TransparentView;
};

}  // namespace screnvo
