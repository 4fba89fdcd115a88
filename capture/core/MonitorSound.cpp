/*
 * Turns captured PCM into processed blocks of one fixed size and either plays them on an output
 * device or hands them to the web sink. Write collects bytes in the input ring, runs each full
 * block through the effects and passes it to Output, which fills the play ring or calls the sink.
 * On the device path, Render drains the play ring from the device's callback. The output is
 * selected first, then Start builds the rings and effect states, and Stop takes them down again.
 */
#include "MonitorSound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AudioIn.h"
#include "AudioOut.h"
#include "DeliveryServer.h"
#include "RingBuf.h"
#include "ServerGlue.h"

namespace screnvo {

namespace {

// Paired by index with the first ten entries of the settings' db array; entry 10 is the boost and
// has no frequency.
constexpr double kBandHz[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr float kBandWidth = 0.3f;
constexpr int32_t kRingTimeoutMs = 100;
// Frames of one device callback: small beside the 2048-frame block, so the
// two-block bound of the play ring sets the delay.
constexpr int32_t kDeviceSliceFrames = 512;

class DeviceOutput final : public CMonitorOutput {
public:
    std::vector<std::string> DeviceNames() override { return AudioOutputDeviceNames(); }
    int32_t DeviceChannels(bool input, int32_t index) override
    {
        if (!input) return AudioOutputDeviceChannels(index);
        const std::vector<tagAudioInDevice> devices = AudioInputDevices();
        // The input list is read anew on each call, so an index from an older list may be out of
        // range and then gives 0.
        return index >= 0 && size_t(index) < devices.size() ? devices[size_t(index)].channels : 0;
    }
    bool Open(const char* name, int32_t channels, int32_t rate, Render render, void* user) override
    {
        return m_Out.Open(name, channels, rate, render, user, kDeviceSliceFrames) != CAudioOut::kOpenFailed;
    }
    void Close() override { m_Out.Close(); }

private:
    CAudioOut m_Out;
};

}  // namespace

std::unique_ptr<CMonitorOutput> MakeDeviceMonitorOutput() { return std::make_unique<DeviceOutput>(); }

CSound::CSound(const RecMonSettingsSource& settings, std::unique_ptr<CMonitorOutput> output, WebSink webSink)
    : m_Output(output ? std::move(output) : MakeDeviceMonitorOutput()), m_WebSink(std::move(webSink)),
      m_Settings(settings)
{
    if (!m_WebSink) {
        // The server is looked up for every block, so one that starts or ends while the monitor
        // runs is noticed at the next block.
        m_WebSink = [](const uint8_t* pcm, int32_t bytes) {
            if (auto server = DeliveryServer_Get()) server->PutSound(0, pcm, bytes, 44100, 2, 16);
        };
    }
}

CSound::~CSound() { Stop(); }

void CSound::Start(int32_t channels, int32_t rate, int32_t bits)
{
    // Must come before the lock: Stop takes the same non-recursive mutex.
    Stop();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Running = true;
    m_OutRing = std::make_unique<CRingBuf>();
    m_OutRing->AllocBuf(kOutRingBytes);
    m_EightBit = bits == 8;
    m_Rate = rate;
    m_Channels = channels;
    m_OutRing->Reset();
    m_Scratch.assign(kScratchBytes, 0);

    // The effects always work on 44100 Hz stereo 16-bit: the monitor only
    // ever starts so.
    m_Settings.Refresh();
    if (m_Settings->stereo) m_Stereo = m_Wave.SetStereo(2, 44100, 16);
    if (m_Settings->sel) {
        // Settings hold tenths of a decibel: 35 becomes 3.5.
        m_Equalizer = m_Wave.SetEqualizer(2, 44100, 16, m_Settings->db[10] / 10.0);
        LoadBands();
    }
    // Starting at the maximum lets the first loud block pull the gain straight down to its own
    // limit.
    m_Gain = kMaxGain;
    m_InRing = std::make_unique<CRingBuf>();
    m_InRing->AllocBuf(kInRingBytes);
    // The length is in bytes and the block vectors hold 16-bit samples, hence half of it: 8192
    // bytes are 4096 samples.
    m_BlockLen = 2 * CWave::ipow(2, CWave::GetFFTFrameSizeInPower(44100));
    m_BlockA.assign(size_t(m_BlockLen / 2), 0);
    m_BlockB.assign(size_t(m_BlockLen / 2), 0);

    m_DeviceOpen = false;
    m_DropReported = false;
    // Opened last, because the callback may run at once and reads the play ring, the scratch
    // buffer, the block length and the 8-bit flag.
    if (!m_WebOutput) m_DeviceOpen = m_Output->Open(m_SelDev ? m_SelDev->name : nullptr, channels, rate, Render, this);
}

void CSound::Stop()
{
    if (!m_Running) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Running = false;
    // The device first: its callback reads the play ring.
    if (!m_WebOutput && m_DeviceOpen) m_Output->Close();
    m_DeviceOpen = false;
    m_OutRing.reset();
    if (m_Equalizer) m_Wave.DelEqualizer(m_Equalizer);
    if (m_Stereo) m_Wave.DelStereo(m_Stereo);
    // Start sets these only when the effect is switched on, and Write takes a non-null pointer to
    // mean the effect is active.
    m_Equalizer = nullptr;
    m_Stereo = nullptr;
    m_BlockA.clear();
    m_BlockB.clear();
    m_InRing.reset();
}

// Needs an existing equalizer; both callers check for one or have just made it.
void CSound::LoadBands()
{
    const int16_t* db = m_Settings->db;
    m_Wave.ChangeEqualizer(m_Equalizer, db[10] / 10.0);
    for (int i = 0; i < 10; ++i) m_Wave.AddEqualizerGain(m_Equalizer, kBandHz[i], kBandWidth, db[i] / 10.0);
    m_Wave.FinishEqualizerGain(m_Equalizer);
}

void CSound::Write(const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Running || !data || length == 0) return;
    if (!m_WebOutput && !m_DeviceOpen) {
        // Nothing empties the play ring: waiting for room would hold the
        // capture thread 100 ms a block.
        if (!m_DropReported) {
            fprintf(stderr, "sound-input monitor: cannot play on %s; its sound is dropped\n",
                    m_SelDev ? m_SelDev->name : "the default output");
            m_DropReported = true;
        }
        return;
    }
    const int32_t len = int32_t(std::min<uint32_t>(length, uint32_t(kInRingBytes)));
    m_InRing->Write(data, len, kRingTimeoutMs);
    // A remainder waits in the ring for the next call: 10000 bytes into an empty ring give one
    // block of 8192 and leave 1808.
    while (m_InRing->GetValidSize() >= m_BlockLen) {
        auto* a = reinterpret_cast<uint8_t*>(m_BlockA.data());
        m_InRing->Read(a, m_BlockLen, kRingTimeoutMs);
        // The bands and the automatic gain as published last.
        m_Settings.Refresh();
        int16_t* cur = m_BlockA.data();
        if (m_Stereo) {
            // Widening writes to the second buffer, so the later steps follow cur and work in
            // place there.
            m_Wave.Stereo(m_Stereo, a, m_BlockB.data(), m_BlockLen);
            cur = m_BlockB.data();
        }
        if (m_Equalizer) {
            LoadBands();
            m_Wave.Equalizer(m_Equalizer, cur, cur, m_BlockLen);
        }
        if (m_Settings->autoVol) m_Gain = AutoGain(cur, m_BlockLen / 2, m_Gain);
        Output(reinterpret_cast<const uint8_t*>(cur));
    }
}

void CSound::Output(const uint8_t* block)
{
    if (m_WebOutput) {
        if (m_WebSink) m_WebSink(block, m_BlockLen);
        return;
    }
    // SDL opened the selected device at Start: nothing to re-point per block.
    m_OutRing->Write(block, m_BlockLen, kRingTimeoutMs);
}

// The gain falls at once but rises by at most 10% a block. With gain 2.0, a peak of 20000 has the
// limit 1.64 and gets it immediately; a peak of 8000 has the limit 4.10, but the gain only goes to
// 2.2.
double CSound::AutoGain(int16_t* samples, int32_t count, double gain)
{
    if (!samples || count < 1) return gain;
    int32_t peak = 0;
    // Widened before abs, so that -32768 gives 32768 instead of overflowing 16 bits.
    for (int32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int32_t(samples[i])));
    if (peak == 0) return gain;
    const double limit = 32767.0 / peak;
    const double next = limit > gain ? std::min({kMaxGain, gain * 1.1, limit}) : limit;
    // next <= 32767 / peak keeps every product within 16 bits.
    for (int32_t i = 0; i < count; ++i) samples[i] = int16_t(int32_t(samples[i] * next));
    return next;
}

// Must not take m_Lock: Stop holds it while Close waits for this callback to end, so the two would
// deadlock.
void CSound::Render(void* self, uint8_t* stream, int32_t bytes)
{
    auto* s = static_cast<CSound*>(self);
    RenderFromRing(*s->m_OutRing, stream, bytes, s->m_BlockLen, s->m_EightBit, s->m_Scratch.data());
}

// With 8192-byte blocks and 30000 bytes waiting, two blocks are dropped and 13616 bytes remain
// before playing.
void CSound::RenderFromRing(CRingBuf& ring, uint8_t* stream, int32_t bytes, int32_t blockLen, bool eightBit,
                            uint8_t* scratch)
{
    if (bytes <= 0) return;
    if (ring.GetValidSize() < bytes) {
        memset(stream, 0, size_t(bytes));
        return;
    }
    // Never more than two blocks behind.
    while (ring.GetValidSize() > 2 * blockLen) ring.Read(scratch, blockLen, 0);
    if (!eightBit) {
        const int32_t got = ring.Read(stream, bytes, kRingTimeoutMs);
        if (got < bytes) memset(stream + got, 0, size_t(bytes - got));
        return;
    }
    const int32_t half = bytes / 2;
    const int32_t got = ring.Read(scratch, half, kRingTimeoutMs);
    for (int32_t i = 0; i < half; ++i) {
        // Unsigned 8-bit sound is centred on 0x80, signed 16-bit on 0: 0x80 becomes 0, 0xFF
        // becomes 0x7F00 and 0x00 becomes -32768.
        const uint16_t v = i < got ? uint16_t((uint16_t(scratch[i]) << 8) ^ 0x8000) : 0;
        memcpy(stream + 2 * i, &v, 2);
    }
    if (bytes & 1) stream[bytes - 1] = 0;
}

void CSound::CopyDeviceName(char (&dst)[128], const std::string& name)
{
    // For a name of 43 three-byte characters (129 bytes), n starts at 127, inside the last
    // character, and steps back to 126, keeping 42 whole characters.
    size_t n = std::min(name.size(), sizeof(dst) - 1);
    if (n < name.size())
        while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n;  // name[n] continues a character
    memcpy(dst, name.data(), n);
    dst[n] = 0;
}

void CSound::SelectOutDev(uint32_t toWeb, const tagAudioDevListItem* item)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Stop reads this flag to decide whether to close the device, so it must not change between
    // Start and Stop.
    m_WebOutput = toWeb;
    m_SelDev.reset();
    if (!toWeb && item) m_SelDev = std::make_unique<tagAudioDevListItem>(*item);
}

int32_t CSound::GetDeviceChannels(uint32_t input, uint32_t deviceId)
{
    // Ids count from 1, so 0 would turn into index -1.
    if (deviceId == 0 || deviceId > uint32_t(INT32_MAX)) return 0;
    return std::max(0, m_Output->DeviceChannels(input != 0, int32_t(deviceId - 1)));
}

int32_t CSound::GetOutDevList(tagAudioDevListItem** list)
{
    const std::vector<std::string> names = m_Output->DeviceNames();
    auto* items = new tagAudioDevListItem[names.empty() ? 1 : names.size()]();
    int32_t count = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // The id stays the device's place in the driver's list, so it names
        // the same device for GetDeviceChannels.
        const uint32_t id = uint32_t(i + 1);
        // Skipped devices leave gaps in the ids: if the second of three has no channels, the list
        // holds ids 1 and 3 and the count is 2.
        if (GetDeviceChannels(0, id) < 1) continue;
        items[count].deviceId = id;
        CopyDeviceName(items[count].name, names[i]);
        ++count;
    }
    if (list)
        *list = items;
    else
        delete[] items;
    return count;
}

}  // namespace screnvo
