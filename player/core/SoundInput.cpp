/*
 * Captures sound from an input device or from the computer's own output, brings each block to the
 * chosen format and volume, and writes it to a file or just measures it. SelectDevice notes the
 * source format; Start builds the writer and, where formats differ, the converter, and only then
 * opens the source. From there blocks come in through InputFloat or InternalAudioProc, become
 * 16-bit samples in m_Pcm and meet in Process16. Stop ends the source before it finishes the file,
 * which lets the chain use the writers without a lock. SealWavFile stands apart and rewrites the
 * sizes in a WAV header.
 */
#include "SoundInput.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "AudioIn.h"
#include "AvfMovie.h"
#include "InternalAudio.h"
#include "PlayerState.h"
#include "Wave.h"

namespace zemplayer {

namespace {

// SDL's disk and dummy drivers do not say what their default capture
// device delivers; SDL converts to what is asked, so stereo at the
// common 48 kHz is as good as any.
constexpr int32_t kAssumedChannels = 2;
constexpr int32_t kAssumedRate = 48000;
// The low-pass before a rate reduction: 2N + 1 taps.
constexpr int32_t kFilterHalfTaps = 20;
// Output room of one converted block, in multiples of the input block.
constexpr int32_t kConvertRoom = 20;

void OnInput(void* user, const float* samples, int32_t frames)
{
    static_cast<CSoundInput*>(user)->InputFloat(samples, frames);
}

int32_t Clip(double v, int32_t limit)
{
    if (!(v < limit)) return v != v ? 0 : limit;  // NaN gives silence
    if (v < -limit) return -limit;
    return static_cast<int32_t>(v);  // truncated toward zero
}

}  // namespace

std::unique_ptr<CSoundInput> NewSoundInput()
{
    auto make = PlayerState().m_SoundInputFactory.load();
    return std::unique_ptr<CSoundInput>(make ? make() : new CSoundInput());
}

void SetSoundInputFactoryForTest(CSoundInput* (*make)()) { PlayerState().m_SoundInputFactory = make; }

bool SealWavFile(const char* path, int32_t blockAlign)
{
    constexpr int64_t kHeader = 44;
    FILE* f = std::fopen(path, "r+b");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    int64_t data = ok ? static_cast<int64_t>(std::ftell(f)) - kHeader : -1;
    // Only whole frames are counted: 1047 bytes on disk with blockAlign 4 leave 1003, cut to 1000,
    // so the RIFF size becomes 1036 and the data size 1000. The bytes beyond stay in the file.
    if (blockAlign > 0 && data > 0) data -= data % blockAlign;
    ok = ok && data >= 0 && data <= 0xFFFFFFFFll - kHeader;
    if (ok) {
        const uint32_t riff = static_cast<uint32_t>(data + kHeader - 8);
        const uint32_t bytes = static_cast<uint32_t>(data);
        uint8_t le[4];
        auto put = [&](long at, uint32_t v) {
            for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(v >> (8 * i));
            return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(le, 1, 4, f) == 4;
        };
        ok = put(4, riff) && put(40, bytes);
    }
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

CSoundInput::CSoundInput() = default;

CSoundInput::~CSoundInput()
{
    // In a destructor this call reaches CSoundInput's StopSource, not an override. A subclass with
    // its own source has to call Stop in its own destructor, while that source still exists.
    if (m_Running.load()) Stop();
    FreeWriters();
}

std::vector<tagAudioInputDev> CSoundInput::GetDeviceList()
{
    std::vector<tagAudioInputDev> list;
    const std::vector<tagAudioInDevice> devices = AudioInputDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
        if (CountChannels(true, static_cast<uint32_t>(i)) < 1) continue;
        tagAudioInputDev dev;
        dev.id = static_cast<uint32_t>(i);
        std::snprintf(dev.name, sizeof dev.name, "%s", devices[i].name.c_str());
        list.push_back(dev);
    }
    if (InternalAudioAvailable()) {
        for (const auto& [id, name] :
             {std::pair{kInternalAudioAll, "内部音声"}, std::pair{kInternalAudioApp, "内部音声 (指定アプリのみ)"}}) {
            tagAudioInputDev dev;
            dev.id = id;
            std::snprintf(dev.name, sizeof dev.name, "%s", name);
            list.push_back(dev);
        }
    }
    return list;
}

int32_t CSoundInput::CountChannels(bool input, uint32_t id)
{
    if (!input) return 0;
    const std::vector<tagAudioInDevice> devices = AudioInputDevices();
    if (id >= devices.size()) return 0;
    return devices[id].channels > 0 ? devices[id].channels : kAssumedChannels;
}

void CSoundInput::SetSourceFormat(double rate, int32_t channels)
{
    m_SrcRate = rate;
    m_SrcChannels = channels;
    m_Ready = rate > 0 && channels > 0;
}

int32_t CSoundInput::SelectDevice(const tagAudioInputDev& dev)
{
    m_Device = dev;
    // Cleared first, so that after a failed selection Start refuses instead of using the former
    // device's format.
    m_Ready = false;
    if (dev.id == kInternalAudioAll || dev.id == kInternalAudioApp) {
        SetSourceFormat(RecordEx::kSinkRate, 2);
        return 1;
    }
    const std::vector<tagAudioInDevice> devices = AudioInputDevices();
    if (dev.id >= devices.size()) return 0;
    const tagAudioInDevice& d = devices[dev.id];
    SetSourceFormat(d.rate > 0 ? d.rate : kAssumedRate, d.channels > 0 ? d.channels : kAssumedChannels);
    return m_Ready ? 1 : 0;
}

bool CSoundInput::StartSource()
{
    if (m_Device.id == kInternalAudioAll || m_Device.id == kInternalAudioApp) {
        m_Internal = StartInternalAudio(this, &CSoundInput::InternalAudioProc);
        return m_Internal;
    }
    // m_Input is set before Open, so StopSource can close it after a failed Open too. The device
    // is opened by name, with null for an empty one, and with all its channels; the chain drops
    // those beyond two.
    m_Input = std::make_unique<CAudioIn>();
    return m_Input->Open(m_Device.name[0] != '\0' ? m_Device.name : nullptr, m_SrcChannels,
                         static_cast<int32_t>(m_SrcRate), OnInput, this);
}

void CSoundInput::StopSource()
{
    if (m_Input) m_Input->Close();
    m_Input.reset();
    if (m_Internal) StopInternalAudio(this);
    m_Internal = false;
}

int32_t CSoundInput::Start(const char* path, int32_t kind, int32_t rate, int32_t channels, int32_t bits,
                           int32_t bitrate, double volume)
{
    if (!m_Ready || m_Running.load() || rate < 1 || (channels != 1 && channels != 2)) return 0;
    if (kind >= 0 && (!path || !*path)) return 0;
    const int32_t srcChannels = std::min(m_SrcChannels, 2);
    const int32_t srcRate = static_cast<int32_t>(m_SrcRate);
    const bool same = srcRate == rate && srcChannels == channels;
    const bool wav = kind >= 0 && kind != kKindM4A;

    m_WriteFailed = false;
    m_Bits = 16;
    if (kind == kKindM4A) {
        m_M4A = AVF_WriteOpen(path, 0, 0, 0, 0, 0, 0, 1, rate, channels, bitrate, 0.0);
        if (AVF_StartEncode(m_M4A, 0) == 0) {
            FreeWriters();
            unlink(path);
            return 0;
        }
    } else if (wav) {
        if (bits != 8 && bits != 16) return 0;
        m_WaveWriter = std::make_unique<CWave>();
        m_Path = path;
        std::string p(path);
        if (m_WaveWriter->SetFormat(channels, rate, bits) != 0 || m_WaveWriter->Open(p.data(), 1) != 0) {
            m_WaveWriter.reset();
            return 0;
        }
        m_Bits = bits;
    }
    m_Channels = channels;
    m_Rate = rate;

    // Stereo 48000 Hz going to stereo 48000 Hz 16-bit needs no processor, and only the volume
    // touches the samples; a change of rate, channels or width does need one.
    if (!same || (wav && bits != 16)) {
        m_Processor = std::make_unique<CWave>();
        // Frequencies above half the new rate would fold back as false tones, so they are cut
        // first: 48000 to 22050 Hz filters at 11025 Hz. Raising the rate needs no filter.
        if (m_SrcRate > rate)
            m_Filter = m_Processor->SetFilter(srcChannels, srcRate, 16, rate / 2.0, 0.0, kFilterHalfTaps);
        m_Convert = m_Processor->SetConvert(srcChannels, srcRate, 16, channels, rate, m_Bits);
        if (!m_Convert) {
            FreeWriters();
            if (kind >= 0) unlink(path);
            return 0;
        }
    }

    m_LevelL = 0;
    m_LevelR = 0;
    m_Volume = volume;
    // Set before the source opens because InputFloat and InternalAudioProc drop blocks while it is
    // false, and the first block may arrive before StartSource returns. Writers, converter and
    // volume must therefore be ready above this line.
    m_Running = true;
    if (!StartSource()) {
        m_Running = false;
        StopSource();
        FreeWriters();
        if (kind >= 0) unlink(path);
        return 0;
    }
    return 1;
}

int32_t CSoundInput::Stop()
{
    // The exchange lets one call through; a second Stop, or one without a Start, returns 0 and
    // touches nothing.
    if (!m_Running.exchange(false)) return 0;
    StopSource();
    bool ok = !m_WriteFailed.load();
    if (m_M4A && AVF_WriteClose(m_M4A) == 0) ok = false;
    m_M4A = nullptr;
    if (m_WaveWriter) {
        const int32_t align = m_Channels * (m_Bits / 8);
        if (m_WaveWriter->Close() != 0) {
            ok = false;
            // A write that met a full disk leaves the header unwritten.
            SealWavFile(m_Path.c_str(), align);
        }
    }
    FreeWriters();
    return ok ? 1 : 0;
}

void CSoundInput::FreeWriters()
{
    if (m_M4A) AVF_WriteClose(m_M4A);
    m_M4A = nullptr;
    if (m_WaveWriter) m_WaveWriter->Close();
    m_WaveWriter.reset();
    // The filter and the converter are released through the processor, so they go before it. Each
    // pointer is nulled, which lets this run again in the destructor after Stop.
    if (m_Processor) {
        if (m_Filter) m_Processor->DelFilter(m_Filter);
        if (m_Convert) m_Processor->DelConvert(m_Convert);
    }
    m_Filter = nullptr;
    m_Convert = nullptr;
    m_Processor.reset();
}

// The leading :: picks the global function; without it the method would call itself without end.
int16_t CSoundInput::FloatToPcm16(float sample) { return ::FloatToPcm16(sample); }

void CSoundInput::InputFloat(const float* samples, int32_t frames)
{
    if (!m_Running.load() || !samples || frames <= 0) return;
    const int32_t keep = std::min(m_SrcChannels, 2);
    m_Pcm.resize(static_cast<size_t>(frames) * keep);
    // The source index steps by all source channels and the target by at most two: with 6
    // channels, frame 10 is read from 60 and 61 and stored at 20 and 21.
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < keep; ++c)
            m_Pcm[static_cast<size_t>(f) * keep + c] = FloatToPcm16(
                samples[static_cast<size_t>(f) * m_SrcChannels + c]);
    Process16(m_Pcm.data(), frames);
}

void CSoundInput::InternalAudioProc(void* owner, const uint8_t* block, int32_t bytes)
{
    auto* self = static_cast<CSoundInput*>(owner);
    if (!self || !self->m_Running.load() || !block || bytes < 4) return;
    // Four bytes are one stereo 16-bit frame; a rest is dropped, so 1026 bytes give 256 frames.
    // The copy is needed because the chain changes samples in place and the source's block is
    // const.
    const int32_t frames = bytes / 4;
    self->m_Pcm.resize(static_cast<size_t>(frames) * 2);
    std::memcpy(self->m_Pcm.data(), block, static_cast<size_t>(frames) * 4);
    self->Process16(self->m_Pcm.data(), frames);
}

void CSoundInput::Process16(int16_t* pcm, int32_t frames)
{
    const int32_t srcChannels = std::min(m_SrcChannels, 2);
    const int32_t bytes = frames * srcChannels * 2;
    uint8_t* block = reinterpret_cast<uint8_t*>(pcm);
    int32_t len = bytes;
    if (m_Convert) {
        if (m_Filter) m_Processor->Filter(m_Filter, pcm, pcm, bytes);
        // Room for the block at the output's rate and layout, never less
        // than the usual multiple of the input.
        const double outFrames = frames * (m_Rate / m_SrcRate) + 4.0;
        // The multiple of the input is too small for large steps: 100 mono frames at 2000 Hz are
        // 200 bytes, times 20 is 4000, while stereo 16-bit at 48000 Hz takes 2404 frames or 9616
        // bytes.
        const size_t room = std::max(static_cast<size_t>(bytes) * kConvertRoom,
                                     static_cast<size_t>(outFrames) * m_Channels * (m_Bits / 8)) +
                            64;
        if (m_Out.size() < room) m_Out.resize(room);
        len = m_Processor->Convert(m_Convert, pcm, m_Out.data(), bytes);
        block = m_Out.data();
    }
    if (len <= 0) return;
    // The volume comes first so that the file and the meter both get the scaled samples. The meter
    // still runs when writing has failed.
    ApplyVolume(block, len);
    Write(block, len);
    MeasureLevel(block, len);
}

void CSoundInput::Write(uint8_t* block, int32_t bytes)
{
    if (m_WriteFailed.load()) return;
    bool ok = true;
    if (m_M4A)
        ok = AVF_WriteAudio(m_M4A, block, bytes) != 0;
    else if (m_WaveWriter)
        ok = m_WaveWriter->Write(block, bytes) == bytes;
    if (!ok) m_WriteFailed = true;
}

void CSoundInput::ApplyVolume(uint8_t* block, int32_t bytes) const
{
    const double f = m_Volume.load();
    if (m_Bits == 8) {
        // Silence is 128 in 8-bit sound: 228 at factor 1.5 is 100 x 1.5 = 150, clipped to 127 and
        // stored as 255. Even at factor 1.0 a 0 becomes 1.
        for (int32_t i = 0; i < bytes; ++i)
            block[i] = static_cast<uint8_t>(Clip((static_cast<int32_t>(block[i]) - 128) * f, 127) + 128);
        return;
    }
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t s;
        std::memcpy(&s, block + i, 2);
        s = static_cast<int16_t>(Clip(s * f, 32767));
        std::memcpy(block + i, &s, 2);
    }
}

void CSoundInput::MeasureLevel(const uint8_t* block, int32_t bytes)
{
    int32_t peak[2] = {0, 0};
    if (m_Bits == 8) {
        for (int32_t i = 0; i < bytes; ++i) {
            const int32_t a = std::abs(static_cast<int32_t>(block[i]) - 128);
            int32_t& p = peak[m_Channels == 2 ? (i & 1) : 0];
            p = std::max(p, a);
        }
        // Percent of full scale: 64 gives 50. Inside the chain ApplyVolume has clipped to 127, so
        // the meter tops out at 99.
        for (int32_t& p : peak) p = p * 100 / 128;
    } else {
        for (int32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, block + i, 2);
            int32_t& p = peak[m_Channels == 2 ? ((i / 2) & 1) : 0];
            p = std::max(p, std::abs(static_cast<int32_t>(s)));
        }
        for (int32_t& p : peak) p = (p * 100) >> 15;
    }
    m_LevelL = peak[0];
    m_LevelR = m_Channels == 2 ? peak[1] : peak[0];
}

}  // namespace zemplayer
