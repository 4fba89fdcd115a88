#pragma once
// The attached displays as the desktop program needs them: the outputs with
// their modes and geometry, switching an output's mode, switching an output
// off and on, the pointer position and a change notification.
//
// Backends: RandR 1.5 over XCB (screen_xcb.cpp) and a synthetic one whose
// displays a test describes (screen_synthetic.cpp), chosen at run time by
// SCRENVO_SCREEN (see OpenScreenDisplays). Every call is made on the main
// thread; the change callback is delivered there too (see SetChangeCallback).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::screen {

namespace detail {
class IScreenGrabber;
}
class IRectCapture;

constexpr int kMaxOutputs = 16;  // outputs taken, in the server's order
constexpr int kMaxModes = 1024;  // modes kept per output
constexpr size_t kEdidBytes = 256;

// Flag bits of ScreenMode::flags.
constexpr uint32_t kModeUsable = 1;
constexpr uint32_t kModeInterlaced = 64;

struct ScreenMode {
    uint32_t id = 0;  // the server's mode id (RandR mode XID)
    uint32_t flags = kModeUsable;
    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    uint16_t refresh = 0;    // Hz, rounded as xrandr prints it; 0 when unknown
    uint32_t depthCode = 4;  // 4: 24-bit colour, 8: 30-bit, else bits
    float density = 1.0f;    // backing scale; above 1.5 a HiDPI mode
};

struct ScreenOutput {
    uint32_t id = 0;  // display id (the RandR output id)
    std::string name;
    bool connected = false;
    bool active = false;  // connected and showing a picture (has a CRTC)
    bool primary = false;
    // Root-window rectangle in points (top-left origin, y downwards). On X
    // points are pixels; pixelWidth/Height differ only on synthetic HiDPI
    // displays.
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    std::vector<uint8_t> edid;      // the EDID property as read, at most 256 bytes
    std::vector<ScreenMode> modes;  // server's list order, at most kMaxModes
    int currentMode = -1;           // index into modes, -1 without a mode
};

class IScreenDisplays {
public:
    virtual ~IScreenDisplays() = default;
    // Connected outputs (active or not) in the server's order, at most
    // kMaxOutputs. Empty when no display server can be reached.
    virtual std::vector<ScreenOutput> ListOutputs() = 0;
    // Switches an active output to mode number modeNo (index into its mode
    // list; a negative number is taken as 0). 0 on success, -1 otherwise.
    virtual int SetMode(uint32_t outputId, int modeNo) = 0;
    // Switches an output off or on. Nothing is sent when the output is
    // already in that state. Switching off the last active output is
    // refused (-1). Switching on restores what this layer switched off;
    // an output it never switched off gets its first mode right of the
    // rightmost active output. 0 on success or when nothing was needed.
    virtual int SetEnabled(uint32_t outputId, bool on) = 0;
    // Outputs this layer switched off during this run and that are still off.
    virtual std::vector<uint32_t> SwitchedOffByUs() = 0;
    // Pointer in root coordinates (pixels, y downwards); false when unknown.
    virtual bool PointerPosition(int32_t& x, int32_t& y) = 0;
    // onChange runs after the screen layout changed (our own requests
    // included), handed to `post`, which runs it on the main thread. The
    // XCB backend watches RandR events on a thread of its own and gathers
    // those within 100 ms into one post. The synthetic backend posts each
    // change at once; without `post` it calls onChange directly, and only
    // for changes from outside (SyntheticExternalEnable). Null stops.
    virtual void SetChangeCallback(std::function<void()> onChange, std::function<void(std::function<void()>)> post) = 0;
    // A reader of a root-window rectangle in pixels for a capture thread
    // (see ScreenCapture.h); null with a reason when the backend cannot read
    // it. Any thread; the reader may be used on another thread.
    virtual std::unique_ptr<detail::IScreenGrabber> OpenGrabber(int32_t x, int32_t y, int32_t width, int32_t height,
                                                                bool cursor, std::string* error);
    // The user's own modes (screen_custom_modes.cpp): a mode of
    // CustomModeName(width, height) with CVT reduced-blanking timings at
    // 60 Hz, made once and added to the output. 0 when the output offers it
    // afterwards, -1 when the server or driver refuses it.
    virtual int AddCustomMode(uint32_t outputId, uint32_t width, uint32_t height);
    // Takes that mode off the output (switching the output to another mode
    // first when it shows it) and destroys it when no output keeps it.
    // Modes of other names are never touched. 0 when the output no longer
    // offers it, -1 otherwise.
    virtual int RemoveCustomMode(uint32_t outputId, uint32_t width, uint32_t height);
    // The largest screen the server can make (RandR's screen size range);
    // false when unknown.
    virtual bool ScreenSizeMax(uint32_t& width, uint32_t& height);
    // Whether OpenExcludingGrabber works here (X with Composite and Render).
    virtual bool CanExcludeOwnWindows() { return false; }
    // Like OpenGrabber, but the picture leaves this program's own top-level
    // windows out (what they cover shows instead); no pointer is drawn.
    // Null with a reason where the backend cannot.
    virtual std::unique_ptr<detail::IScreenGrabber> OpenExcludingGrabber(int32_t x, int32_t y, int32_t width,
                                                                         int32_t height, std::string* error);
    // A one-shot reader of root rectangles (see OpenRectCapture in
    // ScreenCapture.h); null with a reason when the backend cannot read.
    virtual std::unique_ptr<IRectCapture> OpenRectCapture(bool cursor, std::string* error);
};

// The name of a custom mode: "WxH_screnvo".
std::string CustomModeName(uint32_t width, uint32_t height);

// Timings of a custom mode, as a RandR mode carries them.
struct CustomModeTiming {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t dotClock = 0;  // Hz
    uint16_t hsyncStart = 0, hsyncEnd = 0, htotal = 0;
    uint16_t vsyncStart = 0, vsyncEnd = 0, vtotal = 0;
    bool hsyncPositive = false;
    bool vsyncPositive = false;
};
// CVT reduced blanking at 60 Hz. The CVT width is a multiple of 8; another
// width keeps those timings with the asked width shown. false for a size
// outside 1..32767.
bool MakeCustomModeTiming(uint32_t width, uint32_t height, CustomModeTiming& out);

// The backend SCRENVO_SCREEN names: "synthetic:FILE" reads FILE (see
// CreateSyntheticDisplays); otherwise the X display of DISPLAY. Never null:
// with no display server the outputs list is empty.
std::unique_ptr<IScreenDisplays> OpenScreenDisplays();

// Synthetic displays described by text, one item per line ('#' comments):
//   output ID NAME [key=value ...]   keys: connected active primary (0/1),
//                                    x y w h (points), pw ph (pixels),
//                                    cur (mode index), edid (hex bytes)
//   mode W H [key=value ...]         adds a mode to the last output; keys:
//                                    hz, i (interlaced 0/1), depth, density,
//                                    flags (whole word; overrides i)
//   modes N W H                      adds N modes W x H, W+1 x H, ...
//   pointer X Y                      root position of the pointer
//   screen-max W H                   largest screen (default 8192 8192)
// An output with newmodes=0 refuses custom modes, as Xvfb does.
// NAME "-" means an empty name. Null with a message on a malformed line.
std::unique_ptr<IScreenDisplays> CreateSyntheticDisplays(const std::string& text, std::string* error);

// Synthetic backends only: moves the pointer, or switches an output on or
// off as another program would (no memory of it; calls the change
// callback). false for other backends or an unknown output.
bool SyntheticSetPointer(IScreenDisplays& displays, int32_t x, int32_t y);
bool SyntheticExternalEnable(IScreenDisplays& displays, uint32_t outputId, bool on);

// The process-wide displays the desktop program uses, opened on first use
// by OpenScreenDisplays. Replace installs another (tests); null reopens.
IScreenDisplays& Displays();
void ReplaceDisplays(std::unique_ptr<IScreenDisplays> displays);

// Helpers shared by the backends.
// The EDID fields: vendor bytes 8-9 big-endian, model 10-11 and serial
// 12-15 little-endian; 0 for bytes the property lacks.
uint32_t EdidVendor(const std::vector<uint8_t>& edid);
uint32_t EdidModel(const std::vector<uint8_t>& edid);
uint32_t EdidSerial(const std::vector<uint8_t>& edid);
// The monitor-name descriptor (tag 0xFC) as UTF-8 (at most 13 characters,
// ended at a line feed; bytes above 0x7E become '?'); empty when absent.
std::string EdidMonitorName(const std::vector<uint8_t>& edid);
// Refresh as xrandr prints it: round(clock / (htotal x vtotal)), doubled
// for interlaced, halved for double-scan; 0 when a total is 0.
uint16_t RefreshRate(uint64_t dotClock, uint32_t htotal, uint32_t vtotal, bool interlaced, bool doubleScan);

}  // namespace zem::screen
