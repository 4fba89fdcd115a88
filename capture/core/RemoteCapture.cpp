#include "RemoteCapture.h"

#include <cstdio>
#include <string>

#include "ScreenDisplays.h"
#include "ServerGlue.h"

namespace screnvo {

RemoteCapture::RemoteCapture(tagRemoteCapParam& param, RemoteCaptureLinks links)
    : m_Param(param), m_Links(std::move(links))
{
    if (!m_Links.putFrame) m_Links.putFrame = DeliveryServer_PutCaptureFrame;
}

RemoteCapture::~RemoteCapture() { endOld(); }

bool RemoteCapture::MainDisplayParam(int32_t width, int32_t height, bool hidpi, uint32_t displayId,
                                     const tagRemoteCapParam& param, zem::screen::tagStartDisplayRecParam* out)
{
    zem::screen::tagStartDisplayRecParam p;
    p.displayId = displayId;
    p.x = 0;
    p.y = 0;
    p.width = width;
    p.height = height;
    p.streamWidth = width;
    p.streamHeight = height;
    if (hidpi) {
        p.width = width / 2;
        p.height = height / 2;
        p.streamWidth = param.pixel != 0 ? p.width * 2 : p.width;
        p.streamHeight = param.pixel != 0 ? p.height * 2 : p.height;
    }
    if (p.width < 1 || p.height < 1) return false;
    p.frameRate = param.frameRate;
    p.cursor = true;
    *out = p;
    return true;
}

bool RemoteCapture::StartPictures(const zem::screen::tagStartDisplayRecParam& p)
{
    endOld();
    // The record's size is what the frame sink packs the rows to: it holds
    // the stream size before the first frame comes.
    m_Param.width = static_cast<uint32_t>(p.streamWidth);
    m_Param.height = static_cast<uint32_t>(p.streamHeight);
    auto put = m_Links.putFrame;
    // The capture thread reads the record at every frame: it gets a copy of
    // the record as it is now, so the controller and the remote control
    // may write theirs while the capture runs.
    auto record = std::make_shared<const tagRemoteCapParam>(m_Param);
    std::string error;
    zem::screen::IScreenDisplays& displays = m_Links.displays ? *m_Links.displays : zem::screen::Displays();
    // The start returns once a first picture was read, so a capture that
    // cannot run is refused here rather than awaited.
    m_Capture = zem::screen::StartDisplayCapture(
        displays, p,
        [put, record](const uint8_t* px, int32_t stride, int32_t, int32_t, uint32_t tick) {
            put(record.get(), px, stride, tick);
        },
        &error);
    if (!m_Capture) fprintf(stderr, "Screnvo: the remote capture did not start: %s\n", error.c_str());
    return m_Capture != nullptr;
}

bool RemoteCapture::startNew(const zem::screen::tagStartDisplayRecParam& p, bool systemSound)
{
    if (!StartPictures(p)) return false;
    if (m_Param.soundChannels >= 1 && m_Links.startSound) m_Sound = m_Links.startSound(systemSound);
    return true;
}

bool RemoteCapture::startOld(const zem::screen::tagStartDisplayRecParam& p) { return startNew(p, false); }

void RemoteCapture::endNew() { endOld(); }

void RemoteCapture::endOld()
{
    m_Capture.reset();
    if (m_Sound && m_Links.stopSound) m_Links.stopSound();
    m_Sound = false;
}

}  // namespace screnvo
