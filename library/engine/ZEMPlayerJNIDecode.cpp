// CZEMPlayerJNI, decoder part: the ZEM frame decoders, the Huffman decode
// threads, the DCT decoder driver and the colour adjustment.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "AviFile.h"
#include "BmpUtil.h"
#include "Que.h"
#include "ThreadJoin.h"
#include "ZEMPlayerJNI.h"
#include "ZemPayload.h"
#include "winport.h"

using namespace zemriff::codec;

namespace {

std::atomic<int32_t> g_TestProcessors{-1};

int32_t ProcessorCount()
{
    const int32_t forced = g_TestProcessors.load();
    if (forced >= 0) return forced;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int32_t>(info.dwNumberOfProcessors);
}

// The split needs 2, 4 or 8 threads; fewer than 2 processors decode on the
// calling thread.
int32_t DecodeThreadsFor(int32_t processors)
{
    return processors >= 8 ? 8 : processors >= 4 ? 4 : processors >= 2 ? 2 : 0;
}

// One part of a frame for a decode thread. src == kStopRequest ends it.
struct tagDecodeRequest {
    HANDLE event;
    uint8_t* dst;
    const uint8_t* src;
    uint32_t startBit;
    uint32_t count;
    int32_t srcBytes;
    int32_t result;
};
const uint8_t* const kStopRequest = reinterpret_cast<const uint8_t*>(3);

// Clamp of a colour step's result: indexed by the value masked to 10 bits,
// so -512..511 map to 0..255 with one lookup (256-511 give 255, 512-1023,
// the negative values, give 0).
struct ClampTable {
    uint8_t v[1024];
    constexpr ClampTable() : v()
    {
        for (int i = 0; i < 1024; ++i) v[i] = static_cast<uint8_t>(i < 256 ? i : i < 512 ? 255 : 0);
    }
    uint8_t operator()(int32_t x) const { return v[x & 1023]; }
};
constexpr ClampTable kClamp;

bool IsDctCodec(int32_t codec) { return codec == 2 || codec == 3 || codec == 6 || codec == 7; }

uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The decode threads as the payload decoder sees them: one request per
// thread, then a wait for every completion event.
class CZEMPlayerJNI::HuffmanThreadSet : public PartDecoder {
public:
    explicit HuffmanThreadSet(CZEMPlayerJNI& owner) : m_Owner(owner) {}
    int32_t PartThreads() const override { return m_Owner.m_DecodeQue[0] ? m_Owner.m_DecodeThreadNum : 0; }
    bool DecodeParts(CHuffman&, const uint8_t* data, int32_t dataBytes, uint8_t* out, const HuffmanPart* parts,
                     int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i) {
            m_Req[i] = {m_Owner.m_DecodeEvent[i],
                        out + parts[i].outOffset,
                        data,
                        parts[i].startBit,
                        parts[i].count,
                        dataBytes,
                        0};
            m_Owner.m_DecodeQue[i]->SetContent(&m_Req[i]);
        }
        bool ok = true;
        for (int32_t i = 0; i < count; ++i) {
            WaitForSingleObject(m_Req[i].event, INFINITE);
            ok = ok && m_Req[i].result == 0;
        }
        return ok;
    }

private:
    CZEMPlayerJNI& m_Owner;
    tagDecodeRequest m_Req[8] = {};
};

CZEMPlayerJNI::CZEMPlayerJNI()
    : m_DecodeThreadNum(DecodeThreadsFor(ProcessorCount())), m_PartThreads(std::make_unique<HuffmanThreadSet>(*this))
{
    for (int32_t i = 0; i < 8; ++i) m_ThreadArg[i] = {this, i};
}

CZEMPlayerJNI::~CZEMPlayerJNI()
{
    StopHuffmanThreads();
    EndDctDecode();
}

void CZEMPlayerJNI::SetDecodeThreadCountForTest(int32_t n) { g_TestProcessors.store(n < 0 ? -1 : n); }

void* CZEMPlayerJNI::HuffmanDecodeThreadFunc(void* arg)
{
    const auto* a = static_cast<tagThreadArg*>(arg);
    CZEMPlayerJNI* owner = a->owner;
    CQue* que = owner->m_DecodeQue[a->threadNo];
    for (;;) {
        auto* req = static_cast<tagDecodeRequest*>(que->GetContent(INFINITE));
        if (!req) continue;
        if (req->src == kStopRequest) {
            // The owner deletes the queue once the event is set.
            SetEvent(req->event);
            return nullptr;
        }
        req->result = owner->m_Huffman.GetDecodeData(req->src, static_cast<int>(req->startBit), req->dst,
                                                     static_cast<int>(req->count), req->srcBytes);
        SetEvent(req->event);
    }
}

void CZEMPlayerJNI::StartHuffmanThreads()
{
    if (m_DecodeThreadNum == 0 || m_DecodeQue[0]) return;
    for (int32_t i = 0; i < m_DecodeThreadNum; ++i) {
        m_DecodeEvent[i] = CreateEvent1(nullptr, 0, 0, nullptr);
        m_DecodeQue[i] = new CQue;
        if (m_DecodeEvent[i])
            m_DecodeThread[i] = CreateJoinableThread(&CZEMPlayerJNI::HuffmanDecodeThreadFunc, &m_ThreadArg[i]);
        if (!m_DecodeThread[i]) {
            // Not running: drop this one and stop the others; frames then
            // decode on the calling thread.
            delete m_DecodeQue[i];
            m_DecodeQue[i] = nullptr;
            CloseHandle(m_DecodeEvent[i]);
            m_DecodeEvent[i] = nullptr;
            StopHuffmanThreads();
            return;
        }
    }
}

void CZEMPlayerJNI::StopHuffmanThreads()
{
    for (int32_t i = 0; i < 8; ++i) {
        if (!m_DecodeQue[i]) continue;
        tagDecodeRequest stop{m_DecodeEvent[i], nullptr, kStopRequest, 0, 0, 0, 0};
        m_DecodeQue[i]->SetContent(&stop);
        WaitForSingleObject(m_DecodeEvent[i], INFINITE);
        // Joined before the queue and event go: the thread may still be
        // returning from its SetEvent.
        JoinThreadLogged(&m_DecodeThread[i], 5000, "Huffman decode");
        delete m_DecodeQue[i];
        m_DecodeQue[i] = nullptr;
        CloseHandle(m_DecodeEvent[i]);
        m_DecodeEvent[i] = nullptr;
    }
}

int32_t CZEMPlayerJNI::DecodeHuffman(const uint8_t* src, int32_t headerSize, uint8_t* dst, uint32_t decodedSize,
                                     uint32_t dataLen, int32_t multiPart, int32_t tableKind, uint32_t srcLen)
{
    if (!src || !dst || headerSize < 0) return -1;
    const uint64_t end = static_cast<uint64_t>(headerSize) + dataLen + (multiPart ? 32 : 0);
    if (end > srcLen) return -1;
    StartHuffmanThreads();
    const uint8_t* data = src + headerSize;
    const int64_t n = DecodeHuffmanBody(data, dataLen, multiPart ? data + dataLen : nullptr, dst, decodedSize,
                                        tableKind, m_Huffman, m_PartThreads.get());
    return n < 0 ? -1 : 0;
}

int64_t CZEMPlayerJNI::DecodeContent(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t capacity,
                                     int32_t tableKind, bool dct)
{
    if (!payload || payloadLen < 8) return -1;
    const uint32_t parts = Get32(payload);
    const uint32_t length = Get32(payload + 4) & kLengthMask;
    const bool huffman = dct ? parts != 0 : (Get32(payload + 4) & kHuffmanBit) != 0;
    if (!huffman) return DecodePayload(payload, payloadLen, dst, capacity, tableKind == 0, m_Huffman, nullptr, dct);
    if (parts != 0 && parts != 1 && parts != 8) return -1;
    if (length < 4 || length > payloadLen - 8) return -1;
    if (DecodeHuffman(payload, 8, dst, capacity, length, parts == 8, tableKind, payloadLen) != 0) return -1;
    return Get32(payload + 8);
}

int32_t CZEMPlayerJNI::DecodeFrame(uint32_t fourcc, int32_t keyFlag, const uint8_t* payload, uint32_t payloadLen,
                                   uint8_t* workBuf, uint32_t workBufLen, uint8_t* outBuf, int32_t width,
                                   int32_t height, int32_t outFlag)
{
    const int32_t codec = CodecOfFourCC(fourcc);
    const Content kind = ContentOfCodec(codec);
    if (kind == Content::None || kind == Content::Dct) return 0;
    if (!workBuf || !outBuf || width < 1 || height < 1) return -1;
    const uint64_t outBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    const int64_t content = CAviFile::ZEMContentSize(codec, width, height);
    if (outBytes > 0x7FFFFFFFu || content <= 0 || static_cast<uint64_t>(content) > workBufLen) return -1;
    const auto contentBytes = static_cast<uint32_t>(content);
    const int32_t tableKind = UsesFreqTable(codec) ? 0 : 1;
    if (keyFlag) {
        const int64_t n = DecodeContent(payload, payloadLen, workBuf, contentBytes, tableKind, false);
        if (n < 0) return -1;
        if (n < content) std::memset(workBuf + n, 0, contentBytes - static_cast<size_t>(n));
        // Codec 5 is "ZEM4" (RGB24), codec 4 "ZEM5" (packed YV12).
        if (codec == 5) UndoKeyDeltas(workBuf, static_cast<size_t>(n), 3);
        if (codec == 4) UndoKeyDeltas(workBuf, static_cast<size_t>(n), 6);
    } else {
        // The run-length words go to the output as scratch, or to a buffer
        // of this object's when they could be longer than the output (tiny
        // frames, RGB24 words that are mostly escapes) or when the YV12
        // conversion leaves the last row of an odd height alone (it would
        // show the words).
        const size_t room = RunLengthCapacity(contentBytes);
        uint8_t* words = outBuf;
        if (room + 4 > outBytes || (kind == Content::YV12 && (height & 1))) {
            if (m_DeltaScratch.size() < room + 4) m_DeltaScratch.resize(room + 4);
            words = m_DeltaScratch.data();
        }
        const int64_t n = DecodeContent(payload, payloadLen, words, static_cast<uint32_t>(room), tableKind, false);
        if (n < 0) return -1;
        // A last word shorter than 4 bytes is read with zeros after it.
        std::memset(words + n, 0, 4);
        if (ApplyRunLength(words, static_cast<uint32_t>((n + 3) / 4), workBuf, contentBytes, RunOp::Add) < 0) return -1;
    }
    if (!outFlag) return 0;
    auto* out32 = reinterpret_cast<uint32_t*>(outBuf);
    switch (kind) {
    case Content::YV12:
        CBmpUtil::Raw_YV12toRGB(workBuf, out32, width, height, 1);
        CBmpUtil::Raw_YV12EdgeToRGB(workBuf, out32, width, height, 1);
        break;
    case Content::RGB24: CBmpUtil::Raw_RGB24toRGB(workBuf, width, height, out32, 1); break;
    default: CBmpUtil::ReverseY_RGB32(out32, reinterpret_cast<uint32_t*>(workBuf), width, height); break;
    }
    return 0;
}

int32_t CZEMPlayerJNI::InitDctDecode(int32_t width, int32_t height)
{
    EndDctDecode();
    auto dct = std::make_unique<CDctEnc>();
    if (dct->InitDecode(width, height, ProcessorCount()) != 0) return -1;
    dct->SetOutputMode(3);
    m_Dct = std::move(dct);
    m_DctWidth = width;
    m_DctHeight = height;
    m_DctNeedKey = false;
    return 0;
}

void CZEMPlayerJNI::EndDctDecode()
{
    if (m_Dct) m_Dct->EndDecode();
    m_Dct.reset();
    m_DctWidth = 0;
    m_DctHeight = 0;
}

int32_t CZEMPlayerJNI::DecodeDctFrame(uint32_t fourcc, int32_t keyFlag, const uint8_t* payload, uint32_t payloadLen,
                                      uint8_t* outBuf, uint32_t outBufLen, int32_t outFlag)
{
    if (!IsDctCodec(CodecOfFourCC(fourcc))) return 0;
    if (!m_Dct || !outBuf || !payload || payloadLen < 8) return -1;
    if (static_cast<uint64_t>(m_DctWidth) * static_cast<uint64_t>(m_DctHeight) * 4 > outBufLen) return -1;
    // A frame that fails before the decoder sees it leaves the decoder's
    // reference behind as well: deltas wait for the next key frame.
    if (!keyFlag && m_DctNeedKey) return -1;
    m_DctNeedKey = true;
    uint8_t* record = outBuf;
    int64_t n;
    if (Get32(payload) == 0) {
        // Stored: the decoder reads the record where it lies.
        n = Get32(payload + 4) & kLengthMask;
        if (n > payloadLen - 8) return -1;
        record = const_cast<uint8_t*>(payload + 8);
    } else {
        n = DecodeContent(payload, payloadLen, outBuf, outBufLen, 1, true);
        if (n < 0) return -1;
    }
    // Without a picture the decoder skips the colour conversion: a seek
    // replays up to a key interval of frames before the one it shows.
    const int rc = m_Dct->DecodeFrame(record, static_cast<int>(n),
                                      outFlag ? reinterpret_cast<unsigned int*>(outBuf) : nullptr, keyFlag ? 1u : 0u,
                                      0u);
    m_DctNeedKey = rc < 0;
    return rc < 0 ? -1 : 0;
}

void CZEMPlayerJNI::AdjustColor(uint32_t* pixels, int32_t width, int32_t height, int32_t bOn, int32_t b, int32_t cOn,
                                int32_t c, int32_t sOn, int32_t s, int32_t tOn, int32_t t)
{
    if (!pixels || width < 1 || height < 1) return;
    const int32_t bright = b * 255 / 200;
    const int32_t contrast = c * 256 / 100;
    const int32_t sat = 256 + s * 256 / 100;
    const auto warm = static_cast<int32_t>((1 + t * 0.2 / 100) * 65536);
    const auto cool = static_cast<int32_t>((1 - 2 * t * 0.2 / 100) * 65536);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* p = reinterpret_cast<uint8_t*>(pixels);
    for (size_t i = 0; i < count; ++i, p += 4) {
        int32_t v[3] = {p[0], p[1], p[2]};
        if (bOn)
            for (int32_t& x : v) x = kClamp(x + bright);
        // Products are shifted, not divided: the last step rounds down.
        if (cOn)
            for (int32_t& x : v) x = kClamp(x + (((x - 128) * contrast) >> 8));
        if (sOn) {
            const int32_t gray = ((v[0] + v[1] + v[2]) * 21846) >> 16;
            for (int32_t& x : v) x = kClamp(gray + (((x - gray) * sat) >> 8));
        }
        if (tOn) {
            v[2] = kClamp((v[2] * warm) >> 16);
            v[0] = kClamp((v[0] * cool) >> 16);
        }
        p[0] = static_cast<uint8_t>(v[0]);
        p[1] = static_cast<uint8_t>(v[1]);
        p[2] = static_cast<uint8_t>(v[2]);
    }
}
