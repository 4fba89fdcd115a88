/*
 * Plays and queries one media file through the AVF_ reader functions. An open closes the former
 * source, creates m_Reader and notes the formats; a start then empties the queue and ring and
 * sends frames either straight to the slot's frame queue or into the encoder's input queue.
 * Operations on the reader hold m_Lock and leave shared work to the *Locked helpers, which expect
 * it held. The static queries need no object: they open a short-lived reader and keep its answers
 * in a small process-wide table. The rotation setting and the audio picture are process-wide too,
 * each behind its own mutex.
 */
#include "AFUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "AvfPlay.h"
#include "BmpUtil.h"

using zemplayer::FreeQueuedFrames;

namespace {
// The audio picture handed in at start-up, and the rotation setting: both
// process-wide. g_RotationMode is read by the reader's open, so it is set
// and read under one lock.
std::mutex g_AudioBitmapMutex;
// Width times height words without row padding. Empty means no picture, and both sizes are then 0.
std::vector<uint32_t> g_AudioBitmap;
int32_t g_AudioBitmapW = 0;
int32_t g_AudioBitmapH = 0;
std::mutex g_OpenMutex;  // guards g_NoRotation and g_RotationMode across a reader's open
int32_t g_NoRotation = 0;

// The setting reaches the reader through the global g_RotationMode, so the lock spans both the
// store and the open; otherwise another open or a change of the setting could slip in between.
tagAVFReadObj* OpenWithRotation(const char* path)
{
    std::lock_guard<std::mutex> lock(g_OpenMutex);
    g_RotationMode = g_NoRotation;
    return AVF_ReadOpenPlay(path);
}

// A reader for a probe; the open reads g_RotationMode too.
tagAVFReadObj* OpenProbe(const char* path)
{
    std::lock_guard<std::mutex> lock(g_OpenMutex);
    g_RotationMode = g_NoRotation;
    return AVF_ReadOpen(path);
}

// Stands in m_FourCC and biCompression, so a caller can tell the still from a movie, whose
// m_FourCC is 0.
constexpr uint32_t kStillFourCC = 0x2D2D2D2D;  // "----"

// The still: opaque black, with the audio picture fitted over all of it.
std::vector<uint32_t> MakeStill()
{
    std::vector<uint32_t> still(static_cast<size_t>(CAFUtil::kStillWidth) * CAFUtil::kStillHeight, 0xFF000000u);
    std::lock_guard<std::mutex> lock(g_AudioBitmapMutex);
    if (g_AudioBitmap.empty()) return still;
    // The target size is the whole still whatever the picture's shape: a 1000 x 1000 picture is
    // stretched to 640 x 360, its proportions not kept.
    std::vector<uint32_t> fitted(still.size());
    CBmpUtil::Raw_Stretch(g_AudioBitmap.data(), g_AudioBitmapW, g_AudioBitmapH, fitted.data(), CAFUtil::kStillWidth,
                          CAFUtil::kStillHeight);
    CBmpUtil::Raw_DrawMem32(fitted.data(), CAFUtil::kStillWidth, CAFUtil::kStillHeight, 0, 0, still.data(),
                            CAFUtil::kStillWidth, CAFUtil::kStillHeight);
    return still;
}
}  // namespace

CAFUtil::CAFUtil() : m_Enc(this, zemplayer::TryGiveUpSource<CAFUtil>) {}

CAFUtil::~CAFUtil() { Close(); }

// The old picture is dropped before the new one is checked, so bad arguments leave no picture at
// all. The caller's buffer must hold width * height words; the limit of 16384 a side keeps the
// copy to 1 GiB at most.
void CAFUtil::SetAudioBitmap(const uint32_t* pixels, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(g_AudioBitmapMutex);
    g_AudioBitmap.clear();
    g_AudioBitmapW = g_AudioBitmapH = 0;
    if (!pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384) return;
    g_AudioBitmap.assign(pixels, pixels + static_cast<size_t>(width) * height);
    g_AudioBitmapW = width;
    g_AudioBitmapH = height;
}

// Takes effect at the next open that goes through the setting. OpenAudioOnly, and Open with a
// rotation of 0 or more, pass their own value instead.
void CAFUtil::SetRotationSetting(int32_t noRotation)
{
    std::lock_guard<std::mutex> lock(g_OpenMutex);
    g_NoRotation = noRotation;
}

namespace {

// What a probe of a movie found: kept for the next asks about the same file,
// since opening the container is the slow part and the player asks several
// questions of one file in a row while it opens it (its type, then its frame
// rate). The file is known by its path, size and change time, so a file
// replaced in between is probed again.
struct tagProbeResult {
    std::string path;
    // A file's size is not negative, so the -1 of an unused entry keeps it from matching a real
    // file.
    int64_t size = -1;
    int64_t changeNs = -1;
    int32_t supported = 0;
    double period = 0.0;
};

std::mutex g_ProbeMutex;                 // guards g_Probes
std::array<tagProbeResult, 4> g_Probes;  // the last few files, newest first
// Counts attempts, including those where the reader could not be opened; an answer from the table
// adds nothing.
std::atomic<uint32_t> g_ProbeOpens{0};

// Joins seconds and nanoseconds into one number: 5 s and 20 ns give 5000000020. On false the
// outputs are left untouched.
bool FileStamp(const char* path, int64_t* size, int64_t* changeNs)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<int64_t>(st.st_size);
    *changeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Sound decides first: a file with sound gives 3 whether or not it has pictures, and 1 is left for
// pictures alone. The period needs a positive rate, so 25 frames per second give 0.04 and a rate
// of 0 gives 0.0.
tagProbeResult ProbeOnce(const char* path)
{
    tagProbeResult r;
    tagAVFReadObj* h = OpenProbe(path);
    g_ProbeOpens.fetch_add(1);
    if (!h) return r;
    uint32_t a = 0, b = 0, c = 0;
    double fps = 0;
    if (AVF_GetAudioParam(h, &a, &b, &c) >= 0) r.supported = 3;
    const bool video = AVF_GetVideoParam(h, &a, &b, &c, &fps) >= 0;
    if (r.supported == 0 && video) r.supported = 1;
    r.period = video && fps > 0 ? 1.0 / fps : 0.0;
    AVF_ReadClose(h);
    return r;
}

// The stamp is taken before the probe, so a file that changes meanwhile is stored under its old
// stamp and the next ask misses. The lock is not held during the slow open; two threads asking
// about one new file may each probe it.
tagProbeResult Probe(const char* path)
{
    int64_t size = 0;
    int64_t changeNs = 0;
    // Not a plain file (a FIFO, a device, gone): asked anew each time.
    if (!FileStamp(path, &size, &changeNs)) return ProbeOnce(path);
    {
        std::lock_guard<std::mutex> lock(g_ProbeMutex);
        for (const tagProbeResult& k : g_Probes) {
            if (k.size == size && k.changeNs == changeNs && k.path == path) return k;
        }
    }
    tagProbeResult r = ProbeOnce(path);
    r.path = path;
    r.size = size;
    r.changeNs = changeNs;
    std::lock_guard<std::mutex> lock(g_ProbeMutex);
    // Shifts entries 0 to 2 into places 1 to 3 and drops the last one. The ranges overlap, so the
    // move has to run from the back. Order follows the time of probing; a hit does not move an
    // entry forward.
    std::move_backward(g_Probes.begin(), g_Probes.end() - 1, g_Probes.end());
    g_Probes.front() = r;
    return r;
}

}  // namespace

int32_t CAFUtil::IsSupported(const char* path) { return path ? Probe(path).supported : 0; }

double CAFUtil::GetFrameRate(const char* path) { return path ? Probe(path).period : 0.0; }

uint32_t CAFUtil::ProbeOpens() { return g_ProbeOpens.load(); }

// Needs m_Lock held. The noted formats are cleared before the path is tried, so a failed open
// shows none of the former file's values, and m_Reader stays null, which the other operations
// test.
int32_t CAFUtil::OpenReader(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout,
                            int32_t rotation)
{
    CloseLocked();
    m_VideoFormat = BITMAPINFOHEADER{};
    m_AudioFormat = WAVEFORMATEX{};
    m_FourCC = 0;
    m_FileAudioTag = 0;
    m_SourceChannels = m_SourceBits = 0;
    if (!path) return 0;
    m_Reader = rotation < 0 ? OpenWithRotation(path) : AVF_ReadOpenPlay(path, rotation);
    if (!m_Reader) return 0;
    m_FrameQue = frameQue;
    m_PcmRing = pcmRing;
    m_Pacing = pacing;
    m_Layout = layout;
    return 1;
}

// Returns 2 or 0, to be joined by OR with the picture bit 1. The format describes the 16-bit PCM
// delivered, so stereo has a block of 4 bytes; the sound's own channels and bits are kept apart in
// the m_Source fields.
int32_t CAFUtil::NoteAudio()
{
    uint32_t rate = 0, channels = 0, bits = 0;
    if (AVF_GetAudioParam(m_Reader, &rate, &channels, &bits) < 0) return 0;
    m_AudioFormat.wFormatTag = 1;
    m_AudioFormat.nChannels = static_cast<uint16_t>(channels);
    m_AudioFormat.nSamplesPerSec = rate;
    m_AudioFormat.wBitsPerSample = 16;
    m_AudioFormat.nBlockAlign = static_cast<uint16_t>(16 / 8 * channels);
    uint32_t nativeRate = 0;
    AVF_GetAudioParam_Native(m_Reader, &nativeRate, &m_SourceChannels, &m_SourceBits);
    return 2;
}

int32_t CAFUtil::Open(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout)
{
    return Open(path, frameQue, pcmRing, pacing, layout, -1);
}

int32_t CAFUtil::Open(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout,
                      int32_t rotation)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!OpenReader(path, frameQue, pcmRing, pacing, layout, rotation)) return 0;
    int32_t result = 0;
    uint32_t codec = 0, w = 0, h = 0;
    double fps = 0;
    if (AVF_GetVideoParam(m_Reader, &codec, &w, &h, &fps) >= 0) {
        m_VideoFormat.biSize = sizeof(BITMAPINFOHEADER);
        m_VideoFormat.biWidth = static_cast<int32_t>(w);
        m_VideoFormat.biHeight = static_cast<int32_t>(h);
        m_VideoFormat.biPlanes = 1;
        m_VideoFormat.biBitCount = 32;
        result = 1;
    }
    result |= NoteAudio();
    // Neither pictures nor sound: the reader is released at once, so a result of 0 leaves no open
    // source behind.
    if (result == 0) CloseLocked();
    return result;
}

int32_t CAFUtil::OpenAudioOnly(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // No picture track to turn: the still is never rotated.
    if (!OpenReader(path, frameQue, pcmRing, pacing, layout, 0)) return 0;
    m_VideoFormat.biSize = sizeof(BITMAPINFOHEADER);
    m_VideoFormat.biWidth = kStillWidth;
    m_VideoFormat.biHeight = kStillHeight;
    m_VideoFormat.biPlanes = 1;
    m_VideoFormat.biBitCount = 32;
    m_VideoFormat.biCompression = kStillFourCC;
    m_FourCC = kStillFourCC;
    // The reader is given a bare pointer into this vector. It must not be resized while the reader
    // is open, and CloseLocked closes the reader before clearing it.
    m_Still = MakeStill();
    if (AVF_SetOutSize(m_Reader, kStillWidth, kStillHeight, kStillFps) != 0 ||
        AVF_SetOutBuffer(m_Reader, m_Still.data()) != 0) {
        // A file with a picture track of its own has no still.
        CloseLocked();
        return 0;
    }
    return 1 | NoteAudio();
}

// The order matters: the play thread stops first because it feeds the encoder's queue, then the
// encoder stops, then the reader closes, and the buffers go last.
void CAFUtil::CloseLocked()
{
    StopPlayLocked();
    m_Enc.Stop();
    if (m_Reader) AVF_ReadClose(m_Reader);
    m_Reader = nullptr;
    m_Still.clear();
    m_FrameBuf.clear();
}

void CAFUtil::Close()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    CloseLocked();
}

void CAFUtil::StartPlayLocked()
{
    if (!m_Reader) return;
    g_AVFPlaySpeed.store(m_Speed);
    m_Enc.Resume();
    if (m_PcmRing) m_PcmRing->Reset();
    FreeQueuedFrames(m_FrameQue);
    // The target is picked here once per start, so an encoder created during play gets frames from
    // the next start on.
    CQue* target = m_Enc.Exists() ? m_Enc.InputQueue() : m_FrameQue;
    if (AVF_StartDecodePlay(m_Reader, target, m_PcmRing, m_Pacing, m_Layout == 1 ? 1 : 0)) m_Playing.store(1);
}

// Stopping first makes a second call a restart instead of a second play thread.
void CAFUtil::StartPlay()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    StopPlayLocked();
    StartPlayLocked();
}

// Does nothing unless a start succeeded, so m_Reader is valid here. The reader stops before the
// encoder is paused.
void CAFUtil::StopPlayLocked()
{
    if (!m_Playing.load()) return;
    AVF_StopPlay(m_Reader);
    m_Enc.Pause();
    m_Playing.store(0);
}

void CAFUtil::StopPlay()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    StopPlayLocked();
}

int32_t CAFUtil::StartEncode(int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Needs a picture size: a source opened by Open with sound alone is refused, while the still
    // of OpenAudioOnly is accepted.
    if (!m_Reader || m_VideoFormat.biWidth <= 0) return 0;
    const auto input = m_Layout == 1 ? zemplayer::CSourceEncoder::Input::YV12TopDown
                                     : zemplayer::CSourceEncoder::Input::RGB32;
    return m_Enc.Start(m_VideoFormat.biWidth, m_VideoFormat.biHeight, mode, quality, outHeight, rateLimit, input,
                       m_FrameQue)
               ? 1
               : 0;
}

void CAFUtil::StopEncode()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Enc.Stop();
}

// The play state is noted before the stop, since StopPlayLocked clears it; a source that was
// stopped stays stopped at the new time.
void CAFUtil::SeekTo(double seconds)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Reader) return;
    const bool playing = m_Playing.load() != 0;
    StopPlayLocked();
    AVF_ReadSeek(m_Reader, seconds);
    // The first packet from the new place is a key frame.
    m_Enc.ResetKeyCounter();
    if (playing) StartPlayLocked();
}

double CAFUtil::GetAllSec()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Reader ? AVF_GetAllSec(m_Reader) : 0.0;
}

double CAFUtil::GetCurSec()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Reader ? AVF_GetCurSec(m_Reader) : 0.0;
}

int32_t CAFUtil::GetCurAudioLevel(uint32_t* left, uint32_t* right)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int32_t l = 0, r = 0;
    const int32_t ok = m_Reader ? AVF_GetCurAudioLevel(m_Reader, &l, &r) : 0;
    if (left) *left = static_cast<uint32_t>(l);
    if (right) *right = static_cast<uint32_t>(r);
    return ok;
}

// Without a reader this answers 1, unlike IsSoundEnded, which answers 0 then.
int32_t CAFUtil::IsEndOfFile()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Reader) return 1;
    return AVF_GetCurSec(m_Reader) >= AVF_GetAllSec(m_Reader) ? 1 : 0;
}

int32_t CAFUtil::IsSoundEnded()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Reader && AVF_IsSoundEnded(m_Reader) ? 1 : 0;
}

bool CAFUtil::HasEncoder()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Enc.Exists();
}

void CAFUtil::GetOutputSize(int32_t* width, int32_t* height)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    *width = m_Enc.Exists() ? m_Enc.OutWidth() : m_VideoFormat.biWidth;
    *height = m_Enc.Exists() ? m_Enc.OutHeight() : m_VideoFormat.biHeight;
}

// The caller's buffer must hold the size GetOutputSize gives. With an encoder the picture is first
// read at the movie's size into m_FrameBuf and then scaled into the caller's buffer.
int32_t CAFUtil::GetVideoFrame32(uint32_t* pixels)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Reader || !pixels) return 0;
    if (!m_Enc.Exists()) return AVF_GetVideoFrame(m_Reader, pixels) ? 1 : 0;
    const int32_t w = m_VideoFormat.biWidth, h = m_VideoFormat.biHeight;
    m_FrameBuf.resize(static_cast<size_t>(w) * h);
    if (!AVF_GetVideoFrame(m_Reader, m_FrameBuf.data())) return 0;
    zemplayer::CopyToSize(m_FrameBuf.data(), w, h, pixels, m_Enc.OutWidth(), m_Enc.OutHeight());
    return 1;
}
