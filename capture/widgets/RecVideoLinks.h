#pragma once
// What the recording monitor needs of the rest of the program, handed to
// it by the program at start-up (tests hand their own): the controller's
// settings variables it keeps in step, picture channel 0 of the delivery
// server, the recording's state and the controller's recording calls. The
// capture folder cannot reach the controller itself (the controller links
// the capture). Every member is called on the main thread except putFrame
// (the recorder thread too).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RecSwitches.h"

namespace screnvo {

// A rectangle in desktop coordinates: origin at the main display's
// bottom-left corner, y upwards, in points.
struct RecVideoRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The running (or last) recording as the title and the menu show it.
struct RecVideoRecInfo {
    bool recording = false;
    int32_t displayno = 0;  // negative: a window
    bool areaset = false;
    bool zemout = false;
    bool onlypreview = false;
    int64_t elapsedMs = 0;
    int64_t fileSize = 0;
    double currentFrameRate = 0;
};

// The recorder's statistics of the running or last recording.
struct RecVideoStats {
    double frameRate = 0;  // the recording's set rate
    uint32_t dropped = 0;
    uint32_t idleWaits = 0;
    uint32_t writtenSlots = 0;
    double worst = 0;
    double best = 0;
    double average = 0;
};

// Where the main display lies among Qt's global coordinates: its top-left
// corner and its height in points, for turning a stored frame (y upwards)
// into a window geometry (y downwards) and back.
struct RecVideoMainDisplay {
    int32_t rootX = 0;
    int32_t rootY = 0;
    int32_t height = 0;
};

struct tagRecVideoLinks {
    // The controller's settings variables: Basic_RecVideoMon,
    // Basic_RecVideoF, Basic_RecVideoX/Y/W/H and Basic_DeliveryVideoMon.
    // Never null (the defaults point at variables of their own).
    uint8_t* recVideoMon = nullptr;
    uint8_t* recVideoF = nullptr;
    int32_t* recVideoX = nullptr;
    int32_t* recVideoY = nullptr;
    int32_t* recVideoW = nullptr;
    int32_t* recVideoH = nullptr;
    int32_t* deliveryVideoMon = nullptr;
    // The copies of Basic_RecVideoMon and Basic_DeliveryVideoMon that the
    // threads off the main thread read (drawBitmap here, the controller's
    // sound threads): the window renews them whenever it changes or reads
    // the two settings. Null: copies of the window's own.
    tagRecSwitches* switches = nullptr;

    // DeliveryServer_PutFrame; NULL pixels clear the channel. Any thread.
    std::function<void(int channel, const uint32_t* pixels, int width, int height)> putFrame;
    std::function<void()> saveConfig;
    std::function<void()> updateMenu;
    // The recording's state now.
    std::function<RecVideoRecInfo()> recInfo;
    // The recorder's statistics; nothing before the first recording.
    std::function<std::optional<RecVideoStats>()> stats;
    // The controller's screenRec_Start / screenRec_End.
    std::function<void()> screenRecStart;
    std::function<void()> screenRecEnd;
    // Sets the controller's flushing state and starts the index rewrite.
    std::function<void()> startFlush;
    // A message box with one OK button.
    std::function<void(const std::string& text)> messageBox;
    // The main display (display table entry 0) and every display of the
    // table, in desktop coordinates.
    std::function<RecVideoMainDisplay()> mainDisplay;
    std::function<std::vector<RecVideoRect>()> displays;
};

// Links that keep the settings in variables of their own, send frames to
// the server glue and know of no recording.
tagRecVideoLinks DefaultRecVideoLinks();

}  // namespace screnvo
