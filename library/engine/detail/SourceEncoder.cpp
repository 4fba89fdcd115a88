#include "SourceEncoder.h"

#include <cstring>
#include <vector>

#include "BmpUtil.h"
#include "NetFrameEncoder.h"
#include "VideoQue.h"
#include "winport.h"

namespace zemplayer {

namespace {
std::atomic<EncodeTickFn> g_EncodeTick{nullptr};

// The encoder's input layouts (the DCT coder's input modes): RGB32 rows
// top-down, and the planes Y, Cb, Cr of the media library's 4:2:0 frames.
constexpr int32_t kInputRGB32 = 0;
constexpr int32_t kInputYV12 = 1;

}  // namespace

void SetEncodeTickForTest(EncodeTickFn fn) { g_EncodeTick.store(fn); }

uint32_t EncodeTickNow()
{
    EncodeTickFn fn = g_EncodeTick.load();
    return fn ? fn() : GetTickCount();
}

CSourceEncoder::CSourceEncoder(void* owner, GiveUpFn giveUp) : m_Owner(owner), m_GiveUp(giveUp) {}

CSourceEncoder::~CSourceEncoder()
{
    Stop();
    // A thread that gave up has left the owner's close but may still be on
    // its way out: joined here.
    m_Thread.Join();
}

bool CSourceEncoder::Start(int32_t width, int32_t height, int32_t mode, int32_t quality, int32_t outHeight,
                           int32_t rateLimit, Input input, CQue* outQue)
{
    Stop();
    if (width <= 0 || height <= 0 || !outQue) return false;
    auto enc = std::make_unique<CNetFrameEncoder>();
    if (!enc->InitEncode(width, height, mode, quality, outHeight, input == Input::RGB32 ? kInputRGB32 : kInputYV12))
        return false;
    m_Encoder = std::move(enc);
    m_Width = width;
    m_Height = height;
    m_RateLimit = rateLimit;
    m_Input = input;
    m_OutQue = outQue;
    m_Paused = false;
    FreeQueuedFrames(&m_InQue);
    m_KeyCounter.store(0);
    if (!StartThread()) {
        m_Encoder->EndEncode();
        m_Encoder.reset();
        return false;
    }
    return true;
}

bool CSourceEncoder::StartThread()
{
    // A thread that gave up on its own is joined before the next starts.
    m_Thread.Join();
    m_Stop.store(0);
    m_Running.store(1);
    if (m_Thread.Start([this](std::stop_token) { ThreadEntry(this); })) return true;
    m_Running.store(0);
    return false;
}

void CSourceEncoder::StopThread()
{
    if (!m_Running.load()) return;
    m_Stop.store(1);
    m_InQue.SetContent(nullptr);
    // The thread's own give-up calls Stop: it is on its way out already,
    // and the join returns at once on it (the next start or the destructor
    // joins it).
    m_Thread.Join();
}

namespace {
// The rows of a plane in reverse order.
void FlipRows(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst)
{
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<size_t>(h - 1 - y) * w, src + static_cast<size_t>(y) * w, static_cast<size_t>(w));
}
}  // namespace

void CopyToSize(const uint32_t* src, int32_t w, int32_t h, uint32_t* dst, int32_t ow, int32_t oh)
{
    if (ow == w && oh == h) {
        std::memcpy(dst, src, static_cast<size_t>(w) * h * 4);
    } else {
        CBmpUtil::Raw_Stretch(src, w, h, dst, ow, oh);
    }
}

void FreeQueuedFrames(CQue* que)
{
    if (!que) return;
    while (que->GetContentNum() > 0) {
        if (void* item = que->GetContent(0)) FreeVideoQue(static_cast<tagVideoQUE*>(item));
    }
}

void CSourceEncoder::Stop()
{
    // The source's play thread may still hand frames to the input queue
    // after the encoding has stopped (a handle closes its encoding before its
    // playback): they go whenever the encoder is stopped again, and at the
    // latest when it is destroyed.
    if (!m_Encoder) {
        FreeQueuedFrames(&m_InQue);
        return;
    }
    StopThread();
    FreeQueuedFrames(&m_InQue);
    m_Encoder->EndEncode();
    m_Encoder.reset();
    m_Paused = false;
}

void CSourceEncoder::Pause()
{
    if (!m_Encoder || !m_Running.load()) return;
    StopThread();
    FreeQueuedFrames(&m_InQue);
    m_Paused = true;
}

void CSourceEncoder::Resume()
{
    if (!m_Encoder || !m_Paused) return;
    m_Paused = false;
    FreeQueuedFrames(&m_InQue);
    StartThread();
}

int32_t CSourceEncoder::OutWidth() const { return m_Encoder ? m_Encoder->GetOutputWidth() : m_Width; }

int32_t CSourceEncoder::OutHeight() const { return m_Encoder ? m_Encoder->GetOutputHeight() : m_Height; }

void* CSourceEncoder::ThreadEntry(void* self)
{
    auto* me = static_cast<CSourceEncoder*>(self);
    me->m_ThreadId.store(std::this_thread::get_id());
    me->ThreadBody();
    me->m_ThreadId.store(std::thread::id());
    me->m_Running.store(0);  // last touch of the object
    return nullptr;
}

bool CSourceEncoder::GiveUp()
{
    while (!m_Stop.load()) {
        if (m_GiveUp(m_Owner)) return true;
        Sleep(1);
    }
    return false;
}

void CSourceEncoder::ThreadBody()
{
    std::vector<uint8_t> record(m_Encoder->RecordCapacity());
    std::vector<uint8_t> turned;  // a top-down 4:2:0 frame turned over
    if (m_Stop.load()) return;
    const uint32_t start = EncodeTickNow();
    uint32_t accepted = 0;
    while (!m_Stop.load()) {
        std::unique_ptr<tagVideoQUE, void (*)(tagVideoQUE*)> frame(
            static_cast<tagVideoQUE*>(m_InQue.GetContent(static_cast<int32_t>(INFINITE))), FreeVideoQue);
        if (!frame) return;
        if (m_RateLimit > 0) {
            const double elapsed = static_cast<uint32_t>(EncodeTickNow() - start);
            if (!(elapsed * 0.001 * m_RateLimit > accepted)) continue;
            ++accepted;
        }
        // A record without pixels (an unreadable frame) is not encoded.
        if (frame->size <= 0) continue;
        const uint32_t counter = m_KeyCounter.load();
        const void* pixels = frame->Pixels();
        if (m_Input == Input::YV12TopDown) {
            const int32_t w = frame->cx, h = frame->cy;
            const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
            if (w != m_Width || h != m_Height || static_cast<size_t>(frame->size) < luma + 2 * chroma) continue;
            turned.resize(luma + 2 * chroma);
            FlipRows(frame->Pixels(), w, h, turned.data());
            FlipRows(frame->Pixels() + luma, w / 2, h / 2, turned.data() + luma);
            FlipRows(frame->Pixels() + luma + chroma, w / 2, h / 2, turned.data() + luma + chroma);
            pixels = turned.data();
        }
        const int32_t key = m_Encoder->Encode(pixels, counter % kEncodeKeyInterval == 0 ? 1 : 0, record.data());
        // A reset (seek, refused packet) during the encoding stands: the
        // next frame is then a key frame.
        uint32_t expected = counter;
        m_KeyCounter.compare_exchange_strong(expected, key == 1 ? 1 : counter + 1);
        uint32_t chunk = 0;
        std::memcpy(&chunk, record.data() + 4, 4);
        if (record.size() < 8 || chunk > record.size() - 8) continue;
        tagVideoQUE* packet = AllocVideoQue(frame->cx, frame->cy, static_cast<size_t>(chunk) + 12);
        if (!packet) continue;
        packet->size = static_cast<int32_t>(chunk + 12);
        packet->time = frame->time;
        const double ms = frame->time * 1000.0;
        const uint32_t timeMs = ms > 0 && ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0;
        std::memcpy(packet->Pixels(), &timeMs, 4);
        std::memcpy(packet->Pixels() + 4, record.data(), static_cast<size_t>(chunk) + 8);
        frame.reset();
        // One packet at a time in the slot's queue: wait for the consumer.
        const uint32_t waitStart = EncodeTickNow();
        while (m_OutQue->GetContentNum() > 0) {
            if (m_Stop.load()) {
                FreeVideoQue(packet);
                return;
            }
            if (static_cast<uint32_t>(EncodeTickNow() - waitStart) >= kEncodeConsumerLimitMs) {
                FreeVideoQue(packet);
                GiveUp();
                return;
            }
            Sleep(1);
        }
        m_OutQue->SetContent(packet);
    }
}

}  // namespace zemplayer
