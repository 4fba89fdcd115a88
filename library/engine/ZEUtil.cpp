/*
 * Runs one ZEM movie from a path: the file reader's play thread decodes it, and this code decides
 * where its pictures and PCM go. Open notes the formats, each start empties the ring and queue and
 * picks the target, and a stop or close winds down the reader before the encoder. Public methods
 * take the lock and leave the work to the *Locked helpers, so SeekTo can stop, move and restart in
 * one step. Open has to succeed before playing, seeking or encoding does anything.
 */
#include "ZEUtil.h"

#include <cstring>

using zemplayer::FreeQueuedFrames;

namespace {
// Read cache of the source's reader: a few blocks serve the play thread's
// sound and video reads, which alternate between two places in the file.
constexpr int32_t kCacheBlockBytes = 0x100000;
constexpr int32_t kCacheBlocks = 2;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The tag 0xFFFE marks an extensible wave format, whose 16-byte sub-format GUID starts at byte 24.
// The length has to reach 24 + 16 = 40 before the GUID is compared, or the compare would read past
// the header.
bool IsZemAdpcm(const uint8_t* fmt, uint32_t len)
{
    return len >= 40 && Le16(fmt) == 0xFFFE && CAviFile::IsSameGUID(fmt + 24, kZemAdpcmGuid);
}
}  // namespace

CZEUtil::CZEUtil() : m_Enc(this, zemplayer::TryGiveUpSource<CZEUtil>) {}

CZEUtil::~CZEUtil() { Close(); }

int32_t CZEUtil::IsSupported(const char* path) { return path && CAviFile::IsZEMFile(path) ? 3 : 0; }

// Gives seconds per frame, not frames per second: 25 fps returns 0.04. CZEMPlayerJNI::GetFrameRate
// takes 0.0 as the sign to ask CAFUtil instead.
double CZEUtil::GetFrameRate(const char* path)
{
    if (!path) return 0.0;
    auto avi = std::make_unique<CAviFile>();
    // No decode threads for a probe.
    avi->SetHuffmanDecodeThreadWish(0);
    if (avi->ReadOpen(path, 0, 0, 0) != CAviFile::kOpenOk) {
        avi->Close();
        return 0.0;
    }
    const double fps = avi->GetFrameRate();
    avi->Close();
    return fps > 0 ? 1.0 / fps : 0.0;
}

// The result works as bits, 1 for video and 2 for sound, and the callers test it with z & 1. The
// queue and ring pointers are kept without ownership, so they must outlive this source's play and
// encode runs.
int32_t CZEUtil::Open(const char* path, CQue* frameQue, CRingBuf* pcmRing)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    CloseLocked();
    m_FrameQue = frameQue;
    m_PcmRing = pcmRing;
    if (!path || !CAviFile::IsZEMFile(path)) return 0;
    if (m_Avi.ReadOpen(path, kCacheBlockBytes, kCacheBlocks, 0) != CAviFile::kOpenOk) {
        m_Avi.Close();
        return 0;
    }
    // A file without a usable picture is refused even if it has sound, so a result of 2 never
    // occurs.
    if (m_Avi.GetVideoStreamNo() < 0 || !m_Avi.m_BitmapInfoHeader || m_Avi.m_FrameWidth <= 0 ||
        m_Avi.m_FrameHeight <= 0) {
        m_Avi.Close();
        return 0;
    }
    m_Open = true;
    m_AllSec = m_Avi.GetAllSec();
    const size_t pixels = static_cast<size_t>(m_Avi.m_FrameWidth) * m_Avi.m_FrameHeight;
    // Left uninitialised: GetVideoFrame32 fills it with a source-size picture before scaling to
    // the encoder's size.
    m_FrameBuf.reset(new uint32_t[pixels]);

    m_AudioFormat = WAVEFORMATEX{};
    m_FileAudioTag = 0;
    const bool audio = m_Avi.GetAudioStreamNo() >= 0 && m_Avi.m_WaveFormatEx && m_Avi.m_WaveFormatExLen >= 16;
    if (audio) {
        // A 16-byte header ends before cbSize and 18 bytes include it. The copy stops at 18 so
        // that a longer extensible header cannot overrun the struct, and a header cut short of 18
        // gets cbSize 0.
        std::memcpy(&m_AudioFormat, m_Avi.m_WaveFormatEx, std::min<uint32_t>(m_Avi.m_WaveFormatExLen, 18));
        if (m_Avi.m_WaveFormatExLen < 18) m_AudioFormat.cbSize = 0;
        m_FileAudioTag = m_AudioFormat.wFormatTag;
        if (IsZemAdpcm(m_Avi.m_WaveFormatEx, m_Avi.m_WaveFormatExLen)) {
            // The play thread hands out the decoded sound.
            m_AudioFormat.wBitsPerSample = 16;
            // The rates are worked out again for 16-bit samples: stereo at 48000 Hz gives a block
            // of 4 bytes and 192000 bytes per second.
            m_AudioFormat.nBlockAlign = static_cast<uint16_t>(2 * m_AudioFormat.nChannels);
            m_AudioFormat.nAvgBytesPerSec = m_AudioFormat.nSamplesPerSec * m_AudioFormat.nBlockAlign;
        }
    } else {
        // A silent movie still reports 16-bit PCM, but its channel count and sample rate stay 0.
        m_AudioFormat.wFormatTag = 1;
        m_AudioFormat.wBitsPerSample = 16;
    }
    m_VideoFormat = *m_Avi.m_BitmapInfoHeader;
    m_FourCC = m_VideoFormat.biCompression;
    return audio ? 3 : 1;
}

// Playing stops first because the play thread may be feeding the encoder's input queue. Works on a
// source that was never opened, as the destructor and Open rely on.
void CZEUtil::CloseLocked()
{
    StopPlayLocked();
    m_Enc.Stop();
    m_FrameBuf.reset();
    if (m_Open) m_Avi.Close();
    m_Open = false;
}

void CZEUtil::Close()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    CloseLocked();
}

void CZEUtil::StartPlayLocked()
{
    if (!m_Open) return;
    m_Enc.Resume();
    if (m_PcmRing) m_PcmRing->Reset();
    FreeQueuedFrames(m_FrameQue);
    m_Avi.m_PlaySpeed = m_Speed;
    const bool enc = m_Enc.Exists();
    // The target is handed over once per start, so an encoder created during a run is fed only
    // from the next start.
    CQue* target = enc ? m_Enc.InputQueue() : m_FrameQue;
    const int32_t mode = enc && m_Enc.Yv12Input() ? 1 : 0;
    if (m_Avi.StartPlay(target, m_PcmRing, 1, mode, -1, -1, -1, 0, 0.0)) m_Playing.store(1);
}

void CZEUtil::StartPlay()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    StopPlayLocked();
    StartPlayLocked();
}

// m_Playing means started and not yet stopped: it stays 1 after the last frame until this runs,
// and the encoder is paused only once the reader has stopped feeding it.
void CZEUtil::StopPlayLocked()
{
    if (!m_Playing.load()) return;
    m_Avi.StopPlay();
    m_Enc.Pause();
    m_Playing.store(0);
}

void CZEUtil::StopPlay()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    StopPlayLocked();
}

int32_t CZEUtil::StartEncode(int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Open) return 0;
    // The reader decodes RGB codecs to RGB32, the others to 4:2:0.
    const auto input = CAviFile::IsZEMRGB(m_FourCC) ? zemplayer::CSourceEncoder::Input::RGB32
                                                    : zemplayer::CSourceEncoder::Input::YV12BottomUp;
    return m_Enc.Start(m_Avi.m_FrameWidth, m_Avi.m_FrameHeight, mode, quality, outHeight, rateLimit, input, m_FrameQue)
               ? 1
               : 0;
}

void CZEUtil::StopEncode()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Enc.Stop();
}

void CZEUtil::SeekTo(double seconds)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Open) return;
    // Read before the stop, which clears the flag; a paused source stays paused at the new place.
    const bool playing = m_Playing.load() != 0;
    StopPlayLocked();
    m_Avi.SeekTo(seconds);
    // The first packet from the new place is a key frame.
    m_Enc.ResetKeyCounter();
    if (playing) StartPlayLocked();
}

double CZEUtil::GetAllSec()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open ? m_AllSec : 0.0;
}

double CZEUtil::GetCurSec()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open ? m_Avi.GetCurSec() : 0.0;
}

int32_t CZEUtil::GetCurAudioLevel(uint32_t* left, uint32_t* right)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Open) return 0;
    return m_Avi.GetCurAudioLevel(left, right);
}

// A closed source counts as ended here, while IsSoundEnded answers 0 for it.
int32_t CZEUtil::IsEndOfFile()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Open) return 1;
    // While the play thread runs the position is its own: it says when it
    // has delivered the last frame.
    if (m_Playing.load()) return m_Avi.m_DecodeEndOfFileVideo.load() ? 1 : 0;
    // Indexes start at 0, so with 100 frames the end is reached at index 99.
    return m_Avi.m_VideoPlayIndexNo >= m_Avi.m_VideoFrameNum - 1 ? 1 : 0;
}

int32_t CZEUtil::IsSoundEnded()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only a running play thread knows: before it starts nothing has ended.
    if (!m_Open || !m_Playing.load()) return 0;
    return m_Avi.m_DecodeEndOfFileAudio.load() ? 1 : 0;
}

bool CZEUtil::HasEncoder()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Enc.Exists();
}

void CZEUtil::GetOutputSize(int32_t* width, int32_t* height)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    *width = m_Enc.Exists() ? m_Enc.OutWidth() : m_Avi.m_FrameWidth;
    *height = m_Enc.Exists() ? m_Enc.OutHeight() : m_Avi.m_FrameHeight;
}

// The caller's buffer must hold the size GetOutputSize reports: the source size when decoding
// straight into it, the encoder's output size when the picture goes through m_FrameBuf and is
// scaled.
int32_t CZEUtil::GetVideoFrame32(uint32_t* pixels)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Open || !pixels || m_Playing.load()) return 0;
    // A run for a 4:2:0 encoder leaves the reader in that layout: pictures
    // are always taken in RGB32.
    m_Avi.SetOutputMode(0);
    if (!m_Enc.Exists()) return m_Avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(pixels));
    const int32_t w = m_Avi.m_FrameWidth, h = m_Avi.m_FrameHeight;
    uint32_t* frame = m_FrameBuf.get();
    if (!m_Avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(frame))) return 0;
    zemplayer::CopyToSize(frame, w, h, pixels, m_Enc.OutWidth(), m_Enc.OutHeight());
    return 1;
}
