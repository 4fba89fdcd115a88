#pragma once
// The recording monitor's tests: links over variables of the test's own,
// with every call into the rest of the program recorded.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RecVideoLinks.h"

using namespace screnvo;

namespace rvtest {

// A w x h frame of one B, G, R, A colour.
inline std::vector<uint8_t> Frame(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

struct ControllerFake {
    uint8_t mon = 0;
    uint8_t full = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t delivery = 0;
    RecVideoRecInfo info;
    std::optional<RecVideoStats> stats;
    std::vector<std::string> calls;  // saveConfig, updateMenu, start, end, flush
    std::vector<std::string> messages;
    RecVideoMainDisplay main{0, 0, 1080};
    std::vector<RecVideoRect> displays{{0, 0, 1920, 1080}};

    // Channel-0 frames as the glue got them (any thread).
    struct Put {
        int channel;
        bool frame;
        int width;
        int height;
        uint32_t firstPixel;
    };
    std::mutex putLock;
    std::vector<Put> puts;
    std::vector<Put> takePuts()
    {
        std::lock_guard<std::mutex> hold(putLock);
        std::vector<Put> out;
        out.swap(puts);
        return out;
    }

    tagRecVideoLinks links()
    {
        tagRecVideoLinks l;
        l.recVideoMon = &mon;
        l.recVideoF = &full;
        l.recVideoX = &x;
        l.recVideoY = &y;
        l.recVideoW = &w;
        l.recVideoH = &h;
        l.deliveryVideoMon = &delivery;
        l.putFrame = [this](int ch, const uint32_t* px, int width, int height) {
            std::lock_guard<std::mutex> hold(putLock);
            puts.push_back({ch, px != nullptr, width, height, px ? px[0] : 0u});
        };
        l.saveConfig = [this] { calls.push_back("saveConfig"); };
        l.updateMenu = [this] { calls.push_back("updateMenu"); };
        l.recInfo = [this] { return info; };
        l.stats = [this] { return stats; };
        l.screenRecStart = [this] { calls.push_back("start"); };
        l.screenRecEnd = [this] { calls.push_back("end"); };
        l.startFlush = [this] { calls.push_back("flush"); };
        l.messageBox = [this](const std::string& text) { messages.push_back(text); };
        l.mainDisplay = [this] { return main; };
        l.displays = [this] { return displays; };
        return l;
    }
};

}  // namespace rvtest
