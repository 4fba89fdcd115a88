// Back end 2 of the playback engine: a peer's movie, re-encoded by the
// peer and streamed through the remote calls of CFileObj. Two receiving
// threads fill the stream rings with the peer's records; two decoding
// threads turn them into pictures and PCM paced against the tick clock.
// Every length and format comes from the peer, so each is checked against
// the buffers before it is used.

#include <algorithm>
#include <cstring>
#include <new>

#include "CFileObj.h"
#include "EngineSettings.h"
#include "VideoFile.h"
#include "winport.h"

namespace {

std::atomic<uint32_t (*)()> g_TickSource{nullptr};

constexpr int32_t kMaxSide = 16384;
constexpr int32_t kVideoRequestFree = 0x100000;
constexpr int32_t kAudioRequestFree = 176400;
// The peer's re-encoding may lower the frame rate to 5 per second, and the
// movie's length counts the longer of its tracks: pictures that stop within
// this much of the length stopped at the movie's end.
constexpr double kEndSlackSec = 1.0;

bool ValidAudio(const WAVEFORMATEX& f)
{
    return (f.nChannels == 1 || f.nChannels == 2) && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= 192000;
}

bool ValidVideo(const BITMAPINFOHEADER& b)
{
    return b.biWidth >= 1 && b.biWidth <= kMaxSide && b.biHeight >= 1 && b.biHeight <= kMaxSide;
}

// A record header: waits up to timeout ms until all n bytes are there and
// takes them, or takes nothing, so a late header never leaves the stream
// out of step.
bool TakeHeader(CRingBuf& ring, void* dst, int32_t n, uint32_t timeout, const std::atomic<uint32_t>& stop)
{
    const uint32_t start = GetTickCount();
    while (ring.GetValidSize() < n) {
        if (stop.load() != 0 || GetTickCount() - start >= timeout) return false;
        Sleep(1);
    }
    return ring.Read(static_cast<uint8_t*>(dst), n, 0) == n;
}

// A record body of exactly n bytes within timeout ms (the body may be
// larger than the ring, so it is taken as it comes); false when short.
bool TakeBody(CRingBuf& ring, uint8_t* dst, uint32_t n, uint32_t timeout, const std::atomic<uint32_t>& stop)
{
    const uint32_t start = GetTickCount();
    uint32_t got = 0;
    while (got < n) {
        const uint32_t spent = GetTickCount() - start;
        if (stop.load() != 0 || spent >= timeout) return false;
        const uint32_t want = std::min<uint32_t>(n - got, 0x7FFFFFF);
        got += static_cast<uint32_t>(ring.Read(dst + got, static_cast<int32_t>(want), 10));
    }
    return true;
}

}  // namespace

void CVideoFile::SetTickSourceForTest(uint32_t (*tick)()) { g_TickSource = tick; }

uint32_t CVideoFile::Tick()
{
    uint32_t (*tick)() = g_TickSource.load();
    return tick ? tick() : GetTickCount();
}

double CVideoFile::StreamElapsedMs() const
{
    const auto elapsed = static_cast<int32_t>(Tick() - m_StreamClockStart.load());
    return elapsed > 0 ? static_cast<double>(elapsed) : 0.0;
}

int CVideoFile::OpenStream(CFileObj* file, bool info)
{
    uint32_t handle = 0;
    const int32_t flags = file->RemoteOpenMovie(&handle);
    if (flags < 1) return -1;
    m_Handle = static_cast<int32_t>(handle);
    if (!info) {
        const tagTransferSettings transfer = CurrentTransferSettings();
        m_AdpcmTransfer = transfer.m_TransCode < 2;
        m_EncoderAnswer = file->RemoteStartEncoder(handle, transfer.m_TransCode, transfer.m_TransSize,
                                                   transfer.m_TransRate);
    }
    const double period = file->RemoteGetFrameRate();
    const auto us = period > 0 && period < 4000 ? static_cast<uint32_t>(period * 1000 * 1000) : 0u;
    m_MicroSecPerFrame = us != 0 ? us : kDefaultMicroSecPerFrame;

    // A format the decoders cannot take leaves that stream out.
    uint8_t raw[40] = {};
    uint32_t value = 0;
    if ((flags & 2) != 0 && file->RemoteGetAudioFormat(handle, raw, &value) == 1) {
        auto wf = std::make_unique<WAVEFORMATEX>();
        std::memcpy(wf.get(), raw, sizeof(WAVEFORMATEX));
        wf->wFormatTag = static_cast<uint16_t>(value);
        if (ValidAudio(*wf)) {
            m_AudioFormat = std::move(wf);
            m_HasAudio = 1;
        }
    }
    if ((flags & 1) != 0 && file->RemoteGetVideoFormat(handle, raw, &value) == 1) {
        auto bih = std::make_unique<BITMAPINFOHEADER>();
        std::memcpy(bih.get(), raw, sizeof(BITMAPINFOHEADER));
        bih->biCompression = value;
        if (ValidVideo(*bih)) {
            m_VideoFormat = std::move(bih);
            m_HasVideo = 1;
        }
    }
    if (m_HasVideo && !info) {
        m_DctReady = m_PlayerJNI.InitDctDecode(GetWidth(), GetHeight()) == 0;
        if (!m_DctReady) m_HasVideo = 0;
    }
    m_StreamLength = file->RemoteGetLength(handle);
    m_StreamPos = std::max(0.0, file->RemoteGetPos(handle));
    return 0;
}

void CVideoFile::StreamVideoReceiver()
{
    m_StreamVideoRing.Reset();
    m_StreamVideoEnded = 0;
    m_StreamDecoderRunning = 1;
    std::thread decoder(&CVideoFile::StreamVideoDecoder, this);
    const auto request = static_cast<uint32_t>(GetWidth()) * static_cast<uint32_t>(GetHeight()) * 4u;
    while (m_StreamVideoStop.load() == 0) {
        if (m_StreamVideoRing.GetFreeSize() >= kVideoRequestFree && m_AudioStarved.load() == 0) {
            const int32_t r = m_File->RemoteReadVideo(static_cast<uint32_t>(m_Handle), &m_StreamVideoRing, request);
            // Past its last picture a peer answers with nothing or with a
            // failure, as one that broke off does. The decoder tells the two
            // apart by where the pictures stopped, once it has shown all
            // that came before.
            if (r <= 0) {
                m_StreamVideoEnded = 1;
                break;
            }
            Sleep(1);
        } else {
            Sleep(10);
        }
    }
    decoder.join();
    m_StreamVideoRunning = 0;
}

void CVideoFile::StreamVideoDecoder()
{
    const uint32_t frameCap = static_cast<uint32_t>(GetWidth()) * static_cast<uint32_t>(GetHeight()) * 4u;
    const uint32_t fourcc = m_VideoFormat->biCompression;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[frameCap]);
    if (!data && m_StreamVideoStop.load() == 0) SetPlayError();
    bool haveFirst = false;
    uint32_t first = 0;
    int32_t late = 0;
    while (data && m_StreamVideoStop.load() == 0) {
        uint32_t time = 0;
        if (!TakeHeader(m_StreamVideoRing, &time, 4, 100, m_StreamVideoStop)) {
            // The ended mark first: the receiver sets it after its last write.
            if (m_StreamVideoEnded.load() != 0 && m_StreamVideoRing.GetValidSize() < 4) {
                FinishStreamPictures();
                break;
            }
            continue;
        }
        if (!haveFirst) first = time;
        haveFirst = true;
        uint32_t keyLen[2] = {0, 0};
        // A frame the decode buffer cannot hold is a broken stream, like
        // data that never arrives.
        if (!TakeHeader(m_StreamVideoRing, keyLen, 8, 2000, m_StreamVideoStop) || keyLen[1] > frameCap ||
            !TakeBody(m_StreamVideoRing, data.get(), keyLen[1], 2000, m_StreamVideoStop)) {
            if (m_StreamVideoStop.load() == 0) SetPlayError();
            break;
        }
        tagDrawFrame* rec = TakeRecord(m_StreamVideoStop);
        if (rec == nullptr) break;
        const double speed = m_Speed.load();
        const int64_t rel = static_cast<int32_t>(time - first);
        const bool isLate = StreamElapsedMs() * speed > static_cast<double>(rel + 60);
        bool show = true;
        if (isLate) {
            show = ++late >= 4;
            if (show) late = 0;
        }
        // Every frame is decoded: the delta frames after it build on it.
        const auto outBytes = static_cast<uint32_t>(rec->cx + 16) * static_cast<uint32_t>(rec->cy + 16) * 4u;
        m_PlayerJNI.DecodeDctFrame(fourcc, keyLen[0] != 0 ? 1 : 0, data.get(), keyLen[1],
                                   reinterpret_cast<uint8_t*>(rec->pixels), outBytes);
        if (show) {
            while (m_StreamVideoStop.load() == 0 && StreamElapsedMs() * m_Speed.load() < static_cast<double>(rel)) {
                Sleep(1);
            }
        }
        m_StreamPos = time / 1000.0;
        m_StreamClock = static_cast<double>(rel) / 1000.0;
        if (show) {
            rec->time = time / 1000.0;
            m_Yielded = true;
            m_DrawQue->SetContent(rec);
        } else {
            m_FramePool.SetContent(rec);
            Sleep(1);
        }
    }
    m_StreamVideoRing.Reset();
    m_StreamDecoderRunning = 0;
}

void CVideoFile::FinishStreamPictures()
{
    if (m_StreamVideoStop.load() != 0) return;
    const double length = m_StreamLength;
    if (length <= 0) return;  // the peer gave no length: nothing to judge by
    // At the end the position becomes the length, which is how the other
    // back ends report the end to the controller.
    if (m_StreamPos.load() >= length - kEndSlackSec)
        m_StreamPos = length;
    else
        SetPlayError();
}

void CVideoFile::RestartStreamClockAt(double streamSec)
{
    const double speed = std::max(m_Speed.load(), 0.01);
    const auto back = static_cast<uint32_t>(std::max(0.0, streamSec) * 1000.0 / speed);
    const uint32_t start = Tick() - back;
    // Only ever later: pictures already shown stay shown on time.
    if (static_cast<int32_t>(start - m_StreamClockStart.load()) > 0) m_StreamClockStart = start;
}

bool CVideoFile::PicturesEnded() const { return m_StreamLength > 0 && m_StreamPos.load() >= m_StreamLength; }

void CVideoFile::StreamAudioReceiver()
{
    const WAVEFORMATEX& f = *m_AudioFormat;
    const uint32_t request = SoundBlockBytes(f.nSamplesPerSec, f.nChannels * f.wBitsPerSample / 8u);
    const uint32_t adpcm = m_AdpcmTransfer ? 1 : 0;
    const double blockSec = static_cast<double>(request) / (f.nChannels * f.wBitsPerSample / 8u) / f.nSamplesPerSec;
    double received = m_StreamStartSec;
    m_StreamAudioRing.Reset();
    m_StreamAudioEnded = 0;
    m_StreamAudioDecoderRunning = 1;
    std::thread decoder(&CVideoFile::StreamAudioDecoder, this);
    while (m_StreamAudioStop.load() == 0) {
        if (m_StreamAudioRing.GetFreeSize() >= kAudioRequestFree) {
            const int32_t r = m_File->RemoteReadAudio(static_cast<uint32_t>(m_Handle), &m_StreamAudioRing, request,
                                                      adpcm);
            if (r < 0) {
                // A peer past the movie's last sound answers with a failure,
                // as one that broke off does: after the whole length it is
                // the end.
                if (m_StreamLength > 0 && received >= m_StreamLength - kSoundEndSlackSec) {
                    m_StreamAudioEnded = 1;
                    m_Progress.Notify();
                    break;
                }
                if (m_StreamAudioStop.load() == 0) {
                    SetPlayError();
                    break;
                }
                Sleep(1);
            } else if (r > 0) {
                m_StreamAudioEnded = 0;
                received += blockSec;
                Sleep(1);
            } else {
                // The peer has no sound for now: its sound has ended.
                m_StreamAudioEnded = 1;
                m_Progress.Notify();
                Sleep(10);
            }
        } else {
            Sleep(10);
        }
    }
    decoder.join();
    m_StreamAudioRunning = 0;
}

void CVideoFile::StreamAudioDecoder()
{
    m_Adpcm.InitAdpcm();
    m_AudioStarved = 0;
    const WAVEFORMATEX& f = *m_AudioFormat;
    const bool adpcmTransfer = m_AdpcmTransfer;
    const bool eightBit = f.wBitsPerSample == 8;
    // 8-bit sound travels as 16-bit ZE-ADPCM and is turned back here.
    const uint32_t frameBytes = f.nChannels * (eightBit && adpcmTransfer ? 2u : f.wBitsPerSample / 8u);
    const uint32_t block = SoundBlockBytes(f.nSamplesPerSec, frameBytes);
    const uint32_t adpcmBytes = block / 4 + 8;
    const double d = static_cast<double>(block / frameBytes) / f.nSamplesPerSec;
    const auto need = static_cast<int32_t>(block / 4 + 12);
    std::unique_ptr<uint8_t[]> pcm(new (std::nothrow) uint8_t[block]);
    std::unique_ptr<uint8_t[]> coded(new (std::nothrow) uint8_t[adpcmBytes]);
    std::unique_ptr<uint8_t[]> narrow(new (std::nothrow) uint8_t[block / 2]);
    if ((!pcm || !coded || !narrow) && m_StreamAudioStop.load() == 0) SetPlayError();
    double decoded = 0.0;
    // Where the first block handed over begins (seconds of the stream), until
    // the player has taken it.
    double firstHanded = -1.0;
    bool handedAny = false;
    while (pcm && coded && narrow && m_StreamAudioStop.load() == 0) {
        // Hand a block over only when the player took the last one, at most
        // two blocks ahead of the picture; a record that is slow to come
        // counts as starving after 100 ms, unless the peer has no more.
        // The block is judged against the picture clock as it stood when the
        // block was ready to go (its record in, not too far ahead): the time
        // the player then takes to take the last block is not the block's
        // lateness. Judged after that wait, a player slow to start its sound
        // (or held up a moment on a busy machine) lost every block the
        // picture clock passed meanwhile, several at speed 2.
        // The sound begins when the player takes the first block, which on a
        // busy machine may be most of a second after the request: the clock
        // then restarts at that block, so the pictures wait for the sound
        // rather than the sound being dropped behind pictures shown early.
        // A block is late only behind both the pictures and that clock.
        double readyClock = -1.0;
        const uint32_t waitStart = GetTickCount();
        while (m_StreamAudioStop.load() == 0) {
            if (firstHanded >= 0 && m_SoundRing->GetValidSize() == 0) {
                RestartStreamClockAt(firstHanded);
                firstHanded = -1.0;
            }
            const double clock = m_StreamClock.load();
            const bool ready = (decoded <= clock + 2 * d || PicturesEnded()) &&
                               (m_StreamAudioRing.GetValidSize() >= need || GetTickCount() - waitStart >= 100);
            if (ready && readyClock < 0) readyClock = std::min(clock, StreamElapsedMs() * m_Speed.load() / 1000.0);
            if (ready && m_SoundRing->GetValidSize() == 0) break;
            Sleep(1);
        }
        if (readyClock < 0) readyClock = std::min(m_StreamClock.load(), StreamElapsedMs() * m_Speed.load() / 1000.0);
        uint32_t header[2] = {0, 0};
        if (!TakeHeader(m_StreamAudioRing, header, 8, 100, m_StreamAudioStop)) {
            m_AudioStarved = m_StreamAudioEnded.load() != 0 ? 0 : 1;
            continue;
        }
        decoded += d;
        const bool isAdpcm = header[1] != 0;
        if (!TakeBody(m_StreamAudioRing, isAdpcm ? coded.get() : pcm.get(), isAdpcm ? adpcmBytes : block, 1000,
                      m_StreamAudioStop)) {
            if (m_StreamAudioStop.load() == 0) SetPlayError();
            break;
        }
        m_AudioStarved = 0;
        // Until the player has taken the first block the sound has not begun,
        // so no block is late yet.
        if (decoded <= readyClock && firstHanded < 0) continue;  // behind the picture
        // The last block is filled up with silence by the peer: what lies
        // past the movie's length is left out.
        uint32_t frames = block / frameBytes;
        const double blockStart = m_StreamStartSec + decoded - d;
        if (m_StreamLength > 0 && blockStart + d > m_StreamLength) {
            const double keep = std::max(0.0, m_StreamLength - blockStart) * f.nSamplesPerSec;
            frames = std::min(frames, static_cast<uint32_t>(keep + 0.5));
        }
        const uint32_t outFrameBytes = eightBit ? f.nChannels : frameBytes;
        if (frames > 0) {
            m_Yielded = true;
            if (isAdpcm) m_Adpcm.Decode(coded.get(), static_cast<int>(adpcmBytes), 2, pcm.get());
            if (isAdpcm && eightBit) {
                for (uint32_t i = 0; i < block / 2; ++i) {
                    int16_t s;
                    std::memcpy(&s, pcm.get() + 2 * i, 2);
                    narrow[i] = static_cast<uint8_t>(s / 256 + 128);
                }
            }
            const uint8_t* out = isAdpcm && eightBit ? narrow.get() : pcm.get();
            if (!HandOverSound(out, static_cast<int32_t>(frames * outFrameBytes), m_StreamAudioStop)) break;
            if (!handedAny) firstHanded = decoded - d;
            handedAny = true;
        }
        m_StreamSoundEnd = blockStart + static_cast<double>(frames) / f.nSamplesPerSec;
        m_Progress.Notify();
    }
    m_StreamAudioRing.Reset();
    m_StreamAudioDecoderRunning = 0;
    m_Progress.Notify();
}
