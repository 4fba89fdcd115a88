// Picture channels of the delivery server: the newest frame of each of the
// five sources, the pictures the pages fetch and the JSON texts that name
// them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BmpUtil.h"
#include "CHttpServer.h"
#include "DeliveryServer.h"
#include "HttpRequestGuard.h"
#include "ImageEncode.h"
#include "JsonText.h"
#include "ServerGlue.h"
#include "winport.h"

namespace screnvo {

namespace {

constexpr uint32_t kEmptyWidth = 1280;
constexpr uint32_t kEmptyHeight = 720;
constexpr uint32_t kEmptyWaitMs = 500;

uint32_t Now32() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) & 0xFFFFFFFFu); }

// The stored size of one side at a ratio in percent, cut toward zero; at
// least one pixel, so a tiny ratio still leaves a picture to encode.
int ScaledSide(int side, uint32_t ratio)
{
    const double scaled = static_cast<double>(side) * static_cast<double>(ratio) / 100.0;
    return std::max(1, static_cast<int>(std::min(scaled, 16384.0)));
}

// An empty channel: no frame, 1280 x 720, time and tick 0.
void Clear(tagPicChannel& ch)
{
    ch.frame.reset();
    ch.encoded.reset();
    ch.encodedType = -1;
    ch.generation++;
    ch.width = kEmptyWidth;
    ch.height = kEmptyHeight;
    ch.bytes = 0;
    ch.time = 0;
    ch.tick = 0;
}

}  // namespace

void CDeliveryServer::ResetPictures()
{
    std::lock_guard<std::mutex> lock(m_PictureMutex);
    for (tagPicChannel& ch : m_Pictures) Clear(ch);
}

int CDeliveryServer::PutFrame(int channel, const uint32_t* pixels, int width, int height)
{
    if (channel < 0 || channel >= kDeliveryPicChannels) return 0;
    if (pixels != nullptr && (width <= 0 || height <= 0 || width > 16384 || height > 16384)) return 0;
    const tagServerSetting config = GetConfig();
    std::lock_guard<std::mutex> lock(m_PictureMutex);
    if (!m_Running) return 0;
    m_FrameCount[channel]++;
    tagPicChannel& ch = m_Pictures[channel];
    if (pixels == nullptr) {
        if (ch.frame != nullptr) Clear(ch);
        return 1;
    }
    const uint32_t ratio = config.picratio[channel];
    int w = width;
    int h = height;
    if (ratio != 100) {
        w = ScaledSide(width, ratio);
        h = ScaledSide(height, ratio);
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The buffer is reused unless its size differs or a reply still sends
    // the frame it holds.
    if (ch.frame == nullptr || ch.frame.use_count() != 1 || ch.frame->size() != count) {
        ch.frame = std::make_shared<std::vector<uint32_t>>(count);
    }
    if (ratio != 100) {
        CBmpUtil::Raw_Stretch(pixels, width, height, ch.frame->data(), w, h);
    } else {
        std::memcpy(ch.frame->data(), pixels, count * 4);
    }
    ch.encoded.reset();
    ch.encodedType = -1;
    ch.generation++;
    ch.width = static_cast<uint32_t>(w);
    ch.height = static_cast<uint32_t>(h);
    ch.bytes = static_cast<uint32_t>(count * 4);
    ch.time = Now32();
    ch.tick = static_cast<uint32_t>(NowMs());
    if (channel == 4) {
        m_RemoteFrames++;
        {
            std::lock_guard<std::mutex> event(m_RemoteFrameMutex);
            m_RemoteFrameSet = true;
        }
        m_RemoteFrameCv.notify_all();
    }
    return 1;
}

bool CDeliveryServer::WaitRemoteFrame(int ms)
{
    std::unique_lock<std::mutex> lock(m_RemoteFrameMutex);
    const bool set = m_RemoteFrameCv.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                              [this] { return m_RemoteFrameSet; });
    m_RemoteFrameSet = false;
    return set;
}

void CDeliveryServer::ClearRemoteFrame()
{
    {
        std::lock_guard<std::mutex> lock(m_PictureMutex);
        Clear(m_Pictures[4]);
    }
    std::lock_guard<std::mutex> event(m_RemoteFrameMutex);
    m_RemoteFrameSet = false;
}

std::shared_ptr<const std::vector<uint32_t>> CDeliveryServer::GetRemoteFrame(uint32_t* width, uint32_t* height,
                                                                             uint32_t* count)
{
    std::lock_guard<std::mutex> lock(m_PictureMutex);
    const tagPicChannel& ch = m_Pictures[4];
    if (ch.frame == nullptr) return nullptr;
    *width = ch.width.load();
    *height = ch.height.load();
    *count = m_RemoteFrames.load();
    return ch.frame;
}

int64_t CDeliveryServer::ReplyPicture(tagHttpRequest* request, int channel, bool png)
{
    const int type = GetConfig().pictype[channel] == 0 ? 0 : 1;
    std::shared_ptr<const std::vector<uint8_t>> body;
    {
        std::unique_lock<std::mutex> lock(m_PictureMutex);
        tagPicChannel& ch = m_Pictures[channel];
        // Replies for a frame being encoded wait for that encoding.
        m_PictureEncoded.wait(lock, [&] { return !ch.encoding || ch.frame == nullptr; });
        if (ch.frame == nullptr) {
            // The placeholder gives the channel a new name, so the page keeps
            // fetching at the empty pace until a frame comes.
            body = std::make_shared<const std::vector<uint8_t>>(png ? m_NoImagePng : m_NoImageJpg);
            ch.width = kEmptyWidth;
            ch.height = kEmptyHeight;
            ch.time = Now32();
            ch.tick = static_cast<uint32_t>(NowMs());
        } else if (ch.encodedType == type && ch.encoded != nullptr) {
            body = ch.encoded;
        } else {
            // Encoded without the lock: the source goes on storing frames.
            const std::shared_ptr<std::vector<uint32_t>> frame = ch.frame;
            const uint64_t generation = ch.generation;
            const int w = static_cast<int>(ch.width.load());
            const int h = static_cast<int>(ch.height.load());
            ch.encoding = true;
            lock.unlock();
            uint8_t* bytes = nullptr;
            uint32_t length = 0;
            const int ok = type == 0 ? EncodeJpegToMemory(frame->data(), w, h, &bytes, &length, -1.0)
                                     : EncodePngToMemory(frame->data(), w, h, &bytes, &length);
            auto encoded = std::make_shared<std::vector<uint8_t>>();
            if (ok == 1) {
                encoded->assign(bytes, bytes + length);
                delete[] bytes;
            }
            lock.lock();
            ch.encoding = false;
            if (ok == 1 && ch.generation == generation) {
                ch.encoded = encoded;
                ch.encodedType = type;
            }
            body = encoded;
            m_PictureEncoded.notify_all();
        }
    }
    // An empty body (a missing placeholder, a failed encoding) is answered
    // 404 by the core.
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = std::time(nullptr);
    *request->m_ExpiresTime = -1;
    return SetHttpReplyBody(request, body->data(), body->size());
}

int64_t CDeliveryServer::ReplyPictureJson(tagHttpRequest* request, int channel)
{
    const tagServerSetting config = GetConfig();
    const tagPicChannel& ch = m_Pictures[channel];
    // Read without the picture lock: the text may name the frame before
    // or after one arriving now, and the page copes with either.
    const bool held = ch.bytes.load() != 0;
    char path[96];
    std::snprintf(path, sizeof(path), "virtualimg%d.%s?P=%d_%d", channel, config.pictype[channel] == 0 ? "jpg" : "png",
                  static_cast<int>(ch.time.load()), static_cast<int>(ch.tick.load()));
    const uint32_t wait = held ? config.polling[channel] : kEmptyWaitMs;
    CJsonText json;
    if (channel == 0 || channel == 1) {
        const std::string mode = std::string(channel == 0 ? GetScreenRecModeText() : GetCameraModeText()) + "</br>";
        const std::string stat = std::string(channel == 0 ? GetScreenRecStatText() : GetCameraStatText()) + "</br>";
        json.Add("RecMode", mode);
        json.Add("RecStat", stat);
        json.AddInt("imgcx", ch.width.load());
        json.AddInt("imgcy", ch.height.load());
        json.Add("imgpath", path);
        json.AddInt("waitms", wait);
    } else {
        json.AddInt("imgcx", ch.width.load());
        json.AddInt("imgcy", ch.height.load());
        json.AddInt("waitms", wait);
        json.Add("imgpath", path);
    }
    return ReplyJson(request, json.Finish());
}

int64_t CDeliveryServer::RoutePictures(tagHttpRequest* request, const std::string& path)
{
    static const char* const kJson[] = {"/screenrec.json", "/camera.json", "/magnifier.json", "/clipviewer.json"};
    for (int c = 0; c < 4; c++) {
        if (path == kJson[c]) return ReplyPictureJson(request, c);
    }
    // "/virtualimgN.jpg" and "/virtualimgN.png", N = 0..3. Channel 4, the
    // remote-control screen, goes only to the control's holder
    // ("/remotecap.bin" with its id).
    constexpr const char* kPrefix = "/virtualimg";
    const size_t prefix = std::strlen(kPrefix);
    if (path.size() != prefix + 5 || path.compare(0, prefix, kPrefix) != 0) return -1;
    const char digit = path[prefix];
    const std::string ext = path.substr(prefix + 1);
    if (digit < '0' || digit > '3' || (ext != ".jpg" && ext != ".png")) return -1;
    return ReplyPicture(request, digit - '0', ext == ".png");
}

}  // namespace screnvo
