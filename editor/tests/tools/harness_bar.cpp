#include "harness_bar.h"

#include <cstdlib>

#include "ControlView.h"

std::string RunBarVerb(ControlView& bar, const std::vector<std::string>& w)
{
    if (w.size() < 3) return {};
    const std::string& what = w[1];
    const double value = std::atof(w.back().c_str());
    if (what == "len" && w.size() == 3) {
        bar.setAllLen(value);
    } else if (what == "pos" && w.size() == 3) {
        bar.setCurPos(value);
    } else if (what == "mark" && w.size() == 4) {
        bar.setMark(std::atoi(w[2].c_str()), value);
    } else if (what == "play" && w.size() == 3) {
        bar.setPlayStat(static_cast<int32_t>(value));
    } else if (what == "mute" && w.size() == 3) {
        bar.setMute(static_cast<int32_t>(value));
    } else if (what == "text") {
        std::string text = w[2];
        for (size_t i = 3; i < w.size(); ++i) text += " " + w[i];
        bar.setText(text.c_str());
    } else {
        return {};
    }
    return "{\"ev\":\"bar\",\"what\":\"" + what + "\",\"curPos\":" + std::to_string(bar.getCurPos()) +
           ",\"len\":" + std::to_string(bar.getAllLen()) + "}";
}
