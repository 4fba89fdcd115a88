#pragma once
// CSoundChain: what the sound thread does to one block of the engine's PCM
// before it reaches the output: 8 to 16 bits, virtual stereo or mono
// doubled, equalizer, automatic gain, speed change (the pitch kept at every
// speed by the shared pitch shifter; below 0.75 the sound is drawn out
// first and filtered after), level meter, mute and volume. Kept apart from the thread so that tests feed blocks
// directly.
//
// Threads: MakeRecords and DeleteRecords on the command thread while the
// sound thread does not run; BeginBlocks, Process and EndBlocks on the sound
// thread. The configuration is read anew for every block without a lock.

#include <cstdint>
#include <memory>

#include "SoundSettings.h"
#include "Wave.h"

// The level meter of a block: for each channel the largest absolute sample
// p gives (p x 100) >> 15, 0 to 100. 8-bit samples count as 16-bit ones; a
// mono block gives the same level on both sides.
void MeasureVolumeLevel(int32_t bits, int32_t channels, const uint8_t* buf, int32_t bytes, int32_t* left,
                        int32_t* right);

// Loads the configured band gains (ten bands 32 Hz to 16 kHz, width 0.3)
// into an equalizer record; init 0 first resets the curve with the overall
// gain (a record just made by SetEqualizer carries it already).
void SetupEqualizer(CWave& wave, tagEqualizerPara* para, int init, const tagSoundSettings& config);

class CSoundChain {
public:
    // Storage of the sound ring; a block is at most one byte less.
    static constexpr int32_t kRingBytes = 0x30000;
    // The most a block grows: 8 to 16 bits, mono to stereo, speed 0.25.
    static constexpr int32_t kMaxGrowth = 2 * 2 * 4;
    static constexpr int32_t kWorkBytes = kRingBytes * kMaxGrowth;
    static constexpr double kMaxAutoGain = 10.0;

    CSoundChain();
    ~CSoundChain();
    CSoundChain(const CSoundChain&) = delete;
    CSoundChain& operator=(const CSoundChain&) = delete;

    // The format of the movie's sound and the records that play makes:
    // stereo (1 channel in), equalizer (with the configured gains) and
    // pitch (ratios 1.0). A record the processors refuse (a rate of 0 or an
    // odd channel count) stays NULL and its step is skipped.
    void MakeRecords(int32_t channels, int32_t rate, int32_t bits, const tagSoundSettings& config);
    // Deletes the stereo, equalizer, pitch and further filter records; the
    // slow-speed filter stays for the next thread to replace.
    void DeleteRecords();

    // The thread's work buffers (kWorkBytes each) and the start state: no
    // previous speed.
    void BeginBlocks();
    void EndBlocks();
    // Where the thread reads a block into (kWorkBytes).
    uint8_t* Input() { return m_Block.get(); }
    // Processes n bytes of Input() at the engine's speed; returns the bytes
    // of 16-bit stereo now at Output(). The level meter is measured before
    // mute and volume (LevelLeft, LevelRight).
    int32_t Process(int32_t n, double speed, const tagSoundSettings& config);
    const uint8_t* Output() const { return m_Block.get(); }
    // The sound has ended: the pitch shifter still holds the last of it
    // (its delay), which comes out now, fed with silence, followed by a
    // little silence; returns the bytes at Output() (0 when the speed
    // changes nothing). Level, mute and volume as Process.
    int32_t FlushTail(double speed, const tagSoundSettings& config);
    int32_t LevelLeft() const { return m_LevelL; }
    int32_t LevelRight() const { return m_LevelR; }

    int32_t m_AudioCh = 0;
    int32_t m_AudioFreq = 0;
    int32_t m_AudioBits = 0;
    double m_AudioAGCLevel = kMaxAutoGain;
    CWave m_Wave;
    tagStereoPara* m_StereoParam = nullptr;
    tagEqualizerPara* m_EqualizerParam = nullptr;
    tagPitchPara* m_PitchPara = nullptr;
    tagFilterPara* m_FilterPara1 = nullptr;
    tagFilterPara* m_FilterPara = nullptr;
    // Counts how often the slow-speed filter was made (tests).
    int32_t m_FilterMade = 0;

private:
    int32_t ToStereo(int32_t n, bool virtualStereo);
    void AutoGain(int32_t n);
    int32_t ChangeSpeed(int32_t n, double speed);
    int32_t Finish(int32_t n, const tagSoundSettings& config);
    int32_t Stretch(int32_t n, double speed);
    void LeadIn(int32_t frames);

    std::unique_ptr<uint8_t[]> m_Block;
    std::unique_ptr<uint8_t[]> m_Other;
    // Where the next drawn-out frame lies, in frames from the next block's
    // start (-1 is the last frame of the block before, kept here).
    double m_StretchPos = 0.0;
    int16_t m_LastFrame[2] = {0, 0};
    double m_PrevSpeed = -1.0;
    int32_t m_LevelL = 0;
    int32_t m_LevelR = 0;
};
