/*
 * Works out window frames, view rectangles, menu states and web audio settings from the values
 * passed in, without touching a widget. The functions keep no state between calls and need no
 * order among themselves. ControlOnFrame and ControlOffFrame share BarPoints, so both change the
 * height by the same amount for the same bar and ratio. MenuBarStaysInWindow also asks the file
 * system, and works before any application object exists.
 */
#include "AppLayout.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "PlayerConfig.h"

namespace zemplayer {

namespace {

// A ratio of zero or less counts as 1, which keeps the division defined. The cast drops the
// fraction: 64 pixels at ratio 1.5 are 42.67 and give 42 points.
int BarPoints(int barPixels, double ratio) { return static_cast<int>(barPixels / (ratio > 0.0 ? ratio : 1.0)); }

}  // namespace

QRect ControlOnFrame(const QRect& frame, int barPixels, double ratio)
{
    const int h = BarPoints(barPixels, ratio);
    return QRect(frame.x(), frame.y(), std::max(frame.width(), kMinSizeWithBar.width()),
                 std::max(frame.height() + h, kMinSizeWithBar.height()));
}

QRect ControlOffFrame(const QRect& frame, int barPixels, double ratio)
{
    const int h = BarPoints(barPixels, ratio);
    return QRect(frame.x(), frame.y(), frame.width(), std::max(frame.height() - h, kMinSizeWithoutBar.height()));
}

tagViewLayout LayoutVideoAndBar(const QSize& content, bool fullScreen, bool controlOn)
{
    tagViewLayout l;
    // The bar's rectangle is worked out even while the bar is hidden; only the margin below
    // decides how much height the video loses.
    l.controlBar = QRect(0, content.height() - kControlBarHeight, content.width(), kControlBarHeight);
    l.controlBarShown = !fullScreen && controlOn;
    const int margin = l.controlBarShown ? kControlBarHeight : 0;
    l.video = QRect(0, 0, content.width(), std::max(content.height() - margin, 0));
    return l;
}

QRect FitWindowFrame(const QRect& stored, const std::vector<QRect>& screens, const QSize& minSize)
{
    if (screens.empty()) return stored;
    const QRect* home = nullptr;
    for (const QRect& s : screens) {
        if (s.intersects(stored)) {
            home = &s;
            break;
        }
    }
    // Overlap and size decide, not containment: a frame that hangs partly off its screen is kept
    // as stored.
    const bool fits = home != nullptr && stored.width() <= home->width() && stored.height() <= home->height() &&
                      stored.width() >= minSize.width() && stored.height() >= minSize.height();
    if (fits) return stored;
    const QRect& area = screens.front();
    const int w = std::clamp(stored.width(), minSize.width(), area.width());
    const int h = std::clamp(stored.height(), minSize.height(), area.height());
    // Keep the stored place when the frame fits there, else centre it.
    QRect placed(stored.x(), stored.y(), w, h);
    if (!area.contains(placed)) placed.moveCenter(area.center());
    return placed.intersected(area);
}

tagWebAudioFormat WebAudioFormatOf(uint8_t webAudio)
{
    tagWebAudioFormat f;
    f.sampleRate = WebAudioSampleRate(webAudio);
    f.channels = (webAudio & 0x40) != 0 ? 1 : 2;
    f.bitsPerSample = 16;
    f.zeAdpcm = (webAudio & 0x80) != 0;
    return f;
}

tagMenuValidation ValidateMenuItem(MenuItem item, const tagMenuState& s)
{
    tagMenuValidation v;
    if (item == MenuItem::OnlineHelp || item == MenuItem::Terminate) return v;
    // This return comes before the switch, so an item greyed out here carries no check mark
    // either, even when its option is on.
    if (!s.mainMenuEnable || s.dialogThread) {
        v.enabled = false;
        return v;
    }
    switch (item) {
    case MenuItem::OpenFile:
    case MenuItem::OpenRecord: v.enabled = !s.webRemoteOn; break;
    case MenuItem::FileClose: v.enabled = s.movieOpen; break;
    case MenuItem::FileInfo:
    case MenuItem::FileSnapShot: v.enabled = s.movieOpen && s.videoShown; break;
    case MenuItem::FileAddToLib: v.enabled = s.movieOpen && !s.webRemoteOn && s.videoShown && !s.libraryFile; break;
    case MenuItem::FileSetupNet: v.enabled = !s.videoShown; break;
    case MenuItem::OptionAudioVolume: v.checked = s.autoVolume; break;
    case MenuItem::OptionVirtualStereo: v.checked = s.virtualStereo; break;
    case MenuItem::OptionWebRemocon: v.checked = s.webRemoteOn; break;
    default: break;
    }
    return v;
}

bool MenuBarStaysInWindow(const char* busAddress, const char* runtimeDir)
{
    if (busAddress != nullptr && busAddress[0] != '\0') return false;
    // The bus library's default address without the variable: the user's
    // bus socket in the runtime folder.
    if (runtimeDir == nullptr || runtimeDir[0] == '\0') return true;
    struct stat st {};
    // A failed stat or anything but a socket keeps the menu bar in the window. stat follows
    // symbolic links, so a link to a socket counts as a socket.
    return ::stat((std::string(runtimeDir) + "/bus").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode);
}

}  // namespace zemplayer
