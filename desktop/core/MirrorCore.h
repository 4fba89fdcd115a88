#pragma once
// The magnifier's controller side: opening, placing, minimising and closing
// its window, the saved positions, the capture's start and stop, and what
// happens to each new picture on the main thread (the clipboard copy when
// asked for, the delivery copy while delivery is on) before the window is
// asked to redraw. The window itself is an IMirrorWindow (Tools.h) made by
// the widgets; tests give a fake one.
//
// Main thread, except where a call says otherwise.

#include <cstdint>
#include <functional>
#include <memory>

#include "MirrorCapture.h"
#include "Tools.h"

namespace zem::screen {
class IScreenDisplays;
}

namespace screnvo {

struct MirrorLinks {
    std::function<void()> saveConfig;
    std::function<void()> updateMenu;
    // Runs a function on the main thread later (any thread may call it).
    std::function<void(std::function<void()>)> postToMainThread;
    // A new magnifier window, placed by its own load rule; null when none
    // can be made.
    std::function<std::unique_ptr<IMirrorWindow>()> makeWindow;
    // The clipboard copy of the shown area (B, G, R, A, w x h).
    std::function<void(const uint32_t* pixels, int w, int h)> copyToClipboard;
    // Picture channel 2 of the delivery server; null pixels clear it.
    std::function<void(int channel, const uint32_t* pixels, int w, int h)> putFrame;
    // The display layer the capture reads (default: the program's).
    std::function<zem::screen::IScreenDisplays&()> displays;
};

class CMirrorController {
public:
    explicit CMirrorController(MirrorLinks links);
    ~CMirrorController();

    // Opens the magnifier when it is not open: a new window, Basic_Mirror
    // on, saved, the menu rebuilt, and the capture started from a posted
    // call (after the window has had its first layout).
    void mirrorWindowStart();
    // Stores the window frame (lower-left corner, points) unless the
    // window is in full screen, and saves.
    void setMirrorWindowPos();
    // Moves the window to the next valid saved position (position 0 when
    // none), raises it and saves.
    void mirrorMoveToNext();
    void mirrorWindowMinimum();
    // Closes the magnifier: position stored, window closed, capture
    // stopped, the full-screen mark kept for the next opening, saved, and
    // picture channel 2 cleared.
    void mirrorWindowEnd();

    void startVideoMonitor();
    void endVideoMonitor();
    // Style settings changed (preferences): the window applies them, and
    // with `restart` the capture starts again with the new settings.
    void updateMyStyle(bool restart);
    // The ratio or the view's size changed: the capture follows and the
    // window redraws.
    void updateDisplay();
    // The context menu's delivery switch: toggles Basic_DeliveryMirror;
    // turning it off clears picture channel 2.
    void onMenuDeliverySetup();

    // From the window: its view was drawn for the first time (pictures
    // before that are ignored), and the window was closed from outside
    // (the window manager's close button).
    void viewReady();
    void windowClosedByUser();

    // The newest picture that was put (what the view draws); null before
    // the first. Pictures put since the magnifier was opened.
    std::shared_ptr<const MirrorPicture> picture() const { return m_Picture; }
    uint64_t picturesPut() const { return m_PicturesPut; }

    IMirrorWindow* window() { return m_Window.get(); }
    bool capturing() const { return m_Capture != nullptr; }
    // The magnification of Mirror_Ratio (clamped).
    static double getCurMagRatio();

    // Takes the newest picture of the capture and puts it (clipboard and
    // delivery copies), then asks the window to redraw. Runs from the
    // capture's notice; tests call it directly.
    void putNewPicture();

private:
    void pushViewToCapture();

    MirrorLinks m_Links;
    std::unique_ptr<IMirrorWindow> m_Window;
    std::unique_ptr<CMirrorCapture> m_Capture;
    std::shared_ptr<const MirrorPicture> m_Picture;
    uint64_t m_PicturesPut = 0;
    bool m_ViewReady = false;
    bool m_Ending = false;
    // Notices posted by a capture that has since been replaced find an
    // expired token and do nothing.
    std::shared_ptr<int> m_Token;
};

}  // namespace screnvo
