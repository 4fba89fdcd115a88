// CNetFrameEncoder: frame records of the ZEM video codecs for network
// streams. The key or delta choice and the payload forms are the media
// library's (ZemFrameCoder.h, ZemPayload.h); what differs here is the
// record around the chunk, the scaling to the output size and the DCT
// chunks, which are coded in eight parts without the pad byte.

#include "NetFrameEncoder.h"

#include <algorithm>
#include <cstring>

#include "AviFile.h"
#include "BmpUtil.h"
#include "winport.h"

using namespace zemriff::codec;

namespace {

// DCT records shorter than this are always stored: the Huffman header
// would outweigh any gain.
constexpr int32_t kMinHuffmanRecord = 256;

// The floor of 1 keeps the count given to the DCT coder's set-up positive even if the system
// reports 0.
int32_t ProcessorCount()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::max<int32_t>(1, static_cast<int32_t>(info.dwNumberOfProcessors));
}

bool IsRgbLayout(int32_t layout) { return layout == 0 || layout == 4; }

// Copied bytewise, so the record may start at any address; the word is stored in the machine's own
// byte order.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

CNetFrameEncoder::CNetFrameEncoder() : m_Dct(std::make_unique<CDctEnc>()) {}

CNetFrameEncoder::~CNetFrameEncoder() { EndEncode(); }

uint32_t CNetFrameEncoder::FourCCOfMode(int32_t mode)
{
    return mode >= 0 && mode <= 7 ? CAviFile::ZEMCodecFourCC(mode) : 0;
}

// The width follows the source's shape: 1920 x 1080 at 480 rows gives 480 x 1920 / 1080 = 853,
// made even as 852 x 480. Neither the height nor a kept source size is rounded.
void CNetFrameEncoder::OutputSize(int32_t srcWidth, int32_t srcHeight, int32_t outHeight, int32_t* width,
                                  int32_t* height)
{
    *width = 0;
    *height = 0;
    if (srcWidth < 1 || srcHeight < 1 || outHeight < 0) return;
    if (outHeight == 0) {
        *width = srcWidth;
        *height = srcHeight;
        return;
    }
    // Exact in integers: trunc(outHeight / srcHeight x srcWidth), then even.
    const int64_t w = static_cast<int64_t>(outHeight) * srcWidth / srcHeight & ~int64_t(1);
    // A very narrow picture can round down to no columns: 1 x 100 at 100 rows gives 1, then 0. The
    // outputs are still 0 x 0 here, which InitEncode refuses.
    if (w < 1 || w > 16384) return;
    *width = static_cast<int32_t>(w);
    *height = outHeight;
}

int32_t CNetFrameEncoder::InitEncode(int32_t srcWidth, int32_t srcHeight, int32_t mode, int32_t quality,
                                     int32_t outHeight, int32_t inputLayout)
{
    // Ending the earlier set-up first means that a refusal below leaves the object not set up,
    // with Encode returning 0.
    EndEncode();
    int32_t w = 0, h = 0;
    OutputSize(srcWidth, srcHeight, outHeight, &w, &h);
    if (mode < 0 || mode > 7 || w < 1 || h < 1 || w > 16384 || h > 16384 || srcWidth > 16384 || srcHeight > 16384)
        return 0;
    if (inputLayout < 0 || inputLayout > 4) return 0;
    // The mode is stored before the layout test because IsDctMode reads m_Mode; a refusal has to
    // put -1 back.
    m_Mode = mode;
    m_InputLayout = inputLayout;
    if (!IsDctMode() && !IsRgbLayout(inputLayout)) {
        m_Mode = -1;
        return 0;
    }
    m_SrcWidth = srcWidth;
    m_SrcHeight = srcHeight;
    m_OutWidth = w;
    m_OutHeight = h;
    const size_t frameBytes = static_cast<size_t>(w) * h * 4;
    // The scaled buffer exists only when the sizes differ. Scaled takes an empty buffer to mean
    // that the source frame is used as it is.
    if (w != srcWidth || h != srcHeight) {
        m_ScaledFrame.assign(frameBytes, 0);
        // Planar YV12 shrinks with a prepared table; it is not made for an
        // enlargement, which goes to the frame scaler.
        if (inputLayout == 1 || inputLayout == 3) CBmpUtil::Raw_SetShrinkDatYV12(srcWidth, srcHeight, w, h, &m_Shrink);
    }
    size_t payloadBytes;
    if (IsDctMode()) {
        if (m_Dct->InitEncode(w, h, ProcessorCount(), static_cast<unsigned>(CDctEnc::DctModeOfCodec(mode)), inputLayout,
                              1u, 0) != 0 ||
            m_Dct->RecordBufferBytes() <= 0) {
            // m_Mode already names a DCT mode here, so EndEncode also ends the coder that failed
            // half-way.
            EndEncode();
            return 0;
        }
        m_Dct->SetUserQuality(quality);
        const auto recBytes = static_cast<size_t>(m_Dct->RecordBufferBytes());
        for (auto& r : m_Record) r.assign(recBytes, 0);
        payloadBytes = PayloadCapacity(recBytes);
        m_Work.a.Get(payloadBytes);
    } else {
        m_ContentBytes = static_cast<uint32_t>(CAviFile::ZEMContentSize(mode, w, h));
        // Two converted frames are kept, the current one and the one before it, which a delta is
        // coded against.
        for (auto& f : m_Frame) f.assign(FrameBufBytes(m_ContentBytes), 0);
        m_Work.Reserve(m_ContentBytes);
        payloadBytes = PayloadCapacity(RunLengthCapacity(m_ContentBytes));
    }
    // The 8 bytes are the key flag and the chunk size that Encode writes in front of the chunk.
    m_RecordCapacity = static_cast<uint32_t>(8 + payloadBytes);
    m_Toggle = 0;
    m_HavePrevious = false;
    return 1;
}

// May be called repeatedly; InitEncode and the destructor both rely on that. The DCT coder is
// ended before m_Mode becomes -1, since IsDctMode would deny the mode afterwards. The vectors are
// swapped with empty ones because clear() would keep their memory.
void CNetFrameEncoder::EndEncode()
{
    if (m_Mode >= 0 && IsDctMode()) m_Dct->EndEncode(1u);
    m_Mode = -1;
    CBmpUtil::Raw_DelShrinkDatYV12(m_Shrink);
    m_Shrink = nullptr;
    for (auto& f : m_Frame) std::vector<uint8_t>().swap(f);
    for (auto& r : m_Record) std::vector<uint8_t>().swap(r);
    std::vector<uint8_t>().swap(m_ScaledFrame);
    m_Work.a = Bytes{};
    m_Work.b = Bytes{};
    m_Work.c = Bytes{};
    m_RecordCapacity = 0;
}

// The scaler follows from the layout and from what InitEncode prepared. The result lies in
// m_ScaledFrame and lasts until the next call.
const void* CNetFrameEncoder::Scaled(const void* frame)
{
    if (m_ScaledFrame.empty()) return frame;
    void* dst = m_ScaledFrame.data();
    if (IsRgbLayout(m_InputLayout))
        CBmpUtil::Raw_Stretch(static_cast<const uint32_t*>(frame), m_SrcWidth, m_SrcHeight, static_cast<uint32_t*>(dst),
                              m_OutWidth, m_OutHeight);
    else if (m_Shrink)
        CBmpUtil::Raw_ShrinkYV12(frame, dst, m_Shrink);
    else if (m_InputLayout == 2)
        CBmpUtil::StretchYV12A(frame, m_SrcWidth, m_SrcHeight, dst, m_OutWidth, m_OutHeight);
    else
        CBmpUtil::StretchYV12(frame, m_SrcWidth, m_SrcHeight, dst, m_OutWidth, m_OutHeight);
    return dst;
}

// The chunk is coded first, at out + 8, because its size and the final key choice are known only
// afterwards. `key` goes in as the demand for a key frame and comes back as the coder's decision.
// A forceKey of 5 is stored as flag 5, while the return value stays 1 or 0.
int32_t CNetFrameEncoder::Encode(const void* frame, int32_t forceKey, uint8_t* out)
{
    if (!frame || !out || m_Mode < 0) return 0;
    const void* picture = Scaled(frame);
    bool key = forceKey != 0 || !m_HavePrevious;
    const uint32_t chunk = IsDctMode() ? EncodeDct(picture, &key, out + 8) : EncodeRaw(picture, &key, out + 8);
    m_HavePrevious = true;
    Put32(out, forceKey ? static_cast<uint32_t>(forceKey) : key ? 1u : 0u);
    Put32(out + 4, chunk);
    return key ? 1 : 0;
}

uint32_t CNetFrameEncoder::EncodeRaw(const void* picture, bool* key, uint8_t* chunk)
{
    // A key frame goes to buffer 0; a delta to the other buffer than the
    // previous frame's.
    const int32_t cur = *key ? 0 : m_Toggle ^ 1;
    // After a key frame in buffer 0 the next delta is converted into buffer 1 and compared with 0,
    // the one after that into 0 and compared with 1. Overwriting the previous frame's buffer would
    // leave the delta nothing to compare with.
    uint8_t* dst = m_Frame[cur].data();
    auto* src = static_cast<uint32_t*>(const_cast<void*>(picture));
    const uint32_t bottomUp = m_InputLayout == 0 ? 0 : 1;
    if (ContentOfCodec(m_Mode) == Content::YV12)
        CBmpUtil::Raw_RGBtoYV12(src, m_OutWidth, m_OutHeight, dst, bottomUp);
    else
        CBmpUtil::Raw_RGBtoRGB24(src, m_OutWidth, m_OutHeight, dst, bottomUp);
    const uint8_t* payload = nullptr;
    const uint32_t size = EncodePayload(m_Work, m_Mode, dst, *key ? nullptr : m_Frame[cur ^ 1].data(), m_ContentBytes,
                                        key, &payload, false);
    // The coder returns a pointer to the finished payload, which still has to be brought into the
    // caller's record.
    std::memcpy(chunk, payload, size);
    m_Toggle = cur;
    return size;
}

uint32_t CNetFrameEncoder::EncodeDct(const void* picture, bool* key, uint8_t* chunk)
{
    // The coder gets both record buffers, for the non-key and the key candidate, and points `rec`
    // at the one it chose.
    uint8_t* rec = nullptr;
    const int32_t len = EncodeDctRecord(*m_Dct, m_Mode, static_cast<unsigned int*>(const_cast<void*>(picture)),
                                        static_cast<int64_t>(m_OutWidth) * m_OutHeight, key, m_Record[0].data(),
                                        m_Record[1].data(), &rec);
    const uint32_t flags = *key ? kKeyBit : 0;
    const auto n = static_cast<uint32_t>(len);
    // Only modes 6 and 7 try Huffman packing, and only from 256 bytes on: a record of 255 bytes is
    // stored as it is.
    if ((m_Mode == 6 || m_Mode == 7) && len >= kMinHuffmanRecord)
        return BuildPayload(m_Work.huff, rec, n, flags, false, chunk, false, 8, false);
    return StoredPayload(rec, n, flags, chunk);
}
