#include "AudioConv.h"

#include <cstring>

#include "AvfClipReader.h"
#include "EditList.h"
#include "EditorState.h"
#include "RingBuf.h"

namespace zemcut {

namespace {

// The ZEM reader delivers sound only: no pictures are decoded.
constexpr int32_t kNoVideoOutput = 255;
constexpr int32_t kPcmTag = 1;

}  // namespace

tagAudioDelay AudioDelayOf(const tagEditorConfig& settings)
{
    return {settings.m_AudioDelayUse, settings.m_AudioDelaySec};
}

CAudioConv::CAudioConv()
    : m_WaveFormatEx{}, m_AvfObj(nullptr), m_OpenType(kTypeNone), m_InPlay(0), m_RealtimeMode(0),
      m_RingBuf(nullptr), m_Path{}, m_AllSec(0.0)
{
}

CAudioConv::~CAudioConv() = default;

int32_t CAudioConv::Open(const char* path, CRingBuf* ring)
{
    Close();
    m_WaveFormatEx = WAVEFORMATEX{};
    m_RingBuf = ring;
    m_AllSec = 0.0;
    m_Path[0] = '\0';
    // A path that does not fit is refused, never cut to another file's name.
    if (!path || std::strlen(path) >= sizeof(m_Path)) return 0;
    // Neither reader is given what is no file: a FIFO would hold the open.
    if (!IsRegularFile(path)) return 0;
    std::strcpy(m_Path, path);

    m_AvfObj = AVF_ReadOpen(m_Path, -1.0, -1.0, EditorState().m_ForceRotation.load());
    if (m_AvfObj) {
        uint32_t rate = 0, channels = 0, bits = 0;
        if (AVF_GetAudioParam(m_AvfObj, &rate, &channels, &bits) == 0) {
            m_OpenType = kTypeAvf;
            m_WaveFormatEx.wFormatTag = kPcmTag;
            m_WaveFormatEx.nSamplesPerSec = rate;
            m_WaveFormatEx.nChannels = static_cast<uint16_t>(channels);
            m_WaveFormatEx.wBitsPerSample = 16;
            m_WaveFormatEx.nBlockAlign = static_cast<uint16_t>(channels * 16 / 8);
            m_AllSec = AVF_GetAllSec(m_AvfObj);
            return 1;
        }
        AVF_ReadClose(m_AvfObj);
        m_AvfObj = nullptr;
    }

    const int32_t r = m_ZEMObj.ReadOpen(m_Path, 0, 0, kNoVideoOutput, -1.0, -1.0, EditorState().m_ForceRotation.load());
    if (r == CAviFile::kOpenOk && m_ZEMObj.m_WaveFormatEx && m_ZEMObj.GetAudioStreamNo() >= 0) {
        m_OpenType = kTypeZEM;
        m_AllSec = m_ZEMObj.GetClipAllSec();
        // The reader holds at least 40 bytes; for ZE-ADPCM it has already
        // announced the 16-bit PCM it delivers.
        std::memcpy(&m_WaveFormatEx, m_ZEMObj.m_WaveFormatEx, sizeof(m_WaveFormatEx));
        return 1;
    }
    // Some refusals leave what was built open.
    m_ZEMObj.Close();
    m_OpenType = kTypeNone;
    m_WaveFormatEx = WAVEFORMATEX{};
    m_AllSec = 0.0;
    return 0;
}

void CAudioConv::StartReader(int32_t rate, int32_t channels, int32_t bits, double ratio)
{
    int32_t started = 0;
    if (m_OpenType == kTypeZEM) {
        // Without a delay of its own the reader takes the settings as last
        // published: it may start on a preview or mixing thread while a
        // dialog writes the settings.
        const tagAudioDelay delay = m_AudioDelay ? *m_AudioDelay : AudioDelayOf(*EditorState().m_PublishedConfig.Get());
        started = m_ZEMObj.StartPlay(nullptr, m_RingBuf, m_RealtimeMode ? 1 : 0, 0, rate, channels, bits, delay.use,
                                     delay.sec);
    } else if (m_OpenType == kTypeAvf) {
        started = AVF_StartDecode(m_AvfObj, nullptr, m_RingBuf, m_RealtimeMode ? 1 : 0, 0, rate, channels, bits, ratio);
    }
    // A reader that did not start is not reported as decoding.
    m_InPlay = started ? 1 : 0;
}

void CAudioConv::StartDecode(int32_t decodeOnly, int32_t rate, int32_t channels, int32_t bits, double ratio)
{
    if (m_InPlay || m_OpenType == kTypeNone) return;
    m_RealtimeMode = decodeOnly ? 0 : 1;
    StartReader(rate, channels, bits, ratio);
}

void CAudioConv::StopDecode()
{
    if (!m_InPlay) return;
    if (m_OpenType == kTypeZEM) {
        m_ZEMObj.StopPlay();
    } else if (m_OpenType == kTypeAvf) {
        AVF_StopPlay(m_AvfObj);
    }
    m_InPlay = 0;
}

void CAudioConv::Seek(double seconds)
{
    if (m_OpenType == kTypeNone) return;
    const bool wasDecoding = m_InPlay != 0;
    StopDecode();
    if (m_OpenType == kTypeZEM) {
        m_ZEMObj.SeekTo(seconds);
    } else {
        AVF_ReadSeek(m_AvfObj, seconds);
    }
    // The clip reader keeps the read-ahead ratio it was started with.
    if (wasDecoding) StartReader(-1, -1, -1, -1.0);
}

double CAudioConv::GetCurSec()
{
    if (m_OpenType == kTypeZEM) return m_ZEMObj.GetCurSec();
    if (m_OpenType == kTypeAvf) return AVF_GetCurSec(m_AvfObj);
    return 0.0;
}

bool CAudioConv::IsDecodeEnd()
{
    if (!m_InPlay) return true;
    if (m_OpenType == kTypeZEM) return m_ZEMObj.IsDecodeEndOfFile() != 0;
    // The clip reader puts its sound position at the window's end once the
    // track has ended; before that it holds the start of a block read.
    if (m_OpenType == kTypeAvf) return AVF_GetCurAudioSec(m_AvfObj) >= AVF_GetAllSec(m_AvfObj);
    return true;
}

void CAudioConv::GetWaveFormat(WAVEFORMATEX* out) const
{
    if (out) *out = m_WaveFormatEx;
}

void CAudioConv::Close()
{
    StopDecode();
    if (m_OpenType == kTypeZEM) {
        m_ZEMObj.Close();
    } else if (m_OpenType == kTypeAvf) {
        AVF_ReadClose(m_AvfObj);
        m_AvfObj = nullptr;
    }
    m_InPlay = 0;
    m_OpenType = kTypeNone;
}

void CAudioConv::SetRingBuf(CRingBuf* ring)
{
    if (!m_InPlay) m_RingBuf = ring;
}

}  // namespace zemcut
