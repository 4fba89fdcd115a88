#pragma once
// The web application behind the controller's IWebServer seam. main() makes
// it after the controller and hands it over; it must be taken back
// (SetWebServer(nullptr)) before it goes.

#include "AppDelegate.h"
#include "WebServer.h"

namespace zemplayer {

class PlayerWebServer final : public IWebServer {
public:
    // `library` is the library view's side of the web remote
    // (ThumbnailViewWebLibrary in the program); NULL answers the library
    // routes with 404.
    PlayerWebServer(IAppDelegate* app, IVideoFile* engine, CQue* cmdQue, IWebLibrary* library)
        : m_Web(app, engine, cmdQue, library)
    {
    }
    bool Start(int port, int slotCount) override
    {
        return port >= 0 && port <= 65535 && slotCount > 0 &&
               m_Web.Start(static_cast<uint32_t>(port), static_cast<uint32_t>(slotCount));
    }
    void Stop() override { m_Web.Stop(); }
    // The sound format of web audio: the audio block takes it when it exists.
    void SetAudioParam(const tagWebAudioFormat& format) override
    {
        m_Web.Audio().SetAudioFormat(format.sampleRate, format.channels, format.zeAdpcm);
    }
    CWebServer& Web() { return m_Web; }

private:
    CWebServer m_Web;
};

}  // namespace zemplayer
