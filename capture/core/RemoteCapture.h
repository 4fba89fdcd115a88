#pragma once
// The remote control's capture of the main display: every picture goes to
// the delivery server as picture channel 4 (on the capture thread), and,
// when the remote control asks for sound, the computer's sound or the
// default input device goes to sound source 4.
//
// Main thread; the capture thread reads only its own copy of the capture
// record, taken at the start. The frame sink and the sound starter are links, so tests run
// it on the synthetic displays backend without a sound server.

#include <cstdint>
#include <functional>
#include <memory>

#include "DeliveryLinks.h"
#include "ScreenCapture.h"

namespace zem::screen {
class IScreenDisplays;
}

namespace screnvo {

struct RemoteCaptureLinks {
    zem::screen::IScreenDisplays* displays = nullptr;  // null: the process's backend
    // Frames: the capture record as it was at the capture's start (a copy
    // the capture thread owns), the pixels, bytes per row and the tick
    // (DeliveryServer_PutCaptureFrame unless set).
    std::function<void(const void* capture, const uint8_t* base, int bytesPerRow, uint32_t tick)> putFrame;
    // Sound: the computer's own sound (no device name) or the default input
    // device; true when it runs. And its stop.
    std::function<bool(bool systemSound)> startSound;
    std::function<void()> stopSound;
};

class RemoteCapture {
public:
    RemoteCapture(tagRemoteCapParam& param, RemoteCaptureLinks links);
    ~RemoteCapture();
    RemoteCapture(const RemoteCapture&) = delete;
    RemoteCapture& operator=(const RemoteCapture&) = delete;

    // The start parameters of the main display (x = y = 0, its size, HiDPI
    // halved; the stream twice that with the pixel flag); false for a
    // display below one pixel.
    static bool MainDisplayParam(int32_t width, int32_t height, bool hidpi, uint32_t displayId,
                                 const tagRemoteCapParam& param, zem::screen::tagStartDisplayRecParam* out);
    // With the system's sound (when `systemSound` and sound is asked for)
    // or the default input device.
    bool startNew(const zem::screen::tagStartDisplayRecParam& p, bool systemSound);
    // The default input device whenever sound is asked for.
    bool startOld(const zem::screen::tagStartDisplayRecParam& p);
    // The capture stopped (its thread waited for) and the sound with it.
    void endNew();
    void endOld();
    bool running() const { return m_Capture != nullptr; }

private:
    bool StartPictures(const zem::screen::tagStartDisplayRecParam& p);

    tagRemoteCapParam& m_Param;
    RemoteCaptureLinks m_Links;
    std::unique_ptr<zem::screen::IDisplayCapture> m_Capture;
    bool m_Sound = false;
};

}  // namespace screnvo
