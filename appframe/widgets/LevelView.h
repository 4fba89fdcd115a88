#pragma once
// LevelView: the recording dialog's level meter (the editor's audio dialogs
// draw theirs the same way), two vertical bars (left
// and right) that fill green from the bottom with the level. Drawn into a
// bitmap at the screen's scale, remade when the size or the scale changes.

#include <QImage>
#include <QWidget>

class LevelView : public QWidget {
public:
    explicit LevelView(QWidget* parent = nullptr);

    void initVar();
    // Levels 0.0 .. 1.0; asks for a redraw.
    void setLevel(double left, double right);
    double levelL() const { return m_LevelL; }
    double levelR() const { return m_LevelR; }

    // The meter of a w x h point view at `scale` device pixels per point:
    // bars at 23 % and 57 % of the width, 30 % wide, black, with the level
    // in green inset by one scaled point.
    static QImage MakeBitmap(int w, int h, double scale, double left, double right);
    // The same drawing into an image of at least trunc(w x scale) by
    // trunc(h x scale) pixels (its own first).
    static void DrawBars(QImage& img, int w, int h, double scale, double left, double right);

protected:
    void paintEvent(QPaintEvent* event) override;

    QImage m_MemCtx;  // the bitmap of the last drawing
    int m_Cx = 0;
    int m_Cy = 0;
    double m_LevelL = 0;
    double m_LevelR = 0;
    double m_HiDPIRatio = 0;
};
