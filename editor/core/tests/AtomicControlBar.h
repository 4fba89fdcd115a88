#pragma once
// A control bar for tests that drive the controller from several threads:
// position and marks are atomics, every other call is ignored.

#include <atomic>
#include <cstdint>

#include "EditCommandTargets.h"

using namespace zemcut;

class AtomicControlBar : public IControlBarModel {
public:
    double getSeekPos() override { return curPos; }
    double getCurPos() override { return curPos; }
    double getVolume() override { return 1.0; }
    int32_t getMute() override { return 0; }
    void setMute(int32_t) override {}
    double getMark(int32_t which) override { return marks[which ? 1 : 0]; }
    void setMark(int32_t which, double s) override { marks[which ? 1 : 0] = s; }
    void setAllLen(double) override {}
    double getAllLen() override { return 4.0; }
    void setCurPos(double s) override { curPos = s; }
    void setText(const char*) override {}
    void setPlayStat(int32_t) override {}
    void setBlockMark(int32_t, const double*) override {}
    std::atomic<double> curPos{0.0};
    std::atomic<double> marks[2] = {-1.0, -1.0};
};
