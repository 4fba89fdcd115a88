#include "Sound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AudioOut.h"
#include "PlayerState.h"
#include "RingBuf.h"
#include "StrUtil.h"
#include "winport.h"

namespace zemplayer {

const char kWebAudioDeviceName[] = "配信Webページ";

namespace {

constexpr int32_t kPlayRingBytes = 0x100000;  // about 5.9 s of 44.1 kHz 16-bit stereo
// Write never waits for more room than half the ring: the device takes
// whole slices only, so a writer waiting for a wholly empty ring would wait
// for ever behind a remainder shorter than a slice.
constexpr int32_t kWritePieceBytes = kPlayRingBytes / 2;
constexpr uint32_t kWaitStepMs = 10;
constexpr int kUnderrunSteps = 50;  // about 500 ms, then a slice of silence
constexpr uint32_t kSliceReadTimeoutMs = 100;
// The first slice waits for this many slices in the ring, beyond what a
// device with a store of its own (a sound server) takes at once to fill it,
// for at most kStartLeadSteps waits: the sound chain's first piece at a
// speed other than 1 is short (two slices at speed 2), and a device that
// started on it alone ran dry while the chain made its next block, on a
// machine slow enough that this takes longer than the piece plays (as under
// a sanitizer beside other work). A sound server's store is filled at once
// from the ring, so a lead of four slices alone left the ring empty at the
// start, before the engine's own lead had grown: on a busy desktop (load
// 54 on 8 cores) the chain's next block came 0.3 s later and the store ran
// dry a quarter of a second in. The lead costs no time where the chain is
// faster than that (the engine hands over a second of sound at once).
constexpr int32_t kStartLeadSlices = 4;
constexpr int kStartLeadSteps = 30;
// Frames of one device slice, whatever the driver. The pictures run on the
// wall clock while the sound waits in the device's buffer, so that buffer is
// an offset between sound and picture: a quarter-second slice put the sound
// a quarter of a second behind its pictures. What covers a late device
// thread is the play ring, fed ahead of the clock, not the device.
constexpr int32_t kDeviceSliceFrames = 1024;
// What a sound server keeps queued behind the device's slices: on a busy
// desktop (a build beside the player: many short processes, disk and memory
// traffic) the device's thread was late by 6 to 100 ms, and with the one
// slice SDL asks PulseAudio for each such delay was a gap. The engine feeds
// the play ring 0.2 s ahead of the pictures' clock and the server starts on
// the first data, so holding that much costs the picture no offset.
constexpr int32_t kDeviceLatencyMs = 200;
// A store that ran dry for no longer than this is within the estimate's
// reach (the server's start and its own clock), and a silence that short
// is no gap a listener hears (the sound checks allow 5 ms as well).
constexpr int64_t kDryToleranceUs = 5000;
// Samples below this are silence to the gap count (about -42 dBFS).
constexpr int16_t kAudibleLevel = 256;
// Slices that follow the last one with sound before that one has played:
// the device takes it and hands it to the sound server with the next call,
// and the server has played it when it asks for the one after.
constexpr int64_t kSlicesInDevice = 2;

// The process-wide output: one device, one play ring, one callback.
struct Output {
    // Guards the ring's lifetime (its content locks itself). The callback
    // does not take it: the ring is made before the device starts and
    // destroyed after it stops.
    std::mutex m_RingLock;
    std::unique_ptr<CRingBuf> m_Ring;
    std::atomic<bool> m_Open{false};        // between Open and Close
    std::atomic<bool> m_Web{false};         // the open output sends to the web sink
    std::atomic<bool> m_Live{false};        // the callback may wait for data
    std::atomic<bool> m_Started{false};     // a slice has had sound since the open
    std::atomic<bool> m_PlayingOut{false};  // no more sound comes: waiting is no gap
    // SlicesGiven() of the device when the last slice with sound was taken
    // (that slice included); only the callback writes it.
    std::atomic<int64_t> m_LastSoundSlice{0};
    // Underruns() of the device when the last block was written.
    std::atomic<int64_t> m_UnderrunsAtWrite{0};
    // The device played silence within the sound (it ran dry, or a slice
    // of silence was given for want of data): counted as an underrun when
    // sound follows, since a silence after the sound's last piece is its
    // end, not a gap. Cleared by Open.
    std::atomic<bool> m_GapPending{false};
    // What a device that holds more than its slice (a sound server's buffer)
    // has left, in frames, as of the last return of the callback, and that
    // return's time: only the callback touches them, after Open.
    int64_t m_LevelFrames = 0;
    std::chrono::steady_clock::time_point m_LastReturn{};
    bool m_HadReturn = false;
    // The store plays: a sound server starts a stream (and starts it again
    // after it ran dry) only once its store is full.
    bool m_StorePlays = false;
    // Format of the open output; set while the device is stopped.
    bool m_EightBit = false;
    int32_t m_Channels = 0;
    int32_t m_Rate = 0;
    int32_t m_Bits = 0;
    // The chosen device by SDL's full name; empty = the default output.
    // Used on the command and main threads only.
    std::string m_DeviceName;
    CAudioOut m_Device;
};

// Never destroyed: the device thread may outlive any static order at exit.
Output& Out()
{
    static Output* output = new Output;
    return *output;
}

void SendToWebSink(const Output& o, const uint8_t* data, int32_t bytes)
{
    std::lock_guard<std::mutex> guard(PlayerState().m_WebSinkLock);
    if (PlayerState().m_WebSink != nullptr)
        PlayerState().m_WebSink(PlayerState().m_WebSinkUser, data, bytes, o.m_Rate, o.m_Channels, o.m_Bits);
}

// A device that holds sound beyond its slice plays on from that store while
// a callback comes late or waits for its data: at each return of the
// callback the store has run down by the time since the return before, and
// a store below nothing is a gap in the sound (counted once sound follows).
// `frames` were just given; `sound` tells whether they carry the movie's
// sound; `counting` whether a silence now lies within the sound.
void AccountSlice(Output& o, int32_t frames, bool sound, bool counting)
{
    const int64_t ahead = o.m_Device.AheadFrames();
    const auto now = std::chrono::steady_clock::now();
    // A device that holds only its slices: its late calls are the layer's
    // to count (CAudioOut), the waits the callback's.
    if (ahead > 0 && o.m_HadReturn && o.m_StorePlays) {
        const int64_t spent = std::chrono::duration_cast<std::chrono::microseconds>(now - o.m_LastReturn).count() *
                              o.m_Rate / 1000000;
        o.m_LevelFrames -= spent;
        if (o.m_LevelFrames < -int64_t{o.m_Rate} * kDryToleranceUs / 1000000 && counting) o.m_GapPending = true;
        if (o.m_LevelFrames < 0) o.m_StorePlays = false;
        o.m_LevelFrames = std::max<int64_t>(o.m_LevelFrames, 0);
    }
    if (sound && o.m_GapPending.exchange(false)) o.m_Device.CountUnderrun();
    // The server asks for a slice only when it has room for it.
    o.m_LevelFrames = std::min(o.m_LevelFrames + frames, frames + ahead);
    if (o.m_LevelFrames >= ahead) o.m_StorePlays = true;
    o.m_LastReturn = now;
    o.m_HadReturn = true;
}

// A slice a listener hears: a silence before one that is all but silent
// (the fading end of a pitch shifter's last piece) is the sound's end.
bool Audible(const uint8_t* stream, int32_t bytes)
{
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t v = 0;
        memcpy(&v, stream + i, sizeof v);
        if (v >= kAudibleLevel || v <= -kAudibleLevel) return true;
    }
    return false;
}

// The device's callback: interleaved S16 frames, `bytes` per slice.
// Allocates nothing; waits at most about 500 ms for data, then plays a
// slice of silence and leaves the data for the next slice.
void RenderSlice(void* user, uint8_t* stream, int32_t bytes)
{
    Output& o = *static_cast<Output*>(user);
    const int32_t frames = bytes / (2 * o.m_Channels);
    // A device with a store of its own: its level tells the gaps (above).
    const bool stored = o.m_Device.AheadFrames() > 0;
    CRingBuf& ring = *o.m_Ring;
    const int32_t want = o.m_EightBit ? bytes / 2 : bytes;
    // A slice that must wait for its sound, once sound has begun, is a gap
    // a real device plays as silence: an underrun. (Before the first block
    // and after the output is stopped, waiting is no gap; at the end of the
    // sound a last piece shorter than the slice plays at once with silence
    // after it, and waiting for more is no gap.)
    // A device that takes long slices still plays the one before while
    // this one waits: a wait counts only beyond three quarters of what a
    // slice has over 1024 frames (for slices of 1024 frames any wait counts).
    // A device with a store of its own counts by its level instead.
    const int extraFrames = frames - 1024;
    const int allowedSteps = extraFrames > 0 ? extraFrames * 750 / (o.m_Rate * static_cast<int>(kWaitStepMs)) : 0;
    bool waited = false;
    const bool started = o.m_Started.load();
    // The sound has ended once the play-out has begun and the ring holds
    // nothing more: a silence after that is the end. The play-out begins as
    // soon as the last sound is written, while the ring may still hold a
    // second of it: a silence then is a gap. A silence that began before
    // the end is within the sound, even when its last piece comes after.
    const bool endedAtEntry = o.m_PlayingOut.load() && ring.GetValidSize() == 0;
    const int32_t need = started
                             ? want
                             : static_cast<int32_t>(int64_t{want} *
                                                    (int64_t{frames} * kStartLeadSlices + o.m_Device.AheadFrames()) /
                                                    frames);
    for (int steps = 0; ring.GetValidSize() < need; ++steps) {
        if (o.m_PlayingOut.load() && ring.GetValidSize() > 0) break;
        if (!started && steps >= kStartLeadSteps && ring.GetValidSize() >= want) break;
        if (steps == kUnderrunSteps || !o.m_Live.load()) {
            const bool within = steps == kUnderrunSteps && started && !endedAtEntry;
            // Silence within the sound is a gap once sound follows; after
            // the sound's last piece it is the end.
            if (within) o.m_GapPending = true;
            memset(stream, 0, static_cast<size_t>(bytes));
            AccountSlice(o, frames, false, within);
            return;
        }
        waited = steps >= allowedSteps;
        Sleep(kWaitStepMs);
    }
    const bool playingOut = o.m_PlayingOut.load();
    if (!stored && waited && o.m_Started.load() && !playingOut) o.m_Device.CountUnderrun();
    o.m_Started = true;
    o.m_LastSoundSlice = o.m_Device.SlicesGiven() + 1;
    const int32_t timeout = playingOut ? 0 : static_cast<int32_t>(kSliceReadTimeoutMs);
    if (!o.m_EightBit) {
        int32_t got = ring.Read(stream, want, timeout);
        memset(stream + got, 0, static_cast<size_t>(want - got));
        AccountSlice(o, frames, Audible(stream, bytes), started && !endedAtEntry);
        return;
    }
    // 8-bit bytes land in the slice's second half and widen forwards in
    // place: sample i is written over bytes 2i and 2i+1, which lie before
    // the byte of sample i+1 (at want + i + 1).
    uint8_t* packed = stream + want;
    int32_t got = ring.Read(packed, want, timeout);
    memset(packed + got, 128, static_cast<size_t>(want - got));
    for (int32_t i = 0; i < want; ++i) {
        uint16_t sample = static_cast<uint16_t>((packed[i] << 8) ^ 0x8000);
        memcpy(stream + 2 * i, &sample, sizeof(sample));
    }
    AccountSlice(o, frames, Audible(stream, bytes), started && !endedAtEntry);
}

void StopDevice(Output& o)
{
    o.m_Live = false;  // ends a wait of the callback at once
    o.m_Device.Close();
}

// Sends the open output to the web sink or to the chosen device. 0 when it
// plays where it was asked to.
int32_t Route(Output& o, bool web)
{
    StopDevice(o);
    o.m_Web = web;
    PlayerState().m_WebAudioRunning = web ? 1 : 0;
    if (web) return 0;
    o.m_Live = true;
    const char* name = o.m_DeviceName.empty() ? nullptr : o.m_DeviceName.c_str();
    CAudioOut::OpenResult result = o.m_Device.Open(name, o.m_Channels, o.m_Rate, RenderSlice, &o,
                                                   CSound::SliceFrames(AudioDriverName(), o.m_Rate), kDeviceLatencyMs);
    return result == CAudioOut::kOpenAsked || (result == CAudioOut::kOpenFallback && name == nullptr) ? 0 : -1;
}

void CutName(const char* name, char out[128]) { StrSubCopyUTF8(name, 0, 126, out); }

// SDL's full name of the entry's device: the entry's place in the list when
// it still holds that device, else the first device of the same name.
bool FindDeviceName(const tagAudioDev& entry, std::string* name)
{
    std::vector<std::string> names = AudioOutputDeviceNames();
    auto matches = [&entry](const std::string& full) {
        char cut[128];
        CutName(full.c_str(), cut);
        return strcmp(cut, entry.m_Name) == 0;
    };
    size_t index = entry.m_Id - 1;
    if (entry.m_Id >= 1 && index < names.size() && matches(names[index])) {
        *name = names[index];
        return true;
    }
    auto found = std::find_if(names.begin(), names.end(), matches);
    if (found == names.end()) return false;
    *name = *found;
    return true;
}

}  // namespace

void SetWebSoundSink(WebSoundSink sink, void* user)
{
    std::lock_guard<std::mutex> guard(PlayerState().m_WebSinkLock);
    PlayerState().m_WebSink = sink;
    PlayerState().m_WebSinkUser = user;
}

CSound::CSound()
{
    AudioDriverName();  // the driver is chosen (and a fallback reported) once, now
    Out();
}

CSound::~CSound() { Close(); }

int32_t CSound::Open(int32_t channels, int32_t rate, int32_t bits)
{
    Close();
    if (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || rate < 1 || rate > 192000) return 0;
    m_OutCh = channels;
    m_OutFreq = rate;
    m_OutBits = bits;
    Output& o = Out();
    {
        std::lock_guard<std::mutex> guard(o.m_RingLock);
        o.m_Ring = std::make_unique<CRingBuf>();
        o.m_Ring->AllocBuf(kPlayRingBytes);
        o.m_EightBit = bits == 8;
        o.m_Channels = channels;
        o.m_Rate = rate;
        o.m_Bits = bits;
        o.m_Open = true;
        o.m_Started = false;
        o.m_PlayingOut = false;
        o.m_GapPending = false;
        o.m_LevelFrames = 0;
        o.m_HadReturn = false;
        o.m_StorePlays = false;
    }
    m_WebAudio = m_OutputDev != nullptr && m_OutputDev->m_Id == kWebAudioDeviceId ? 1 : 0;
    Route(o, m_WebAudio != 0);
    return 1;
}

void CSound::Close()
{
    Output& o = Out();
    if (!o.m_Open) return;
    o.m_Open = false;  // a waiting Write gives up
    o.m_Web = false;
    PlayerState().m_WebAudioRunning = 0;
    StopDevice(o);
    std::lock_guard<std::mutex> guard(o.m_RingLock);
    o.m_Ring.reset();
}

void CSound::Write(const uint8_t* data, int32_t bytes)
{
    Output& o = Out();
    o.m_UnderrunsAtWrite = o.m_Device.Underruns();
    if (data != nullptr && bytes > 0) o.m_PlayingOut = false;
    while (data != nullptr && bytes > 0) {
        if (o.m_Web) {
            SendToWebSink(o, data, bytes);
            return;
        }
        int32_t piece = std::min(bytes, kWritePieceBytes);
        {
            std::lock_guard<std::mutex> guard(o.m_RingLock);
            if (!o.m_Open) return;
            if (o.m_Ring->GetFreeSize() >= piece) {
                o.m_Ring->Write(data, piece, 0);
                data += piece;
                bytes -= piece;
                continue;
            }
        }
        Sleep(kWaitStepMs);
    }
}

int64_t CSound::GetUnderruns() { return Out().m_Device.Underruns(); }

bool CSound::StarvedSinceWrite()
{
    Output& o = Out();
    return o.m_Device.Underruns() > o.m_UnderrunsAtWrite.load() || o.m_GapPending.load();
}

void CSound::PlayOut() { Out().m_PlayingOut = true; }

bool CSound::WaitPlayed(uint32_t timeoutMs)
{
    Output& o = Out();
    if (!o.m_Open || o.m_Web || !o.m_Device.IsOpen()) return true;
    // The ring is checked under its lock: Close may destroy it meanwhile.
    auto ringEmpty = [&o] {
        std::lock_guard<std::mutex> guard(o.m_RingLock);
        // A last block written after the play-out began ended it: the sound
        // has still ended, so its remainder plays out too.
        o.m_PlayingOut = true;
        return !o.m_Ring || o.m_Ring->GetValidSize() == 0;
    };
    // What is queued plays first, and the device's own slices after it.
    const int32_t frameBytes = o.m_Channels * o.m_Bits / 8;
    const int32_t slice = SliceFrames(AudioDriverName(), o.m_Rate);
    // A sound server's buffer plays out after the device's slices.
    const int64_t aheadSlices = (o.m_Device.AheadFrames() + slice - 1) / slice;
    timeoutMs += static_cast<uint32_t>(
        (int64_t{GetQueuedBytes()} / frameBytes + (kSlicesInDevice + aheadSlices) * slice) * 1000 / o.m_Rate);
    const uint32_t start = GetTickCount();
    // The slice that takes the last sound is only known once the ring is
    // empty; then the device's own slices have to pass.
    if (!o.m_Device.WaitSlices(0, timeoutMs, ringEmpty)) return false;
    const uint32_t spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    return o.m_Device.WaitSlices(o.m_LastSoundSlice.load() + kSlicesInDevice + aheadSlices, timeoutMs - spent,
                                 [] { return true; });
}

int32_t CSound::DeviceAheadMs()
{
    Output& o = Out();
    return o.m_Rate > 0 ? static_cast<int32_t>(int64_t{o.m_Device.AheadFrames()} * 1000 / o.m_Rate) : 0;
}

int32_t CSound::SliceFrames(const char* /*driver*/, int32_t /*rate*/) { return kDeviceSliceFrames; }

int32_t CSound::GetQueuedBytes()
{
    Output& o = Out();
    std::lock_guard<std::mutex> guard(o.m_RingLock);
    return o.m_Ring ? o.m_Ring->GetValidSize() : 0;
}

int32_t CSound::GetDeviceList(tagAudioDev** list)
{
    std::vector<std::string> names = AudioOutputDeviceNames();
    auto* entries = new tagAudioDev[names.size() + 1];
    for (size_t i = 0; i < names.size(); ++i) {
        entries[i].m_Id = static_cast<uint32_t>(i + 1);
        CutName(names[i].c_str(), entries[i].m_Name);
    }
    tagAudioDev& web = entries[names.size()];
    web.m_Id = kWebAudioDeviceId;
    CutName(kWebAudioDeviceName, web.m_Name);
    *list = entries;
    return static_cast<int32_t>(names.size() + 1);
}

int32_t CSound::SelectDevice(const tagAudioDev* entry)
{
    Output& o = Out();
    int32_t status = 0;
    std::string name;
    if (entry != nullptr) {
        m_OutputDev = std::make_unique<tagAudioDev>(*entry);
        m_WebAudio = entry->m_Id == kWebAudioDeviceId ? 1 : 0;
        if (m_WebAudio == 0 && !FindDeviceName(*entry, &name)) status = -1;
    } else {
        m_OutputDev.reset();
        m_WebAudio = 0;
    }
    o.m_DeviceName = name;
    if (o.m_Open) {
        int32_t routed = Route(o, m_WebAudio != 0);
        if (status == 0) status = routed;
    }
    return status;
}

}  // namespace zemplayer
