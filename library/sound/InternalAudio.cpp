/*
 * Turns captured float sound into 44100 Hz stereo 16-bit blocks and passes them to a sink. record
 * picks one of two paths: system sound arrives in OnFloat and goes through a
 * tagAudioChangeSession, a named device arrives in OnDevice and goes through a chain built on its
 * first block. Both scale to 16 bits, low-pass when the rate drops, then convert. stop ends the
 * callbacks before freeing what they use. The free functions at the end keep one running record
 * under g_RunningLock.
 */
#include "InternalAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "AudioIn.h"
#include "SystemAudioIn.h"
#include "Wave.h"
#include "WindowList.h"

uint32_t g_RecordWindowID = 0;

namespace {

constexpr int32_t kFilterHalfTaps = 20;
// The device path's usual converted-block buffer.
constexpr size_t kDeviceBufferBytes = 192000;

int16_t Clip16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32767, 32767)); }

std::mutex g_RunningLock;  // guards g_Running (start, stop, the running record)
std::unique_ptr<RecordEx> g_Running;

}  // namespace

int16_t FloatToPcm16(float sample)
{
    const double v = static_cast<double>(sample) * 32767.0;
    // The negated test is true for NaN as well as for values at or above full scale, so neither
    // reaches the cast below, which is undefined for NaN. 0.5 gives 16383.5 and so 16383.
    if (!(v < 32767)) return static_cast<int16_t>(v != v ? 0 : 32767);  // NaN gives silence
    if (v < -32767) return -32767;
    return static_cast<int16_t>(v);  // truncated toward zero
}

// Any channel count but 1 becomes 2. Equal rates, or one that is not positive, leave filter and
// convert null, and CaptureAudio_Convert then returns the scaled samples directly. The caller
// frees the session with CaptureAudio_Delete.
tagAudioChangeSession* CaptureAudio_Create(int32_t channels, int32_t srcRate, int32_t dstRate, int32_t boost,
                                           int32_t volume)
{
    auto* s = new tagAudioChangeSession;
    s->processor = new CWave;
    s->channels = channels == 1 ? 1 : 2;
    CaptureAudio_SetGain(s, boost, volume);
    s->srcRate = srcRate;
    s->dstRate = dstRate;
    if (srcRate != dstRate && srcRate > 0 && dstRate > 0) {
        // Going down in rate, content above half the target rate would fold back into the band, so
        // it is removed first: 48000 to 44100 cuts at 22050 Hz.
        if (srcRate > dstRate)
            s->filter = s->processor->SetFilter(s->channels, srcRate, 16, dstRate * 0.5, 0.0, kFilterHalfTaps);
        s->convert = s->processor->SetConvert(s->channels, srcRate, 16, s->channels, dstRate, 16);
    }
    return s;
}

void CaptureAudio_SetGain(tagAudioChangeSession* session, int32_t boost, int32_t volume)
{
    if (!session) return;
    session->boost = boost;
    session->volume = volume;
}

// The returned block lies in one of the session's vectors and holds until the next call or
// CaptureAudio_Delete. Less than one float per channel, or no left plane, gives null and length 0.
const int16_t* CaptureAudio_Convert(tagAudioChangeSession* session, const float* left, const float* right,
                                    int32_t bytes, int32_t* outBytes)
{
    if (outBytes) *outBytes = 0;
    if (!session || !left || bytes < 4) return nullptr;
    const int32_t frames = bytes / 4;
    const int32_t ch = session->channels;
    if (!right) right = left;
    const size_t count = static_cast<size_t>(frames) * ch;
    if (session->samples.size() < count) session->samples.resize(count);
    int16_t* out = session->samples.data();
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < ch; ++c) {
            const float v = (c == 0 ? left : right)[f];
            // The volume division truncates before the boost multiplies: 0.5 at volume 50 and
            // boost 3 goes 16383, 8191, 24573.
            const int64_t scaled = static_cast<int64_t>(FloatToPcm16(v)) * session->volume / 100;
            out[static_cast<size_t>(f) * ch + c] = Clip16(scaled * session->boost);
        }
    }
    int32_t len = static_cast<int32_t>(count * 2);
    if (!session->convert) {
        if (outBytes) *outBytes = len;
        return out;
    }
    int16_t* in = out;
    if (session->filter) {
        if (session->filtered.size() < count) session->filtered.resize(count);
        session->processor->Filter(session->filter, in, session->filtered.data(), len);
        in = session->filtered.data();
    }
    // The converter's output at the target rate, with room to spare for
    // its rounding; larger blocks only grow the buffer.
    const size_t room = (static_cast<size_t>(frames) * session->dstRate / session->srcRate + 16) * ch;
    // 480 frames from 48000 to 44100 Hz in stereo ask for (441 + 16) x 2 = 914 samples.
    if (session->converted.size() < room) session->converted.resize(room);
    len = session->processor->Convert(session->convert, in, session->converted.data(), len);
    // A negative length is reported as 0 while the pointer is still returned, so callers test the
    // length too.
    if (outBytes) *outBytes = std::max(len, 0);
    return session->converted.data();
}

void CaptureAudio_Delete(tagAudioChangeSession* session)
{
    if (!session) return;
    if (session->filter) session->processor->DelFilter(session->filter);
    if (session->convert) session->processor->DelConvert(session->convert);
    delete session->processor;
    delete session;
}

std::vector<std::string> CaptureDeviceDisplayNames(const std::vector<std::string>& names)
{
    std::vector<std::string> shown;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto earlier = [&](const std::string& n) {
            return std::find(names.begin(), names.begin() + static_cast<ptrdiff_t>(i), n) !=
                   names.begin() + static_cast<ptrdiff_t>(i);
        };
        std::string name = names[i];
        // Candidates are checked against the given names before i, so Mic, Mic #1, Mic becomes
        // Mic, Mic #1, Mic #2. The results keep the input's order, which lets RecordDevice use one
        // index for both lists.
        for (int n = 1; earlier(name); ++n) name = names[i] + " #" + std::to_string(n);
        shown.push_back(name);
    }
    return shown;
}

// Unlike CaptureAudio_Convert this takes a fractional boost: 0.5 at volume 100 and boost 1.5 gives
// 16383, then 24574. Missing samples or a count below 1 leave `out` empty.
void ShortAudioData(const float* samples, int32_t channels, int32_t frames, int32_t volume, double boost,
                    std::vector<int16_t>* out)
{
    out->clear();
    if (!samples || channels < 1 || frames < 1) return;
    // Channels after the second are dropped, but the source index still steps by the full count:
    // with 6 channels, frame 2 is read at 12 and 13.
    const int32_t keep = std::min(channels, 2);
    out->resize(static_cast<size_t>(frames) * keep);
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < keep; ++c) {
            float v = samples[static_cast<size_t>(f) * channels + c];
            // Beyond full scale (or not a number) the product would leave
            // the 16-bit range before the clip.
            v = v != v ? 0.0f : std::clamp(v, -1.0f, 1.0f);
            const double scaled = std::trunc(static_cast<double>(v) * volume * 32767.0 / 100.0) * boost;
            (*out)[static_cast<size_t>(f) * keep + c] = static_cast<int16_t>(std::clamp(std::trunc(scaled), -32767.0,
                                                                                        32767.0));
        }
    }
}

RecordEx::RecordEx() = default;

RecordEx::~RecordEx() { stop(); }

bool RecordEx::record(uint32_t target, const char* indevName, double boostRatio, int32_t volume, InternalAudioSink sink,
                      void* owner)
{
    stop();
    if (!sink) return false;
    // Stored before either capture starts, because the callbacks read them as soon as blocks
    // arrive.
    m_Sink = sink;
    m_Owner = owner;
    m_Volume = volume;
    m_BoostRatio = boostRatio;
    if (indevName) return RecordDevice(indevName);
    // The session takes an integer factor, so a boost of 1.5 becomes 1 here, while the device path
    // keeps the fraction. It is made before Start because OnFloat uses it.
    m_Session = CaptureAudio_Create(2, kSourceRate, kSinkRate, static_cast<int32_t>(boostRatio), volume);
    m_Capture = std::make_unique<CSystemAudioIn>();
    const bool started = target == 0 ? m_Capture->Start(CSystemAudioIn::Scope::Computer, 0, &RecordEx::OnFloat, this)
                                     : m_Capture->Start(CSystemAudioIn::Scope::Process, WindowProcessId(target),
                                                        &RecordEx::OnFloat, this);
    if (!started) stop();
    return started;
}

// Can be called repeatedly or on a record never started: each pointer is cleared once its object
// is gone.
void RecordEx::stop()
{
    // The capture's thread ends before the state it uses goes.
    if (m_Capture) m_Capture->Stop();
    m_Capture.reset();
    CaptureAudio_Delete(m_Session);
    m_Session = nullptr;
    // OnDevice uses the chain, so the device closes before FreeDeviceChain runs.
    if (m_Device) m_Device->Close();
    m_Device.reset();
    FreeDeviceChain();
}

bool RecordEx::RecordDevice(const char* name)
{
    const std::vector<tagAudioInDevice> devices = AudioInputDevices();
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    const std::vector<std::string> shown = CaptureDeviceDisplayNames(names);
    // The last device of that name; none: the default device.
    const tagAudioInDevice* device = nullptr;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == name) device = &devices[i];
    // Zero matches no real format, so the first block makes OnDevice set up its chain afresh, even
    // after an earlier recording.
    m_AudSrcFreq = 0;
    m_AudSrcCh = 0;
    m_Freq = kSinkRate;
    m_Ch = 2;
    const int32_t rate = device && device->rate > 0 ? device->rate : kSourceRate;
    const int32_t channels = device && device->channels > 0 ? device->channels : 2;
    m_DeviceRate = rate;
    m_DeviceChannels = channels;
    m_Device = std::make_unique<CAudioIn>();
    if (!m_Device->Open(device ? device->name.c_str() : nullptr, channels, rate, &RecordEx::OnDevice, this)) {
        m_Device.reset();
        return false;
    }
    return true;
}

void RecordEx::FreeDeviceChain()
{
    if (m_Processor) {
        if (m_filterpara) m_Processor->DelFilter(m_filterpara);
        if (m_convpara) m_Processor->DelConvert(m_convpara);
    }
    m_filterpara = nullptr;
    m_convpara = nullptr;
    delete m_Processor;
    m_Processor = nullptr;
}

void RecordEx::OnDevice(void* user, const float* samples, int32_t frames)
{
    auto* self = static_cast<RecordEx*>(user);
    if (frames < 1) return;
    const int32_t c = std::min(self->m_DeviceChannels, 2);
    // The chain is set up here, on the first block. A 44100 Hz stereo source gets no processor and
    // goes out unconverted; 44100 Hz mono still gets a converter for the layout, but no filter.
    if (self->m_DeviceRate != self->m_AudSrcFreq || c != self->m_AudSrcCh) {
        self->FreeDeviceChain();
        self->m_AudSrcFreq = self->m_DeviceRate;
        self->m_AudSrcCh = c;
        if (c != self->m_Ch || self->m_DeviceRate != self->m_Freq) {
            self->m_Processor = new CWave;
            self->m_convpara = self->m_Processor->SetConvert(c, self->m_DeviceRate, 16, self->m_Ch, self->m_Freq, 16);
            if (self->m_Freq < self->m_DeviceRate)
                self->m_filterpara = self->m_Processor->SetFilter(c, self->m_DeviceRate, 16, self->m_Freq * 0.5, 0.0,
                                                                  kFilterHalfTaps);
        }
    }
    ShortAudioData(samples, self->m_DeviceChannels, frames, self->m_Volume, self->m_BoostRatio, &self->m_Short);
    int16_t* block = self->m_Short.data();
    int32_t bytes = static_cast<int32_t>(self->m_Short.size() * 2);
    if (self->m_convpara) {
        if (self->m_filterpara) {
            self->m_AudioBuf1.resize(self->m_Short.size());
            self->m_Processor->Filter(self->m_filterpara, block, self->m_AudioBuf1.data(), bytes);
            block = self->m_AudioBuf1.data();
        }
        // Room for the output rate and layout; a block larger than the
        // usual ones grows the buffer rather than overrunning it.
        const size_t room = std::max<size_t>(kDeviceBufferBytes / 2,
                                             (static_cast<size_t>(frames) * self->m_Freq / self->m_DeviceRate + 16) *
                                                 self->m_Ch);
        if (self->m_AudioBuf2.size() < room) self->m_AudioBuf2.resize(room);
        bytes = self->m_Processor->Convert(self->m_convpara, block, self->m_AudioBuf2.data(), bytes);
        block = self->m_AudioBuf2.data();
    }
    // The block lies in this record's buffers and later callbacks overwrite it, so a sink that
    // keeps the sound has to copy it.
    if (bytes > 0) self->m_Sink(self->m_Owner, reinterpret_cast<const uint8_t*>(block), bytes);
}

void RecordEx::OnFloat(void* user, const float* samples, int32_t frames)
{
    auto* self = static_cast<RecordEx*>(user);
    const size_t n = static_cast<size_t>(frames);
    self->m_Left.resize(n);
    self->m_Right.resize(n);
    for (size_t f = 0; f < n; ++f) {
        self->m_Left[f] = samples[2 * f];
        self->m_Right[f] = samples[2 * f + 1];
    }
    int32_t bytes = 0;
    const int16_t* block = CaptureAudio_Convert(self->m_Session, self->m_Left.data(), self->m_Right.data(), frames * 4,
                                                &bytes);
    if (block && bytes > 0) self->m_Sink(self->m_Owner, reinterpret_cast<const uint8_t*>(block), bytes);
}

bool InternalAudioAvailable() { return CSystemAudioIn::ServerAnswers(); }

bool StartInternalAudio(void* owner, InternalAudioSink sink)
{
    std::lock_guard<std::mutex> lock(g_RunningLock);
    // The old capture ends before the new one starts, so a failed start leaves none running. Its
    // thread is ended with the lock held, so a sink must not call the functions that take this
    // lock.
    g_Running.reset();
    auto rec = std::make_unique<RecordEx>();
    if (!rec->record(g_RecordWindowID, nullptr, 1, 100, sink, owner)) return false;
    g_Running = std::move(rec);
    return true;
}

void StopInternalAudio(const void* owner)
{
    std::lock_guard<std::mutex> lock(g_RunningLock);
    // A stop from a replaced owner returns before g_RecordWindowID is cleared, leaving the newer
    // recording alone.
    if (owner && (!g_Running || g_Running->owner() != owner)) return;
    g_Running.reset();
    g_RecordWindowID = 0;
}

// The lock covers only the reading of the pointer; the record itself lasts until the next start or
// effective stop.
RecordEx* RunningInternalAudio()
{
    std::lock_guard<std::mutex> lock(g_RunningLock);
    return g_Running.get();
}
