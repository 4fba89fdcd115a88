#pragma once
// The control bar (ControlView) as the command thread sees it. Its methods
// are called on the command thread; the bar hands its drawing to the main
// thread itself.

#include <cstdint>

namespace zemplayer {

class IControlView {
public:
    virtual ~IControlView() = default;
    virtual void setM_AllLen(double seconds) = 0;  // length of the open movie
    virtual void SetCurPos(double seconds) = 0;    // position, redrawn
    virtual void setM_CurPos(double seconds) = 0;  // position, stored only
    virtual double GetCurPos() = 0;                // m_CurPos
    virtual void SetText(const char* utf8) = 0;
    virtual void updateBitmap() = 0;
    virtual void SetPlayStat(int playing) = 0;  // 1 shows playing, 0 stopped
    virtual bool InPlay() = 0;
    virtual void Reset() = 0;
    virtual void SetMute(bool mute) = 0;
    virtual void SetVolume(double volume) = 0;
    virtual double GetVolume() = 0;  // m_Volume, 0.0 .. 1.0
    virtual void SetSpeedVal(double speed) = 0;
    // false: the speed buttons are not offered (no speed control).
    virtual void SetDrawSpeed(bool enabled) = 0;
};

}  // namespace zemplayer
