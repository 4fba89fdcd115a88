/*
 * Runs the delivery web server's life cycle and passes captured frames and sound to it. The links
 * supply the settings, so they must be set before a start, which otherwise returns 0. Start, stop
 * and reconfiguration take turns under the life lock, while producers reach the server through a
 * shared pointer that is null when none is published. A stopped server that still has requests
 * inside is kept aside until a later start or stop finds it idle. The sound-only picture is loaded
 * separately and handed to the ZEM server when that starts.
 */
#include "DeliveryService.h"

#include <climits>
#include <cstring>
#include <string>

#include "AFUtil.h"
#include "BmpUtil.h"
#include "DeliveryServer.h"
#include "DeliveryState.h"
#include "ImageEncode.h"
#include "PlayerServices.h"
#include "ScrenvoZEMServer.h"
#include "SettingsRecords.h"

namespace screnvo {

namespace {

// The length is bounded by the field size, so a path that fills the whole array without a
// terminator is still read within it.
std::string UploadFolderOf(const tagServerSetting& s)
{
    return {s.uploaderpath, strnlen(s.uploaderpath, sizeof s.uploaderpath)};
}

}  // namespace

DeliveryService::DeliveryService() = default;
DeliveryService::~DeliveryService() = default;

void DeliveryService::SetLinks(const DeliveryLinks& links)
{
    std::lock_guard<std::mutex> lock(m_LinksMutex);
    m_Links = links;
}

DeliveryLinks DeliveryService::GetLinks() const
{
    std::lock_guard<std::mutex> lock(m_LinksMutex);
    return m_Links;
}

std::shared_ptr<CDeliveryServer> DeliveryService::Get() const { return m_Server.load(); }

// A null `server` only sweeps the list, as Start does. A server with no busy requests is not kept
// here, so it goes when its last holder lets go of it.
void DeliveryService::Retire(std::shared_ptr<CDeliveryServer> server)
{
    std::erase_if(m_Retired, [](const auto& s) { return s->GetBusyRequests() == 0; });
    if (server != nullptr && server->GetBusyRequests() > 0) m_Retired.push_back(std::move(server));
}

int DeliveryService::Start()
{
    std::lock_guard<std::mutex> life(m_LifeMutex);
    Retire(nullptr);
    const DeliveryLinks links = GetLinks();
    if (links.settings == nullptr) return 0;
    // The web player opens movies through the file layer's registered
    // services, which the ZEM server alone registered before; services a
    // caller registered already (its own probes) stay.
    if (!GetPlayerServices().isSupported) RegisterPlayerEngineServices();
    std::shared_ptr<CDeliveryServer> server;
    std::string webData;
    {
        // The server is published before it starts, and the frame lock is released before the slow
        // part. Frames arriving meanwhile reach a server that is not running yet, which stores
        // nothing. A server already published makes this return 0.
        std::lock_guard<std::mutex> lock(m_FrameMutex);
        if (m_Server.load() != nullptr) return 0;
        server = std::make_shared<CDeliveryServer>(links);
        server->SetConfig(*links.settings);
        m_Server.store(server);
        const std::string resources = links.resourceFolder != nullptr ? links.resourceFolder() : "";
        webData = (resources + "/WebData").substr(0, 1023);
    }
    const tagServerSetting& s = *links.settings;
    if (server->Start(webData.c_str(), s.usewebfolder != 0, s.webfolderpath, s.portno, 65536) == 1) return 1;
    // A failed start leaves no server behind, so the next start can run.
    {
        // Unpublished before it is stopped, so new frames and sound no longer find it.
        std::lock_guard<std::mutex> lock(m_FrameMutex);
        m_Server.store(nullptr);
    }
    server->Stop();
    Retire(std::move(server));
    return 0;
}

void DeliveryService::ApplySetting()
{
    std::lock_guard<std::mutex> life(m_LifeMutex);
    std::lock_guard<std::mutex> lock(m_FrameMutex);
    const std::shared_ptr<CDeliveryServer> server = m_Server.load();
    const DeliveryLinks links = GetLinks();
    // The upload folder is updated even when no server runs. The rest needs a live server, and
    // holding the frame lock keeps frames out while its configuration changes.
    if (links.settings != nullptr) DeliveryState().SetUploadFolder(UploadFolderOf(*links.settings));
    if (server == nullptr || links.settings == nullptr) return;
    server->SetConfig(*links.settings);
    server->ApplyAudioConfig();
    server->UpdatePaths();
}

void DeliveryService::PutFrame(int channel, const uint32_t* pixels, int width, int height)
{
    std::lock_guard<std::mutex> lock(m_FrameMutex);
    const std::shared_ptr<CDeliveryServer> server = m_Server.load();
    if (server != nullptr) server->PutFrame(channel, pixels, width, height);
}

// Gives rows without gaps. Rows that are already tight come back as `base` itself, uncopied;
// otherwise the result points into the shared buffer and lasts until the next packing. With width
// 100 and 448 bytes per row, 400 bytes of each row are copied and 48 skipped. Null for a missing
// base, an empty size or rows shorter than the width.
const uint32_t* DeliveryService::PackCaptureRows(const uint8_t* base, int bytesPerRow, int width, int height)
{
    if (base == nullptr || width <= 0 || height <= 0 || bytesPerRow < width * 4) return nullptr;
    if (bytesPerRow == width * 4) return reinterpret_cast<const uint32_t*>(base);
    if (width != m_PackWidth || height != m_PackHeight) {
        m_PackBuffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        m_PackWidth = width;
        m_PackHeight = height;
    }
    for (int y = 0; y < height; y++) {
        std::memcpy(m_PackBuffer.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                    base + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow), static_cast<size_t>(width) * 4);
    }
    return m_PackBuffer.data();
}

void DeliveryService::PutCaptureFrame(const void* capture, const uint8_t* base, int bytesPerRow)
{
    if (capture == nullptr) return;
    // The capture holds its width and height as two 32-bit values starting at byte 4.
    uint32_t size[2];
    std::memcpy(size, static_cast<const uint8_t*>(capture) + 4, sizeof(size));
    // Keeps `width * 4` within int when the rows are packed: the largest width let through,
    // 536870911, gives 2147483644.
    if (size[0] > INT_MAX / 4 || size[1] > INT_MAX) return;
    const int width = static_cast<int>(size[0]);
    const int height = static_cast<int>(size[1]);
    // Held until PutFrame returns, because `pixels` may point into the packing buffer that the
    // next frame overwrites.
    std::lock_guard<std::mutex> lock(m_PackMutex);
    const uint32_t* pixels = PackCaptureRows(base, bytesPerRow, width, height);
    if (pixels != nullptr) PutFrame(4, pixels, width, height);
}

void DeliveryService::PutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
{
    const int channel = DeliveryServer_SoundChannel(source);
    // A negative channel means the source has no live sound channel, so its sound is dropped.
    if (channel < 0) return;
    const std::shared_ptr<CDeliveryServer> server = m_Server.load();
    if (server != nullptr) server->PutSound(channel, pcm, bytes, rate, channels, bits);
}

void DeliveryService::Stop()
{
    std::lock_guard<std::mutex> life(m_LifeMutex);
    std::shared_ptr<CDeliveryServer> server;
    {
        std::lock_guard<std::mutex> lock(m_FrameMutex);
        // Taking the pointer under the frame lock waits for a frame being put; later frames find
        // no server. The stop itself runs outside that lock, so it does not hold up the frame
        // producers.
        server = m_Server.exchange(nullptr);
    }
    if (server != nullptr) server->Stop();
    Retire(std::move(server));
}

void DeliveryService::LoadAudioImage()
{
    const DeliveryLinks links = GetLinks();
    if (links.resourceFolder == nullptr) return;
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    // A failed decode leaves the previous picture in place. Decoding and scaling work on local
    // buffers, so readers wait only for the swap.
    if (!DecodePngFile(links.resourceFolder() + "/audio.png", &pixels, &width, &height)) return;
    // Whole-number division: 1280x720 gives 320x180, while a side under 4 pixels gives 0 and the
    // quarter picture is left null.
    const int qw = width / 4;
    const int qh = height / 4;
    std::vector<uint32_t> quarter(static_cast<size_t>(qw) * static_cast<size_t>(qh));
    if (qw > 0 && qh > 0) CBmpUtil::Raw_Stretch(pixels.data(), width, height, quarter.data(), qw, qh);
    std::lock_guard<std::mutex> lock(m_AudioImageMutex);
    m_AudioPixels.swap(pixels);
    m_AudioQuarter.swap(quarter);
    // The pointers refer to the member buffers, so copies given out by GetAudioImage hold only
    // until the next successful load.
    m_AudioImage = {m_AudioPixels.data(), width, height, qw > 0 && qh > 0 ? m_AudioQuarter.data() : nullptr, qw, qh};
}

DeliveryAudioImage DeliveryService::GetAudioImage() const
{
    std::lock_guard<std::mutex> lock(m_AudioImageMutex);
    return m_AudioImage;
}

bool DeliveryService::StartZEMServer() const
{
    const DeliveryLinks links = GetLinks();
    if (links.settings == nullptr) return false;
    const tagServerSetting& ss = *links.settings;
    // The stored flag, in case no dialog has set it since the settings were read.
    ServedMovies_SetZEMRotation(ss.disablerotate);
    DeliveryState().SetUploadFolder(UploadFolderOf(ss));
    // The sound-only still shows the picture loaded at launch.
    const DeliveryAudioImage image = GetAudioImage();
    if (image.pixels != nullptr) CAFUtil::SetAudioBitmap(image.pixels, image.width, image.height);
    const std::string name(ss.zemservername, strnlen(ss.zemservername, sizeof ss.zemservername));
    const std::string community(ss.zemservercommunity, strnlen(ss.zemservercommunity, sizeof ss.zemservercommunity));
    const std::string folder(ss.libfolderpath, strnlen(ss.libfolderpath, sizeof ss.libfolderpath));
    const int32_t port = ss.zemserverportno;
    // Checked before the cast to 16 bits, which would otherwise turn 70000 into port 4464.
    if (port < 0 || port > 65535) return false;
    return ZEMServer_Get().Start(name.c_str(), community.c_str(), static_cast<uint16_t>(port), folder.c_str()) != 0;
}

}  // namespace screnvo
