#pragma once
// The main window's geometry rules, apart from the widgets so that they are
// tested without a display. Rectangles are Qt's: points (device-independent
// pixels), y measured from the top of the screen or the window.

#include <QRect>
#include <QSize>
#include <cstdint>
#include <vector>

namespace zemplayer {

// Height of the control bar inside the window while the video is shown.
constexpr int kControlBarHeight = 64;
// Minimum window size while the control bar is on; 1 x 1 while it is off.
constexpr QSize kMinSizeWithBar{450, 64};
constexpr QSize kMinSizeWithoutBar{1, 1};

// The frame after switching the control bar on outside full screen: the top
// edge stays and the window grows downwards by the bar's height (barPixels
// / ratio points), so the picture keeps its size; then held to the minimum.
QRect ControlOnFrame(const QRect& frame, int barPixels, double ratio);
// The reverse: the window loses the bar's height at the bottom.
QRect ControlOffFrame(const QRect& frame, int barPixels, double ratio);

// Where the views go in a content area of this size.
struct tagViewLayout {
    QRect controlBar;  // (0, height - 64, width, 64)
    bool controlBarShown = false;
    QRect video;  // above the bar, or everything when the bar is hidden
};
tagViewLayout LayoutVideoAndBar(const QSize& content, bool fullScreen, bool controlOn);

// A stored window frame made fit to show: a frame that overlaps no screen,
// is larger than the screen it is on or smaller than `minSize` (a damaged
// or foreign settings file) goes to the primary screen's available area,
// held to the minimum and cut to that area. A frame that fits is kept.
// screens: available areas, the primary one first; none = keep the frame.
QRect FitWindowFrame(const QRect& stored, const std::vector<QRect>& screens, const QSize& minSize);

// The web audio format a settings byte asks for.
struct tagWebAudioFormat {
    int sampleRate = 48000;
    int channels = 2;
    int bitsPerSample = 16;
    bool zeAdpcm = false;
};
tagWebAudioFormat WebAudioFormatOf(uint8_t webAudio);

// The menu items whose enabling follows the player's state.
enum class MenuItem {
    About,
    Terminate,
    OpenFile,
    OpenRecord,
    OpenStream,
    FileClose,
    FileInfo,
    FileSnapShot,
    FileAddToLib,
    FileSetup,
    FileSetupConv,
    FileSetupNet,
    FilePlayAudio,
    OptionVideo,
    OptionEqualizer,
    OptionAudioVolume,
    OptionVirtualStereo,
    OptionWebRemocon,
    OnlineHelp,
};

// What the enabling reads.
struct tagMenuState {
    bool mainMenuEnable = true;  // no long library operation runs
    bool dialogThread = false;   // a dialog thread runs
    bool webRemoteOn = false;
    bool movieOpen = false;
    bool videoShown = true;
    bool libraryFile = false;  // the open movie is a file of the library
    bool autoVolume = false;
    bool virtualStereo = false;
};

struct tagMenuValidation {
    bool enabled = true;
    bool checked = false;
};
tagMenuValidation ValidateMenuItem(MenuItem item, const tagMenuState& s);

// True when the menu bar is to stay in the window because no session bus
// can be reached: busAddress is $DBUS_SESSION_BUS_ADDRESS, runtimeDir
// $XDG_RUNTIME_DIR (either NULL when unset). Looking for a global menu needs
// the bus, and without one the bus library would start a bus of its own
// (dbus-launch) for the look-up, about a second before the first picture;
// there is no global menu to find then anyway, so no menu is lost.
bool MenuBarStaysInWindow(const char* busAddress, const char* runtimeDir);

}  // namespace zemplayer
