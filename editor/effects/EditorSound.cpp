// The editor's sound output: effect thread, play ring and render callback.

#include "EditorSound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioOut.h"
#include "CPublished.h"
#include "EditorState.h"
#include "RingBuf.h"
#include "winport.h"

namespace zemcut {

namespace {

constexpr int32_t kRendererWrkBytes = 192000;
constexpr uint32_t kRenderWaitMs = 500;  // at most per callback
constexpr int32_t kEqualizerHz[10] = {31, 82, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

class CDefaultSoundOutput : public CSoundOutput {
public:
    bool Open(int32_t channels, int32_t rate, Render render, void* user) override
    {
        return m_Out.Open(nullptr, channels, rate, render, user, kSoundDeviceFrames) != CAudioOut::kOpenFailed;
    }
    void Close() override { m_Out.Close(); }

private:
    CAudioOut m_Out;
};

inline int16_t Get16(const uint8_t* b, int64_t i)
{
    int16_t v;
    memcpy(&v, b + i * 2, 2);
    return v;
}

inline void Put16(uint8_t* b, int64_t i, int32_t v)
{
    const auto s = static_cast<int16_t>(v);
    memcpy(b + i * 2, &s, 2);
}

}  // namespace

std::unique_ptr<CSoundOutput> MakeDefaultSoundOutput() { return std::make_unique<CDefaultSoundOutput>(); }

CSound::CSound(std::unique_ptr<CSoundOutput> output)
    : m_RendererWrk(kRendererWrkBytes), m_OutputUnit(output ? std::move(output) : MakeDefaultSoundOutput())
{
}

CSound::~CSound()
{
    // A forgotten Stop must not leave the effect thread using freed rings.
    Stop();
    m_OutputUnit->Close();
}

void CSound::Start(int32_t ch, int32_t freq, int32_t bits, CRingBuf* source, int32_t blockLen)
{
    Stop();
    m_SoundInPlay = 1;
    m_SoundRingBuf = source;
    if (blockLen < 1) blockLen = bits / 8 * ch * (1 << CWave::GetFFTFrameSizeInPower(freq));
    m_BlockLen = blockLen;
    m_BlockBuf.assign(static_cast<size_t>(blockLen), 0);
    m_Scratch.assign(static_cast<size_t>(blockLen), 0);
    // Centred silence: the source may keep it when nothing waits on it.
    m_Silence.assign(static_cast<size_t>(blockLen), bits == 8 ? 128 : 0);
    // 33 ms of sound and a block; the integer product first.
    const int64_t bytesPerSecond = int64_t{bits} * freq / 8 * ch;
    m_PlayRingBytes = static_cast<int32_t>(static_cast<double>(bytesPerSecond) * 0.033 + blockLen);
    m_SoundRingBuf1 = std::make_unique<CRingBuf>();
    m_SoundRingBuf1->AllocBuf(m_PlayRingBytes);

    m_SoundEffectThreadStopReq = 0;
    m_SoundEffectThreadBusy = 1;
    m_ByteData = bits == 8 ? 1 : 0;
    EditorState().m_SoundOutputRate = freq;
    EditorState().m_SoundOutputChannels = static_cast<uint32_t>(ch);
    m_SoundRingBuf1->Reset();
    if (source) m_EffectThread = CreateJoinableThread(EffectThreadProc, this);
    if (!m_EffectThread) {
        // Nothing will fill the play ring: stay silent.
        m_SoundEffectThreadBusy = 0;
        return;
    }
    m_OutputUnit->Open(ch, freq, RenderCallback, this);
}

void CSound::Stop()
{
    if (!m_SoundInPlay) return;
    m_SoundEffectThreadStopReq = 1;
    // Wakes an effect thread blocked on the source; with a time-out of 0 it
    // is stored only when it fits, and when it does not the source holds
    // data and nothing waits on it.
    if (m_SoundRingBuf) m_SoundRingBuf->Write(m_Silence.data(), m_BlockLen, 0);
    // One waiting for a whole block of the source, or for room in the play
    // ring, looks at the request now.
    if (m_SoundRingBuf) m_SoundRingBuf->Wake();
    if (m_SoundRingBuf1) m_SoundRingBuf1->Wake();
    // Joined: the thread has returned before the rings go.
    CloseHandle(m_EffectThread);
    m_EffectThread = nullptr;
    m_SoundInPlay = 0;
    // A callback waiting for sound gives up now.
    if (m_SoundRingBuf1) m_SoundRingBuf1->Wake();
    m_OutputUnit->Close();
    m_SoundRingBuf1.reset();
    m_PlayRingBytes = 0;
    m_BlockBuf.clear();
    m_Scratch.clear();
}

// ---------------------------------------------------------------------------
// Render callback

void CSound::RenderCallback(void* self, uint8_t* stream, int32_t bytes)
{
    static_cast<CSound*>(self)->Render(stream, bytes);
}

bool CSound::WaitForPlayData(CRingBuf* ring, int32_t need)
{
    if (!ring) return false;
    // Woken by the effect thread's writes and by Stop.
    return ring->WaitUntil([need](int32_t stored) { return stored >= need; }, kRenderWaitMs,
                           [this] { return m_SoundInPlay.load() == 0; });
}

void CSound::Render(uint8_t* stream, int32_t bytes)
{
    // Requests beyond the work buffer are served in pieces of it (8-bit
    // reads half of what it writes, so a piece is at most the buffer).
    const int32_t frameBytes = 2 *
                               static_cast<int32_t>(std::max<uint32_t>(1, EditorState().m_SoundOutputChannels.load()));
    const int32_t piece = kRendererWrkBytes - kRendererWrkBytes % frameBytes;
    for (int32_t off = 0; off < bytes;) {
        const int32_t need = std::min(piece, bytes - off);
        uint8_t* out = stream + off;
        off += need;
        CRingBuf* ring = m_SoundRingBuf1.get();
        // 8-bit sound takes half of what it writes; waiting for more than it
        // takes would hold the last half slice back until more sound comes.
        if (!WaitForPlayData(ring, m_ByteData ? need / 2 : need)) {
            memset(out, 0, static_cast<size_t>(need));
            continue;
        }
        if (!m_ByteData) {
            const int32_t got = ring->Read(out, need, 100);
            if (got < need) memset(out + got, 0, static_cast<size_t>(need - got));
            continue;
        }
        const int32_t half = need / 2;
        const int32_t got = ring->Read(m_RendererWrk.data(), half, 100);
        for (int32_t i = 0; i < half; ++i) {
            const uint32_t u = i < got ? m_RendererWrk[static_cast<size_t>(i)] : 128;
            Put16(out, i, static_cast<int16_t>(static_cast<uint16_t>((u * 256) ^ 0x8000)));
        }
        if (need % 2) out[need - 1] = 0;
    }
}

// ---------------------------------------------------------------------------
// Effect thread

void* CSound::EffectThreadProc(void* self)
{
    auto* sound = static_cast<CSound*>(self);
    sound->EffectLoop();
    // The last touch of the object: Stop may free it once it sees this.
    sound->m_SoundEffectThreadBusy = 0;
    return nullptr;
}

bool CSound::ReadBlock(bool pseudo)
{
    const int32_t block = m_BlockLen;
    const int32_t half = block / 2;
    uint8_t* buf = m_BlockBuf.data();
    uint8_t* scratch = m_Scratch.data();
    const bool byteData = m_ByteData != 0;
    if (pseudo) {
        memset(scratch, byteData ? 128 : 0, static_cast<size_t>(block));
        if (m_AudioCh == 1) {
            m_SoundRingBuf->Read(scratch, half, INFINITE);
        } else {
            m_SoundRingBuf->Read(buf, block, INFINITE);
            if (m_SoundEffectThreadStopReq) return false;
            // Down-mix into the scratch's first half.
            if (byteData) {
                for (int32_t i = 0; i + 1 < block; i += 2) {
                    int32_t m = ((buf[i] - 128) + (buf[i + 1] - 128)) / 2;
                    if (m < -126) m = -127;
                    scratch[i / 2] = static_cast<uint8_t>(m + 128);
                }
            } else {
                for (int32_t i = 0; i < block / 4; ++i) {
                    int32_t m = (Get16(buf, 2 * i) + Get16(buf, 2 * i + 1)) / 2;
                    if (m < -32766) m = -32767;
                    Put16(scratch, i, m);
                }
            }
        }
        if (m_SoundEffectThreadStopReq) return false;
        m_Wave.Stereo(m_StereoParam, scratch, buf, half);
        return true;
    }
    if (m_AudioCh == 2) {
        // A whole block or none: woken by the source's writes and by Stop.
        if (!m_SoundRingBuf->WaitUntil([block](int32_t stored) { return stored >= block; }, INFINITE,
                                       [this] { return m_SoundEffectThreadStopReq.load() != 0; }))
            return false;
        m_SoundRingBuf->Read(buf, block, INFINITE);
        return !m_SoundEffectThreadStopReq;
    }
    m_SoundRingBuf->Read(scratch, half, INFINITE);
    if (m_SoundEffectThreadStopReq) return false;
    const int32_t sampleBytes = byteData ? 1 : 2;
    for (int32_t i = 0; i < half / sampleBytes; ++i) {
        const uint8_t* s = scratch + i * sampleBytes;
        memcpy(buf + 2 * i * sampleBytes, s, static_cast<size_t>(sampleBytes));
        memcpy(buf + (2 * i + 1) * sampleBytes, s, static_cast<size_t>(sampleBytes));
    }
    return true;
}

void CSound::SetupOutputEqualizer(const tagEditorConfig& settings)
{
    const int32_t* db = settings.m_EqualizerDB;
    m_Wave.ChangeEqualizer(m_EqualizerParam, db[10]);
    for (int i = 0; i < 10; ++i) m_Wave.AddEqualizerGain(m_EqualizerParam, kEqualizerHz[i], 0.3, db[i]);
    m_Wave.FinishEqualizerGain(m_EqualizerParam);
}

int32_t CSound::GetPeak(const uint8_t* block, int32_t bytes, int32_t bits)
{
    if (!block || bytes < 2) return 0;
    int32_t peak = 0;
    if (bits == 8) {
        for (int32_t i = 0; i < bytes; ++i) peak = std::max(peak, std::abs(block[i] - 128));
        return peak * 256;
    }
    for (int32_t i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(Get16(block, i))));
    return peak;
}

void CSound::AutoGain()
{
    uint8_t* buf = m_BlockBuf.data();
    const int32_t block = m_BlockLen;
    const bool byteData = m_ByteData != 0;
    const int32_t peak = GetPeak(buf, block, byteData ? 8 : 16);
    if (peak == 0) return;
    const double limit = 32767.0 / peak;
    if (limit > m_AudioAGCLevel)
        m_AudioAGCLevel = std::min({m_AudioAGCLevel * 1.1, 10.0, limit});
    else
        m_AudioAGCLevel = limit;
    const double level = m_AudioAGCLevel;
    if (byteData) {
        for (int32_t i = 0; i < block; ++i) {
            int32_t v = static_cast<int32_t>((buf[i] - 128) * level);
            v = std::clamp(v, -127, 127);
            buf[i] = static_cast<uint8_t>(v + 128);
        }
    } else {
        // level <= 32767 / peak keeps every product within 16 bits.
        for (int32_t i = 0; i < block / 2; ++i) Put16(buf, i, static_cast<int32_t>(Get16(buf, i) * level));
    }
}

void CSound::MeasureLevel()
{
    const uint8_t* buf = m_BlockBuf.data();
    const int32_t block = m_BlockLen;
    int32_t peak[2] = {0, 0};
    if (m_ByteData) {
        for (int32_t i = 0; i < block; ++i) peak[i & 1] = std::max(peak[i & 1], std::abs(buf[i] - 128));
        for (int32_t& p : peak) p = p * 100 >> 7;
    } else {
        for (int32_t i = 0; i < block / 2; ++i)
            peak[i & 1] = std::max(peak[i & 1], std::abs(static_cast<int32_t>(Get16(buf, i))));
        for (int32_t& p : peak) p = p * 100 >> 15;
    }
    if (m_AudioCh == 1) peak[0] = peak[1] = std::max(peak[0], peak[1]);
    m_LastVolumeL = peak[0];
    m_LastVolumeR = peak[1];
}

void CSound::ApplyVolume()
{
    uint8_t* buf = m_BlockBuf.data();
    const int32_t block = m_BlockLen;
    const double volume = m_Volume;
    if (m_ByteData) {
        for (int32_t i = 0; i < block; ++i) {
            const auto v = static_cast<int64_t>(std::clamp((buf[i] - 128) * volume, -1e9, 1e9));
            buf[i] = static_cast<uint8_t>((v & 255) + 128);
        }
    } else {
        // A factor above 1 would wrap: limit to the 16-bit range instead.
        for (int32_t i = 0; i < block / 2; ++i)
            Put16(buf, i, static_cast<int32_t>(std::clamp(Get16(buf, i) * volume, -32768.0, 32767.0)));
    }
}

void CSound::EffectLoop()
{
    // This thread's copy of the published settings, taken anew at the start
    // of a block when a dialog or menu has published a change since: the
    // equalizer and sound dialogs are heard while they are open, and the
    // thread never reads the record they write.
    CPublishedCopy<tagEditorConfig> settings(EditorState().m_PublishedConfig);
    while (!m_SoundEffectThreadStopReq) {
        settings.Refresh();
        const bool external = m_ExternalUse != 0;
        const bool pseudo = !external && settings->m_PseudoStereo && m_StereoParam;
        if (!ReadBlock(pseudo)) return;
        // The read may have waited for the source: a change published
        // meanwhile is heard in this block already.
        settings.Refresh();
        if (!external && settings->m_EqualizerUse && m_EqualizerParam) {
            // Rebuilt every block, so a change of the settings is heard in the next.
            SetupOutputEqualizer(*settings);
            m_Wave.Equalizer(m_EqualizerParam, m_BlockBuf.data(), m_BlockBuf.data(), m_BlockLen);
        }
        if (!external && settings->m_AutoVolume) AutoGain();
        MeasureLevel();
        ApplyVolume();
        // Room for the block: made by the output's callback, which reads
        // the play ring; Stop wakes the wait too.
        CRingBuf* play = m_SoundRingBuf1.get();
        const int32_t room = m_PlayRingBytes - 1 - m_BlockLen;
        if (!play->WaitUntil([room](int32_t stored) { return stored <= room; }, INFINITE,
                             [this] { return m_SoundEffectThreadStopReq.load() != 0; }))
            return;
        play->Write(m_BlockBuf.data(), m_BlockLen, 0);
    }
}

}  // namespace zemcut
