#pragma once
// The magnifier's picture view: black, with the newest picture's texel
// rectangle scaled into its view rectangle with bilinear filtering. The
// capture side computed both; the view only draws what the picture says.
// Main thread.

#include <QWidget>
#include <functional>
#include <memory>

namespace screnvo {

struct MirrorPicture;

class MyOpenGLView final : public QWidget {
public:
    // `picture` answers the picture to draw (null: black); `firstDraw` runs
    // after the first paint (pictures are put only after it).
    MyOpenGLView(std::function<std::shared_ptr<const MirrorPicture>()> picture, std::function<void()> firstDraw,
                 QWidget* parent);

    // Asks for a repaint.
    void updateDisplay() { update(); }
    // The magnification of Mirror_Ratio.
    static double getCurMagRatio();
    bool m_InitEnd = false;
    uint64_t paints() const { return m_Paints; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<std::shared_ptr<const MirrorPicture>()> m_Picture;
    std::function<void()> m_FirstDraw;
    uint64_t m_Paints = 0;
};

}  // namespace screnvo
