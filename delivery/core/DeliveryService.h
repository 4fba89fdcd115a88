#pragma once
// Screnvo's delivery service: the running delivery web server with what it
// is given and what it is fed (its links, the remote capture's packing
// buffer, the sound-only picture) and the servers stopped with a request
// still inside them. The controller owns one and binds it (ServerGlue.h)
// for the capture sources, the tool windows and the server's own threads,
// which reach it through ServerGlue's flat functions.
//
// Locks, taken in this order: m_LifeMutex (creating, configuring and
// deleting the server), then m_FrameMutex (a change of the running server
// against a frame put to it), then the server pointer's own lock for the
// moment of a copy. m_LinksMutex, m_PackMutex and m_AudioImageMutex are
// taken alone or innermost. The sound path takes only the server pointer's
// lock, so a slow start or stop never holds back the capture threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "DeliveryLinks.h"
#include "ServerGlue.h"

namespace screnvo {

class CDeliveryServer;

class DeliveryService {
public:
    DeliveryService();
    ~DeliveryService();
    DeliveryService(const DeliveryService&) = delete;
    DeliveryService& operator=(const DeliveryService&) = delete;

    // As the flat functions of the same names in ServerGlue.h and
    // DeliveryLinks.h; any thread unless these say otherwise.
    void SetLinks(const DeliveryLinks& links);
    DeliveryLinks GetLinks() const;
    std::shared_ptr<CDeliveryServer> Get() const;
    int Start();
    void ApplySetting();
    void PutFrame(int channel, const uint32_t* pixels, int width, int height);
    void PutCaptureFrame(const void* capture, const uint8_t* base, int bytesPerRow);
    const uint32_t* PackCaptureRows(const uint8_t* base, int bytesPerRow, int width, int height);
    void PutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits);
    void Stop();
    void LoadAudioImage();
    DeliveryAudioImage GetAudioImage() const;
    // Starts the ZEM server with the settings of the links and the
    // sound-only picture loaded here.
    bool StartZEMServer() const;

private:
    // Drops the retired servers whose requests ended and keeps `server`
    // when a request is still inside it. Under m_LifeMutex.
    void Retire(std::shared_ptr<CDeliveryServer> server);

    mutable std::mutex m_LinksMutex;  // m_Links
    DeliveryLinks m_Links;

    std::mutex m_LifeMutex;
    std::mutex m_FrameMutex;
    // The running server. The sound path takes none of the locks above,
    // only this pointer's own for the moment of a copy: a caller that copied
    // it before a Stop finishes on a live object.
    class ServerPointer {
    public:
        std::shared_ptr<CDeliveryServer> load() const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Server;
        }
        void store(std::shared_ptr<CDeliveryServer> server) { exchange(std::move(server)); }
        std::shared_ptr<CDeliveryServer> exchange(std::shared_ptr<CDeliveryServer> server)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Server.swap(server);
            return server;
        }

    private:
        mutable std::mutex m_Mutex;  // m_Server
        std::shared_ptr<CDeliveryServer> m_Server;
    };
    ServerPointer m_Server;
    // Stopped servers with a request still inside them (a question waiting
    // for the user), kept until it ends. Under m_LifeMutex.
    std::vector<std::shared_ptr<CDeliveryServer>> m_Retired;

    // The remote capture's packing buffer (one producer). PutCaptureFrame
    // holds m_PackMutex around it; a direct caller of PackCaptureRows is the
    // only one.
    std::mutex m_PackMutex;
    std::vector<uint32_t> m_PackBuffer;
    int m_PackWidth = 0;
    int m_PackHeight = 0;

    mutable std::mutex m_AudioImageMutex;  // the audio picture and its quarter below
    std::vector<uint32_t> m_AudioPixels;
    std::vector<uint32_t> m_AudioQuarter;
    DeliveryAudioImage m_AudioImage;
};

}  // namespace screnvo
