#pragma once
// LevelMeterView: Screnvo's left and right sound level meter (camera window,
// recording dialog). It is the player's recording-dialog meter: initVar
// resets it to no picture and levels 0; setLevel takes levels 0.0 .. 1.0
// and asks for a redraw. Main thread.

#include "LevelView.h"

namespace screnvo {

class LevelMeterView : public LevelView {
public:
    explicit LevelMeterView(QWidget* parent = nullptr) : LevelView(parent) {}
};

}  // namespace screnvo
