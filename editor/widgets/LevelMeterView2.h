#pragma once
// LevelMeterView2: the stereo level meter of the editor's audio dialogs,
// the recorder's LevelView with its state and drawing. It stays blank until
// the editor has finished starting up, and keeps its bitmap until the
// view's size or the window's scale changes.

#include "LevelView.h"

namespace zemcut {

class LevelMeterView2 : public LevelView {
public:
    explicit LevelMeterView2(QWidget* parent = nullptr) : LevelView(parent) {}

    // Paints both bars into the bitmap.
    void makeBitmap();

    const QImage& memCtx() const { return m_MemCtx; }
    // Bitmaps made so far (a new one only for a new size or scale).
    int contextsMade() const { return m_ContextsMade; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_ContextsMade = 0;
};

}  // namespace zemcut
