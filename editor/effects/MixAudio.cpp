#include "MixAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "AudioConv.h"
#include "RingBuf.h"
#include "Wave.h"
#include "winport.h"

namespace zemcut {

namespace {

constexpr uint32_t kWriteWaitMs = 0x7FFFFFFF;
constexpr uint32_t kReadWaitMs = 1000;
// Mixing pauses this long before the end of the mix.
constexpr double kEndMarginSec = 0.2;
// Within this of its end an entry that has too little is left out.
constexpr double kEntryTailSec = 0.5;

// No limit to a wait for a reader (a mix that feeds an export).
constexpr uint32_t kNoWaitLimit = 0xFFFFFFFF;
// How often a wait for a reader looks whether it has ended, and a mixer at
// rest at the end whether a seek moved it back.
constexpr uint32_t kReaderSliceMs = 10;

// Near its end an entry's reader may hold less than a whole block for good,
// so a short ring is not read with the usual wait. A reader still decoding
// only lags behind, though: it is waited for (as long as a read would wait,
// or without limit), so what is mixed does not depend on how fast the mix
// is drained. True when the ring holds `need` bytes.
bool WaitForReader(CAudioConv* reader, CRingBuf* ring, int32_t need, const std::atomic<uint32_t>& stop,
                   uint32_t limitMs)
{
    const uint32_t t0 = GetTickCount();
    const auto enough = [need](int32_t stored) { return stored >= need; };
    while (ring->GetValidSize() < need) {
        // An ended reader has put all its sound in the ring.
        if (!reader || reader->IsDecodeEnd()) return ring->GetValidSize() >= need;
        const uint32_t spent = GetTickCount() - t0;
        if (stop.load() != 0 || (limitMs != kNoWaitLimit && spent >= limitMs)) return false;
        // Woken by the reader's writes and by the stop request; the slice
        // bounds the wait for a reader that ends without writing again.
        const uint32_t slice = limitMs == kNoWaitLimit ? kReaderSliceMs : std::min(kReaderSliceMs, limitMs - spent);
        ring->WaitUntil(enough, slice, [&stop] { return stop.load() != 0; });
    }
    return true;
}

uint8_t Silence(int32_t bits) { return bits == 8 ? 128 : 0; }

int32_t FrameBytes(const WAVEFORMATEX& f) { return f.nChannels * f.wBitsPerSample / 8; }

// Bytes of one chunk of a format: two FFT frames of its rate.
int64_t ChunkBytes(const WAVEFORMATEX& f)
{
    const int32_t frames = CWave::ipow(2, CWave::GetFFTFrameSizeInPower(static_cast<int32_t>(f.nSamplesPerSec)));
    return 2LL * frames * FrameBytes(f);
}

CRingBuf* NewRing(int32_t size)
{
    auto* r = new CRingBuf;
    r->AllocBuf(size);
    return r;
}

}  // namespace

CMixAudio::CMixAudio()
    : m_OutRingBuf(nullptr), m_StopReq(0), m_InThread(0), m_OutFormat{}, m_EndSec(0.0), m_CurSec(0.0), m_InMix(0)
{
    for (auto& b : m_WorkBuf) b.assign(kMinBufSize, 0);
}

CMixAudio::~CMixAudio()
{
    // The owner stops first; a forgotten stop must not leave the thread
    // reading freed entries.
    StopMix();
    DelAllFiles();
}

// ---------------------------------------------------------------- list

void CMixAudio::RecalcEndSec()
{
    double end = 0.0;
    for (const auto& e : m_File) {
        if (e.m_StartSec + e.m_LengthSec > end) end = e.m_StartSec + e.m_LengthSec;
    }
    m_EndSec = end;
}

void CMixAudio::FreeConverters(tagAudioMixFile& e)
{
    if (e.m_FilterPara) m_Wave.DelFilter(e.m_FilterPara);
    if (e.m_ConvertPara) m_Wave.DelConvert(e.m_ConvertPara);
    e.m_FilterPara = nullptr;
    e.m_ConvertPara = nullptr;
    e.m_Unmixable = false;
}

void CMixAudio::FreeEntry(tagAudioMixFile& e)
{
    FreeConverters(e);
    if (e.m_AudioConv) e.m_AudioConv->Close();
    delete e.m_AudioConv;
    delete e.m_RingBuf[0];
    delete e.m_RingBuf[1];
    e.m_AudioConv = nullptr;
    e.m_RingBuf[0] = e.m_RingBuf[1] = nullptr;
}

bool CMixAudio::AddFile(const char* path, double lengthSec)
{
    if (m_InMix || !path || std::strlen(path) >= sizeof(tagAudioMixFile::m_Path)) return false;
    tagAudioMixFile e{};
    std::strcpy(e.m_Path, path);
    e.m_RingBuf[0] = NewRing(kMinBufSize);
    e.m_RingBuf[1] = NewRing(kMinBufSize);
    e.m_RingSize[0] = e.m_RingSize[1] = kMinBufSize;
    e.m_AudioConv = new CAudioConv;
    if (!e.m_AudioConv->Open(path, e.m_RingBuf[0])) {
        FreeEntry(e);
        return false;
    }
    e.m_AudioConv->Seek(0.0);
    const char* slash = std::strrchr(path, '/');
    std::strcpy(e.m_Name, slash ? slash + 1 : path);
    e.m_StartSec = 0.0;
    // A negative length is the file's own.
    e.m_LengthSec = lengthSec < 0 ? e.m_AudioConv->GetAllSec() : lengthSec;
    e.m_Volume = 100;
    m_File.push_back(e);
    RecalcEndSec();
    return true;
}

void CMixAudio::DelFile(int32_t n)
{
    if (m_InMix || m_File.empty()) return;
    if (m_File.size() == 1) {
        FreeEntry(m_File[0]);
        m_File.clear();
        m_EndSec = 0.0;
    } else {
        if (n < 0 || n >= GetFileNum()) return;
        FreeEntry(m_File[static_cast<size_t>(n)]);
        m_File.erase(m_File.begin() + n);
        RecalcEndSec();
    }
    if (m_CurSec.load() > m_EndSec) m_CurSec = m_EndSec;
}

void CMixAudio::DelAllFiles()
{
    while (!m_File.empty()) DelFile(0);
}

void CMixAudio::Clear()
{
    StopMix();
    DelAllFiles();
    m_OutRingBuf = nullptr;
    m_InMix = 0;
    m_InThread = 0;
    m_EndSec = 0.0;
    m_CurSec = 0.0;
}

void CMixAudio::SetFileList(CMixAudio* source)
{
    Clear();
    if (!source || source == this) return;
    for (int32_t i = 0; i < source->GetFileNum(); ++i) {
        if (!AddFile(source->GetPath(i), source->GetLengthSec(i))) continue;
        const int32_t n = GetFileNum() - 1;
        SetStartSec(n, source->GetStartSec(i));
        SetVolume(n, source->GetVolume(i));
    }
}

void CMixAudio::SetStartSec(int32_t n, double sec)
{
    if (n < 0 || n >= GetFileNum()) return;
    m_File[static_cast<size_t>(n)].m_StartSec = sec;
    RecalcEndSec();
}

void CMixAudio::SetVolume(int32_t n, int32_t percent)
{
    if (n < 0 || n >= GetFileNum()) return;
    std::atomic_ref<int32_t>(m_File[static_cast<size_t>(n)].m_Volume).store(percent, std::memory_order_relaxed);
}

const tagAudioMixFile* CMixAudio::GetEntry(int32_t n) const
{
    return n >= 0 && n < static_cast<int32_t>(m_File.size()) ? &m_File[static_cast<size_t>(n)] : nullptr;
}

const char* CMixAudio::GetPath(int32_t n) const
{
    const tagAudioMixFile* e = GetEntry(n);
    return e ? e->m_Path : nullptr;
}

const char* CMixAudio::GetName(int32_t n) const
{
    const tagAudioMixFile* e = GetEntry(n);
    return e ? e->m_Name : nullptr;
}

double CMixAudio::GetStartSec(int32_t n) const
{
    const tagAudioMixFile* e = GetEntry(n);
    return e ? e->m_StartSec : 0.0;
}

double CMixAudio::GetLengthSec(int32_t n) const
{
    const tagAudioMixFile* e = GetEntry(n);
    return e ? e->m_LengthSec : 0.0;
}

int32_t CMixAudio::GetVolume(int32_t n) const
{
    const tagAudioMixFile* e = GetEntry(n);
    return e ? e->m_Volume : 0;
}

// ---------------------------------------------------------------- output

int32_t CMixAudio::SetOutput(CRingBuf* ring)
{
    m_OutRingBuf = ring;
    m_OutFormat = WAVEFORMATEX{};
    m_OutFormat.nChannels = 2;
    m_OutFormat.nSamplesPerSec = 44100;
    m_OutFormat.wBitsPerSample = 16;
    return 1;
}

void CMixAudio::GetWaveFormat(WAVEFORMATEX* out) const
{
    if (out) *out = m_OutFormat;
}

int32_t CMixAudio::GetBlockBytes() const
{
    const int32_t frame = FrameBytes(m_OutFormat);
    if (frame <= 0 || m_OutFormat.nSamplesPerSec == 0) return 0;
    const int64_t frames = CWave::ipow(2,
                                       CWave::GetFFTFrameSizeInPower(static_cast<int32_t>(m_OutFormat.nSamplesPerSec)));
    return static_cast<int32_t>(2 * frames * frame);
}

void CMixAudio::SizeBuffers(tagAudioMixFile& e, const WAVEFORMATEX& fmt, int32_t blockBytes)
{
    // A chunk of a fast, deep source (192 kHz 24-bit stereo: 196,608 bytes)
    // is larger than one second of CD sound, and a converter's output can be
    // larger than its input: every chunk must fit its ring and the work
    // buffers, or its sound is lost. Ordinary files keep the usual sizes.
    const int64_t chunk = ChunkBytes(fmt);
    int64_t converted = 0;
    if (e.m_ConvertPara && fmt.nSamplesPerSec > 0) {
        const int64_t inFrames = chunk / std::max(1, FrameBytes(fmt));
        const int64_t outFrames = inFrames * m_OutFormat.nSamplesPerSec / fmt.nSamplesPerSec + 3;
        converted = outFrames * FrameBytes(m_OutFormat);
    }
    const int64_t work = std::max<int64_t>({kMinBufSize, blockBytes, chunk, converted});
    for (auto& b : m_WorkBuf) {
        if (static_cast<int64_t>(b.size()) < work) b.assign(static_cast<size_t>(work), 0);
    }
    // [0] holds a block or a chunk with room for the reader to go on; [1]
    // holds less than a block plus one converted chunk.
    const int64_t want[2] = {std::max<int64_t>(kMinBufSize, 2 * std::max<int64_t>(blockBytes, chunk) + 1),
                             std::max<int64_t>(kMinBufSize, blockBytes + converted + 1)};
    for (int i = 0; i < 2; ++i) {
        if (e.m_RingSize[i] >= want[i]) continue;
        CRingBuf* old = e.m_RingBuf[i];
        e.m_RingBuf[i] = NewRing(static_cast<int32_t>(want[i]));
        e.m_RingSize[i] = static_cast<int32_t>(want[i]);
        if (i == 0) e.m_AudioConv->SetRingBuf(e.m_RingBuf[0]);
        delete old;
    }
}

void CMixAudio::StartMix(int32_t rate, int32_t channels, int32_t bits)
{
    if (m_InMix) return;
    if (rate >= 0) {
        m_OutFormat = WAVEFORMATEX{};
        m_OutFormat.nChannels = static_cast<uint16_t>(channels);
        m_OutFormat.nSamplesPerSec = static_cast<uint32_t>(rate);
        m_OutFormat.wBitsPerSample = static_cast<uint16_t>(bits);
    }
    const int32_t block = GetBlockBytes();
    const double cur = m_CurSec.load();
    for (auto& e : m_File) {
        WAVEFORMATEX f{};
        e.m_AudioConv->GetWaveFormat(&f);
        FreeConverters(e);
        if (f.nChannels != m_OutFormat.nChannels || f.nSamplesPerSec != m_OutFormat.nSamplesPerSec ||
            f.wBitsPerSample != m_OutFormat.wBitsPerSample) {
            if (f.nSamplesPerSec > m_OutFormat.nSamplesPerSec) {
                e.m_FilterPara = m_Wave.SetFilter(f.nChannels, static_cast<int32_t>(f.nSamplesPerSec), f.wBitsPerSample,
                                                  static_cast<double>(m_OutFormat.nSamplesPerSec / 2), -1.0, 20);
            }
            e.m_ConvertPara = m_Wave.SetConvert(f.nChannels, static_cast<int32_t>(f.nSamplesPerSec), f.wBitsPerSample,
                                                m_OutFormat.nChannels, static_cast<int32_t>(m_OutFormat.nSamplesPerSec),
                                                m_OutFormat.wBitsPerSample);
            e.m_Unmixable = e.m_ConvertPara == nullptr;
        }
        SizeBuffers(e, f, block);
        e.m_AudioConv->Seek(std::max(0.0, cur - e.m_StartSec));
        e.m_RingBuf[0]->Reset();
        e.m_RingBuf[1]->Reset();
        e.m_AudioConv->SetAudioDelay(m_AudioDelay);
        e.m_AudioConv->StartDecode(1, -1, -1, -1, -1.0);
    }
    m_StopReq = 0;
    m_InThread = 1;
    m_InMix = 1;
    m_Thread = CreateJoinableThread(MixThread, this);
    if (!m_Thread) {
        m_InThread = 0;
        StopMix();
    }
}

void CMixAudio::Seek(double seconds)
{
    m_CurSec = seconds;
    for (auto& e : m_File) {
        e.m_AudioConv->StopDecode();
        e.m_AudioConv->Seek(std::max(0.0, seconds - e.m_StartSec));
    }
    if (m_OutRingBuf) m_OutRingBuf->Reset();
}

void CMixAudio::StopMix()
{
    if (!m_InMix) return;
    {
        std::lock_guard<std::mutex> lock(m_RestLock);
        m_StopReq = 1;
    }
    m_RestWake.notify_all();
    // A mixer waiting for a reader or for room looks at the request now.
    if (m_OutRingBuf) m_OutRingBuf->Wake();
    for (auto& e : m_File)
        if (e.m_RingBuf[0]) e.m_RingBuf[0]->Wake();
    // Joined: the thread has returned before the entries change.
    CloseHandle(m_Thread);
    m_Thread = nullptr;
    if (m_OutRingBuf) m_OutRingBuf->Reset();
    for (auto& e : m_File) {
        e.m_AudioConv->StopDecode();
        FreeConverters(e);
    }
    m_InMix = 0;
}

// ---------------------------------------------------------------- mixing

void* CMixAudio::MixThread(void* self)
{
    auto* mix = static_cast<CMixAudio*>(self);
    mix->MixThreadProc();
    mix->m_InThread = 0;
    return nullptr;
}

void CMixAudio::MixThreadProc()
{
    const int32_t len = GetBlockBytes();
    std::vector<uint8_t> block(static_cast<size_t>(std::max(len, 0)));
    do {
        CRingBuf* out = m_OutRingBuf;
        // A mix that feeds an export goes on to its last sample (the
        // export takes the mix up to its end and starts it over there);
        // one that is played rests a little before.
        const double stop = m_EndSec - (m_WaitReaders ? 0.0 : kEndMarginSec);
        const bool due = len > 0 && out && m_CurSec.load() < stop;
        // Two blocks at most wait in the output ring.
        const auto room = [out, len](int32_t stored) { return stored <= len && out->GetFreeSize() >= len; };
        if (due && room(out->GetValidSize())) {
            const double next = MixBlock(block.data(), len);
            out->Write(block.data(), len, kWriteWaitMs);
            // The position moves once the block is in the ring: an export
            // that sees the mix at its end takes what the ring holds as all
            // of it, and would fill the last block with silence otherwise.
            m_CurSec = next;
        } else if (due) {
            // At rest until the consumer takes a block (its read, or a
            // seek's reset, wakes this wait) or the stop request comes.
            out->WaitUntil(room, INFINITE, [this] { return m_StopReq.load() != 0; });
        } else {
            // At the end, or with nothing to mix into: only the stop
            // request, or a seek that moves the position back, ends the rest.
            std::unique_lock<std::mutex> lock(m_RestLock);
            m_RestWake.wait_for(lock, std::chrono::milliseconds(kReaderSliceMs),
                                [this] { return m_StopReq.load() != 0; });
        }
    } while (!m_StopReq.load());
}

CRingBuf* CMixAudio::ChooseSource(tagAudioMixFile& e, int32_t len)
{
    if (e.m_RingBuf[1]->GetValidSize() >= len) return e.m_RingBuf[1];
    const bool nearEnd = m_CurSec.load() >= e.m_StartSec + e.m_LengthSec - kEntryTailSec;
    // A reader that has the bytes, has ended or is waited for no longer: a
    // short ring near the entry's end leaves it out of the block.
    const auto ready = [&](int32_t need) {
        if (m_WaitReaders) {
            // A reader that ended short has put its last sound in the
            // ring: mixed, the rest of the block silence.
            const bool full = WaitForReader(e.m_AudioConv, e.m_RingBuf[0], need, m_StopReq, kNoWaitLimit);
            return full || !nearEnd || e.m_RingBuf[0]->GetValidSize() > 0;
        }
        return !nearEnd || WaitForReader(e.m_AudioConv, e.m_RingBuf[0], need, m_StopReq, kReadWaitMs);
    };
    if (!e.m_ConvertPara) return ready(len) ? e.m_RingBuf[0] : nullptr;
    WAVEFORMATEX f{};
    e.m_AudioConv->GetWaveFormat(&f);
    const auto chunk = static_cast<int32_t>(ChunkBytes(f));
    uint8_t* in = m_WorkBuf[1].data();
    uint8_t* mid = m_WorkBuf[2].data();
    do {
        if (!ready(chunk)) return m_WaitReaders && e.m_RingBuf[1]->GetValidSize() > 0 ? e.m_RingBuf[1] : nullptr;
        // What a short read leaves unfilled is converted as silence.
        std::memset(in, Silence(f.wBitsPerSample), static_cast<size_t>(chunk));
        e.m_RingBuf[0]->Read(in, chunk, m_WaitReaders ? 0 : kReadWaitMs);
        int32_t produced = 0;
        if (e.m_FilterPara) {
            m_Wave.Filter(e.m_FilterPara, in, mid, chunk);
            produced = m_Wave.Convert(e.m_ConvertPara, mid, in, chunk);
            e.m_RingBuf[1]->Write(in, produced, 0);
        } else {
            produced = m_Wave.Convert(e.m_ConvertPara, in, mid, chunk);
            e.m_RingBuf[1]->Write(mid, produced, 0);
        }
        // A converter that yields nothing would never fill the ring.
        if (produced <= 0 || m_StopReq.load()) return nullptr;
    } while (e.m_RingBuf[1]->GetValidSize() < len);
    return e.m_RingBuf[1];
}

double CMixAudio::MixBlock(uint8_t* out, int32_t len)
{
    const int32_t bits = m_OutFormat.wBitsPerSample;
    const uint8_t silence = Silence(bits);
    std::memset(out, silence, static_cast<size_t>(len));
    const double cur = m_CurSec.load();
    uint8_t* w = m_WorkBuf[0].data();
    for (auto& e : m_File) {
        if (e.m_StartSec > cur || e.m_Unmixable) continue;
        std::memset(w, silence, static_cast<size_t>(len));
        CRingBuf* src = ChooseSource(e, len);
        if (!src) continue;
        // A waited-for reader has given all it will.
        src->Read(w, len, m_WaitReaders ? 0 : kReadWaitMs);
        // Formed in 64 bits: the volume is not limited.
        const int64_t volume = std::atomic_ref<int32_t>(e.m_Volume).load(std::memory_order_relaxed);
        if (bits == 8) {
            for (int32_t i = 0; i < len; ++i) {
                const auto scaled = static_cast<int64_t>(static_cast<double>((w[i] - 128) * volume) / 100.0);
                const int64_t v = std::clamp<int64_t>(scaled + out[i] - 128, -127, 127);
                out[i] = static_cast<uint8_t>(v + 128);
            }
        } else {
            auto* o = reinterpret_cast<int16_t*>(out);
            const auto* in = reinterpret_cast<const int16_t*>(w);
            for (int32_t i = 0; i < len / 2; ++i) {
                const int64_t s = o[i] + static_cast<int64_t>(static_cast<double>(in[i] * volume) / 100.0);
                o[i] = static_cast<int16_t>(s >= 32767 ? 32767 : (s < -32766 ? -32767 : s));
            }
        }
    }
    const double byteRate = static_cast<double>(FrameBytes(m_OutFormat)) * m_OutFormat.nSamplesPerSec;
    return cur + len / byteRate;
}

}  // namespace zemcut
