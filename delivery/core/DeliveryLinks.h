#pragma once
// What the delivery server needs of the rest of the program, handed in by
// the controller at launch (and by tests): the server settings and the two
// address lists it appends to, the message box of the address check, the
// resource folder holding WebData, and the recording and camera states the
// status texts describe. The delivery core links nothing of the controller.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zem::input {
class IInputLayer;
}

namespace screnvo {

struct tagServerSetting;

// The remote capture's parameters (g_RemoteCapParam): the capture writes
// the display and the output size at a successful start; the remote
// control's start command writes the rest. The second and third words are
// the frame size DeliveryServer_PutCaptureFrame reads.
struct tagRemoteCapParam {
    uint32_t displayId = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double frameRate = 5;
    uint8_t pixel = 0;           // 1: a HiDPI display at full pixel resolution
    uint32_t soundChannels = 0;  // 2, 1 or 0 = no sound
    uint8_t adpcm = 0;
};

// The main display (entry 0 of the display table) as the remote control
// sees it: size in pixels, root-window origin, HiDPI flag and id.
struct RemoteMainDisplay {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool hidpi = false;
    uint32_t id = 0;
};

// The recording and camera states behind the status texts.
struct DeliveryStatus {
    bool hasController = false;
    int32_t displayNo = 0;  // of the recording mode; negative: a window
    bool areaSet = false;
    bool recording = false;
    bool recVideoMon = false;       // Basic_RecVideoMon
    bool deliveryVideoMon = false;  // Basic_DeliveryVideoMon
    bool hasCamera = false;
    std::string cameraName;
    bool cameraRecording = false;
    bool webCamera = false;       // Basic_WebCamera
    bool deliveryWebCam = false;  // Basic_DeliveryWebCam
};

struct DeliveryLinks {
    tagServerSetting* settings = nullptr;
    // Handling of an address on neither list (0 ask, 1 allow, 2 deny) and
    // the two lists of at most kServerAddrMax entries.
    int32_t* allowDenyMode = nullptr;
    int32_t* allowNum = nullptr;
    uint32_t* allow = nullptr;
    int32_t* denyNum = nullptr;
    uint32_t* deny = nullptr;
    // A modal message box on no parent: 1 for yes, 0 for no.
    std::function<int(const char* text, int buttons)> messageBox;
    // The folder holding "WebData" and "audio.png".
    std::function<std::string()> resourceFolder;
    std::function<DeliveryStatus()> status;
    // Writes the settings (the web player's stored default options) to the
    // settings file; empty: not saved.
    std::function<void()> saveConfig;
    // The command that puts the computer to sleep (Linux/SuspendCommand),
    // run for a ZEM peer's sleep request; empty: "systemctl suspend". Asked
    // on the peer's request thread.
    std::function<std::string()> suspendCommand;
    // Remote control: the capture record, a block for the main thread's
    // queue (run in order, never inline on the caller's stack while it
    // holds a lock), the capture start (true when it runs) and stop (main
    // thread), the main display (any thread) and the input layer (main
    // thread).
    tagRemoteCapParam* remoteCapParam = nullptr;
    std::function<void(std::function<void()>)> postToMain;
    std::function<bool()> remoteCapStart;
    std::function<void()> remoteCapEnd;
    std::function<RemoteMainDisplay()> mainDisplay;
    std::function<zem::input::IInputLayer*()> input;
    // One line of UTF-8 text, white on the opaque background colour
    // (0xAARRGGBB), in the drawing helpers' light font of `size` pixels: a
    // picture just holding it (rows top-down) into pixels, width, height;
    // false when nothing was drawn. Any thread. Empty: the sound-only
    // picture of the web player shows no texts.
    std::function<bool(const std::string& text, int size, uint32_t background, std::vector<uint32_t>& pixels,
                       int& width, int& height)>
        drawText;
    // The millisecond clock of the server's time-outs (the players' poll
    // limit, the remote control's idle stop, stillness wait and second-press
    // window) and of the pictures' tick stamps. Empty: GetTickCount64.
    // Tests hand in a clock they move, so that no time-out is waited out.
    std::function<uint64_t()> tick;
};

// Any thread; callers set it before the first start and clear it ({})
// after the last stop.
void DeliveryServer_SetLinks(const DeliveryLinks& links);
DeliveryLinks DeliveryServer_GetLinks();

}  // namespace screnvo
