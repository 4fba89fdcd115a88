// The editor's sound output driven through its output seam (the test calls
// the render callback), and through SDL's disk driver in child processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AudioOut.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "RingBuf.h"
#include "SoundCheck.h"
#include "TestSupport.h"
#include "Wave.h"

using namespace zemcut;

namespace {

using soundcheck::Bytes;

constexpr int kRate = 44100;
constexpr int32_t kSlice = 2048;  // bytes of one 512-frame stereo 16-bit callback

// Writes a setting as the window's thread does while the output plays: the
// record, then its publication for the sound thread.
void SetSetting(int32_t& field, int32_t value)
{
    // The field must belong to EditorState().m_Config, the record that is published. The store
    // comes first, or the published settings would lack it.
    field = value;
    PublishEditorConfig();
}

// Stands in for the device: it drops the render callback, so sound is pulled only when a test
// calls RenderCallback itself, and counts opens and closes so that a test can pair them. The
// counters belong to the fixture and must outlive this object.
class FakeOutput : public CSoundOutput {
public:
    explicit FakeOutput(std::atomic<int>* opens, std::atomic<int>* closes) : m_Opens(opens), m_Closes(closes) {}
    // Answering true lets Start go on as if a device had been opened.
    bool Open(int32_t, int32_t, Render, void*) override
    {
        ++*m_Opens;
        return true;
    }
    void Close() override { ++*m_Closes; }

private:
    std::atomic<int>* m_Opens;
    std::atomic<int>* m_Closes;
};

// Holds one CSound on a fake output together with the ring it reads from. A test sets the config
// and the sound's fields, calls Start, and then moves bytes through with Play, which feeds the
// ring and acts as the device at the same time.
class EditorSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EditorStateInit();
        m_Source.AllocBuf(192000);
    }
    void TearDown() override
    {
        // Stop comes before the records are deleted, because the sound holds plain pointers to
        // them and its effect thread may still be using them. The editor state goes last.
        m_Sound.Stop();
        if (m_StereoParam) m_Wave.DelStereo(m_StereoParam);
        if (m_EqualizerParam) m_Wave.DelEqualizer(m_EqualizerParam);
        EditorStateShutdown();
    }

    // Feeds `in` into the source from another thread and collects `outBytes`
    // of rendered output.
    Bytes Play(const Bytes& in, size_t outBytes)
    {
        // Write waits without limit for room in the ring. Feeding from the collecting thread would
        // hang once the ring filled, since nobody would be rendering. The join before the return
        // also keeps `in` alive while the feeder reads it.
        std::thread feeder([&] {
            for (size_t pos = 0; pos < in.size(); pos += 8192) {
                const size_t len = std::min<size_t>(8192, in.size() - pos);
                m_Source.Write(in.data() + pos, static_cast<int32_t>(len), INFINITE);
            }
        });
        Bytes out = Collect(outBytes);
        feeder.join();
        return out;
    }
    // Plays the device's part by asking for one slice at a time; the last slice is shorter when
    // bytes isn't a multiple of 2048.
    Bytes Collect(size_t bytes)
    {
        Bytes out(bytes);
        for (size_t pos = 0; pos < bytes; pos += kSlice)
            CSound::RenderCallback(&m_Sound, out.data() + pos,
                                   static_cast<int32_t>(std::min<size_t>(kSlice, bytes - pos)));
        return out;
    }

    // Members are destroyed in reverse order, so the counters and the source ring, declared before
    // m_Sound, are still there while it is torn down.
    std::atomic<int> m_Opens{0};
    std::atomic<int> m_Closes{0};
    CRingBuf m_Source;
    CSound m_Sound{std::make_unique<FakeOutput>(&m_Opens, &m_Closes)};
    CWave m_Wave;
    // Owned by the fixture and deleted in TearDown. CSound is only handed the pointer, so a test
    // that makes a new record must also set the sound's field.
    tagStereoPara* m_StereoParam = nullptr;
    tagEqualizerPara* m_EqualizerParam = nullptr;
};

// Builds interleaved 16-bit sound by calling f with frame and channel. The result is narrowed to
// 16 bits without clamping, so f has to stay within -32768 to 32767.
Bytes Pattern16(int channels, int64_t frames, std::function<int32_t(int64_t, int)> f)
{
    Bytes b(static_cast<size_t>(frames * channels * 2));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<int16_t>(f(i, c));
            memcpy(&b[static_cast<size_t>((i * channels + c) * 2)], &v, 2);
        }
    return b;
}

// The index counts samples, not bytes or frames: in stereo, sample 6 is the left side of frame 3,
// at bytes 12 and 13.
int16_t At(const Bytes& b, size_t i)
{
    int16_t v;
    memcpy(&v, &b[i * 2], 2);
    return v;
}

// What each path must make of its input, from the input alone.
struct PathRow {
    // Each row holds the source format, the settings, the input and a function that works out the
    // output independently of CSound, so both can be compared byte for byte.
    const char* what;
    int32_t ch, bits;
    bool pseudo, external;
    double volume;
    Bytes input;
    std::function<Bytes(const Bytes&)> expected;  // rendered 16-bit stereo
    int32_t levelL, levelR;                       // -1: not checked
};

// Applies f to every 16-bit sample, whatever its channel. The double results in the rows are
// truncated toward zero before they get here, so -3 at half volume becomes -1.
Bytes Map16(const Bytes& in, const std::function<int32_t(int16_t)>& f)
{
    Bytes out(in.size());
    for (size_t i = 0; i < in.size() / 2; ++i) {
        const auto v = static_cast<int16_t>(f(At(in, i)));
        memcpy(&out[i * 2], &v, 2);
    }
    return out;
}

// Writes each two-byte sample twice, left then right, so the output is twice as long.
Bytes MonoToStereo16(const Bytes& in)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); i += 2)
        for (int c = 0; c < 2; ++c) out.insert(out.end(), {in[i], in[i + 1]});
    return out;
}

// CWave::Stereo of a fresh mono record over each half block of mono input.
Bytes WidenedHalfBlocks(const Bytes& mono, size_t half)
{
    // One record serves all the half blocks in order, so what it keeps from one call reaches the
    // next, as it would during playback. The input length must be a multiple of half, or the last
    // slice would run past the end.
    CWave w;
    tagStereoPara* p = w.SetStereo(1, kRate, 16);
    Bytes out(mono.size() * 2);
    for (size_t pos = 0; pos < mono.size(); pos += half) {
        Bytes in(mono.begin() + static_cast<std::ptrdiff_t>(pos),
                 mono.begin() + static_cast<std::ptrdiff_t>(pos + half));
        w.Stereo(p, in.data(), out.data() + pos * 2, static_cast<int32_t>(half));
    }
    w.DelStereo(p);
    return out;
}

TEST_F(EditorSoundTest, EachPathMakesItsStereo)
{
    // Two stereo blocks of 16-bit: left peaks at 16384, right at 32767.
    const Bytes stereo = Pattern16(2, 8192, [](int64_t i, int c) {
        const double s = std::sin(2 * M_PI * 440 * static_cast<double>(i) / kRate);
        // Frames 100 and 4196 carry the peaks, one in each block of 4096 frames. Against a full
        // scale of 32768, 16384 reads as level 50, and 32767 falls just short of 100 and reads as
        // 99.
        return static_cast<int32_t>(i % 4096 == 100 ? (c ? 32767 : 16384) : s * (c ? 20000 : 9000));
    });
    const Bytes mono = Pattern16(1, 8192, [](int64_t i, int) {
        // A sample of -32768 in each block puts the level at 100, which 32767 wouldn't reach.
        return i % 4096 == 7 ? -32768
                             : static_cast<int32_t>(std::sin(2 * M_PI * 300 * static_cast<double>(i) / kRate) * 12000);
    });
    // Includes the corners of the down-mix: -32768 on both sides.
    const Bytes loud = Pattern16(2, 8192, [](int64_t i, int c) {
        return static_cast<int32_t>(i % 50 == 0 ? -32768 : std::sin(0.01 * static_cast<double>(i) + c) * 30000);
    });
    Bytes eightBit(8192 * 2);
    // The silent middle and both ends of the 8-bit range take turns. A cycle of three over two
    // channels brings every value to both sides.
    for (size_t i = 0; i < eightBit.size(); ++i) eightBit[i] = std::array<uint8_t, 3>{128, 255, 0}[i % 3];

    // The rows at volume 0.5 still expect levels 50 and 99, the same as at full volume: the level
    // is that of the sound before the volume is applied.
    const PathRow rows[] = {
        {"16-bit stereo unchanged", 2, 16, false, false, 1.0, stereo, [](const Bytes& in) { return in; }, 50, 99},
        {"mono on both sides", 1, 16, false, false, 1.0, mono, MonoToStereo16, 100, 100},
        {"8-bit widened in the callback", 2, 8, false, false, 1.0, eightBit,
         [](const Bytes& in) {
             Bytes out(in.size() * 2);
             for (size_t i = 0; i < in.size(); ++i) {
                 // Flipping the top bit turns unsigned into signed: 128 becomes 0x8000 and then 0,
                 // 255 becomes 0x7F00 = 32512, and 0 becomes -32768.
                 const auto v = static_cast<int16_t>(static_cast<uint16_t>((in[i] * 256) ^ 0x8000));
                 memcpy(&out[i * 2], &v, 2);
             }
             return out;
         },
         100, 100},
        {"volume halves, truncated", 2, 16, false, false, 0.5, stereo,
         [](const Bytes& in) { return Map16(in, [](int16_t s) { return static_cast<int32_t>(s * 0.5); }); }, 50, 99},
        {"external use skips the effects", 2, 16, true, true, 0.5, stereo,
         [](const Bytes& in) { return Map16(in, [](int16_t s) { return static_cast<int32_t>(s * 0.5); }); }, 50, 99},
        {"pseudo stereo of mono", 1, 16, true, false, 1.0, mono,
         [](const Bytes& in) { return WidenedHalfBlocks(in, 8192); }, -1, -1},
        {"pseudo stereo of stereo", 2, 16, true, false, 1.0, loud,
         [](const Bytes& in) {
             Bytes down;
             for (size_t i = 0; i < in.size() / 4; ++i) {
                 // The sum is made in 32 bits, where two samples of -32768 fit, and halved toward
                 // zero. Their mean of -32768 is then raised to -32767.
                 int32_t m = (At(in, 2 * i) + At(in, 2 * i + 1)) / 2;
                 if (m < -32766) m = -32767;
                 const auto v = static_cast<int16_t>(m);
                 down.insert(down.end(), {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)});
             }
             return WidenedHalfBlocks(down, 8192);
         },
         -1, -1},
    };
    for (const PathRow& r : rows) {
        SCOPED_TRACE(r.what);
        // Clears what the previous row set. The cleared record reaches the sound thread with the
        // SetSetting call that follows, which publishes the whole config.
        memset(&EditorState().m_Config, 0, sizeof(EditorState().m_Config));
        SetSetting(EditorState().m_Config.m_PseudoStereo, r.pseudo ? 1 : 0);
        // Switches on the equalizer and the automatic gain beside the pseudo stereo of this row,
        // while its expected output has the volume alone.
        if (r.external) {
            SetSetting(EditorState().m_Config.m_EqualizerUse, 1);
            SetSetting(EditorState().m_Config.m_AutoVolume, 1);
            EditorState().m_Config.m_EqualizerDB[5] = 12;
        }
        // The previous row ended with Stop, so the sound isn't working with these records when
        // they are replaced.
        if (m_StereoParam) m_Wave.DelStereo(m_StereoParam);
        if (m_EqualizerParam) m_Wave.DelEqualizer(m_EqualizerParam);
        // The stereo record is mono because widening starts from one channel; a stereo source is
        // mixed down first. The equalizer record takes both channels.
        m_StereoParam = m_Wave.SetStereo(1, kRate, r.bits);
        m_EqualizerParam = m_Wave.SetEqualizer(2, kRate, r.bits, 0.0);
        m_Sound.m_StereoParam = m_StereoParam;
        m_Sound.m_EqualizerParam = m_EqualizerParam;
        m_Sound.m_ExternalUse = r.external ? 1 : 0;
        m_Sound.m_Volume = r.volume;
        m_Sound.m_AudioCh = r.ch;
        m_Sound.m_AudioBits = r.bits;
        m_Sound.Start(2, kRate, r.bits, &m_Source, -1);
        // Worked out before playing because its size decides how much is rendered: mono input
        // doubles, and so does 8-bit input.
        const Bytes want = r.expected(r.input);
        const Bytes got = Play(r.input, want.size());
        m_Sound.Stop();
        // Empties the ring so that the next row, perhaps in another format, starts with its own
        // bytes.
        m_Source.Reset();
        ASSERT_EQ(got.size(), want.size());
        // Finding the first difference keeps a failure readable; comparing the vectors directly
        // would print thousands of bytes.
        size_t firstDiff = 0;
        while (firstDiff < got.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, got.size()) << "first differing byte";
        if (r.levelL >= 0) {
            EXPECT_EQ(m_Sound.m_LastVolumeL.load(), r.levelL);
            EXPECT_EQ(m_Sound.m_LastVolumeR.load(), r.levelR);
        }
    }
}

// Plays one block per step and checks both the gain kept in m_AudioAGCLevel and a sample that it
// scaled. The gain grows by a tenth per block, up to the point where the block's peak would reach
// 32767, and drops at once when a louder block needs less.
TEST_F(EditorSoundTest, AutomaticGainRisesSlowlyAndFallsAtOnce)
{
    SetSetting(EditorState().m_Config.m_AutoVolume, 1);
    m_Sound.Start(2, kRate, 16, &m_Source, -1);
    const int32_t block = m_Sound.m_BlockLen;
    // The steps below count in blocks, so they hold only if a block is 16384 bytes, which is 4096
    // stereo frames.
    ASSERT_EQ(block, 16384);
    auto blockOfPeak = [&](int32_t peak) {
        // The peak comes first at frame 3 and then every 64 frames; the samples between have a
        // third of it.
        return Pattern16(2, block / 4, [peak](int64_t i, int) { return i % 64 == 3 ? peak : peak / 3; });
    };
    // (peak of the block, level after it)
    const double cap = 32767.0 / 16384;
    struct Step {
        int32_t peak;
        double level;
        bool restartBefore;
    };
    // A silent block has no peak to measure against and must leave the gain at 1.
    std::vector<Step> steps = {{0, 1.0, false}};
    double level = 1.0;
    for (int i = 0; i < 10; ++i) {
        // Seven steps give 1.1^7 = 1.949. The eighth would give 2.144 and is held at the cap,
        // where the last two stay.
        level = std::min(level * 1.1, cap);
        steps.push_back({16384, level, false});
    }
    steps.push_back({0, cap, true});       // kept across Stop and Start
    steps.push_back({32767, 1.0, false});  // a louder block: down at once
    // A quiet block doesn't jump to the gain its peak would allow, about 4; it gets one step, from
    // 1.0 to 1.1.
    steps.push_back({8192, 1.1, false});
    for (size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE(s);
        if (steps[s].restartBefore) {
            m_Sound.Stop();
            m_Source.Reset();
            m_Sound.Start(2, kRate, 16, &m_Source, -1);
        }
        // Exactly one block goes in and comes out, so the gain read next belongs to this step's
        // block.
        const Bytes out = Play(blockOfPeak(steps[s].peak), static_cast<size_t>(block));
        EXPECT_NEAR(m_Sound.m_AudioAGCLevel, steps[s].level, 1e-9);
        // Sample 6 is the left side of frame 3, the first peak. At gain 1.1 a peak of 16384 gives
        // 18022.4, stored as 18022.
        EXPECT_EQ(At(out, 6), static_cast<int16_t>(static_cast<int32_t>(steps[s].peak * steps[s].level)));
    }
    EXPECT_NEAR(cap, 1.99994, 1e-5);
}

TEST_F(EditorSoundTest, EqualizerBandIsHeardInTheNextBlock)
{
    SetSetting(EditorState().m_Config.m_EqualizerUse, 1);
    m_EqualizerParam = m_Wave.SetEqualizer(2, kRate, 16, 0.0);
    m_Sound.m_EqualizerParam = m_EqualizerParam;
    m_Sound.Start(2, kRate, 16, &m_Source, -1);
    const int32_t block = m_Sound.m_BlockLen;
    const int64_t frames = block / 4;
    const Bytes tone = soundcheck::Tone16(2, frames * 8, 1000, kRate, {2000, 2000});
    // Cuts block k out of one continuous tone, so the phase runs on from block to block and no
    // jump at a seam disturbs the measured level.
    auto blockAt = [&](int k) { return Bytes(tone.begin() + k * block, tone.begin() + (k + 1) * block); };
    std::vector<Bytes> outs;
    for (int k = 0; k < 8; ++k) {
        // The band is raised after four blocks; the effect thread sees the
        // setting when it takes the next block.
        if (k == 4) SetSetting(EditorState().m_Config.m_EqualizerDB[5], 12);
        outs.push_back(Play(blockAt(k), static_cast<size_t>(block)));
    }
    // Block 2 lies past the equalizer's late start, so input and output can be compared over whole
    // blocks.
    const double input = soundcheck::Rms(soundcheck::Channel16(blockAt(2), 2, 0));
    const double flat = soundcheck::Rms(soundcheck::Channel16(outs[2], 2, 0));
    // The equalizer is N/2 = 512 frames late: the block's later part.
    const double raised = soundcheck::Rms(soundcheck::Channel16(outs[4], 2, 0, 1024, frames - 1024));
    // Block 6 was played wholly after the change, so the full block can be measured.
    const double steady = soundcheck::Rms(soundcheck::Channel16(outs[6], 2, 0));
    // Levels are compared in decibels: 12 dB is a factor of about 3.98, which takes the tone from
    // 2000 to about 7960, far below the 16-bit limit.
    EXPECT_NEAR(20 * std::log10(flat / input), 0.0, 0.5);
    EXPECT_NEAR(20 * std::log10(raised / input), 12.0, 1.0);
    EXPECT_NEAR(20 * std::log10(steady / input), 12.0, 1.0);
}

// The equalizer dialog and the sound menu write their record while the
// sound plays, as the window's thread does (plain stores, then the
// publication), and for as long as the sound thread takes its blocks: the
// thread reads only its copy of the published settings, so the two never
// touch the same bytes (the thread sanitizer pass finds no race), and the
// last values written are heard from the next block on.
TEST_F(EditorSoundTest, DialogWritesWhilePlayingAreHeardWithoutARace)
{
    // Nothing is playing yet, so the store needs no care beyond being published before Start.
    EditorState().m_Config.m_EqualizerUse = 1;
    PublishEditorConfig();
    m_EqualizerParam = m_Wave.SetEqualizer(2, kRate, 16, 0.0);
    m_Sound.m_EqualizerParam = m_EqualizerParam;
    m_Sound.Start(2, kRate, 16, &m_Source, -1);
    const int32_t block = m_Sound.m_BlockLen;
    const int64_t frames = block / 4;
    constexpr int kBlocks = 12;
    const Bytes tone = soundcheck::Tone16(2, frames * kBlocks, 1000, kRate, {2000, 2000});
    auto blockAt = [&](int k) { return Bytes(tone.begin() + k * block, tone.begin() + (k + 1) * block); };

    std::atomic<bool> playing{true};
    std::atomic<int> writes{0};
    std::thread dialog([&] {
        tagEditorConfig& c = EditorState().m_Config;
        // Goes on for at least 50 rounds even if the blocks finish sooner, which is what the count
        // checked after the join relies on.
        for (int n = 0; playing.load() || n < 50; ++n) {
            // The values wander from -6 to 6 and differ between neighbouring bands, so the bands
            // keep changing from round to round.
            for (int i = 0; i < 11; ++i) c.m_EqualizerDB[i] = (n + i) % 13 - 6;
            // Storing the same 0 again is still a write, so these fields are exercised against the
            // sound thread without altering what is heard.
            c.m_AutoVolume = 0;
            c.m_PseudoStereo = 0;
            PublishEditorConfig();
            ++writes;
            std::this_thread::yield();
        }
        // Where the sliders were left: only the 1 kHz band, raised.
        for (int i = 0; i < 11; ++i) c.m_EqualizerDB[i] = 0;
        c.m_EqualizerDB[5] = 12;
        PublishEditorConfig();
    });
    // The output of these blocks depends on timing and is thrown away; they only keep the sound
    // thread reading while the dialog writes.
    for (int k = 0; k < 6; ++k) Play(blockAt(k), static_cast<size_t>(block));
    // Clearing the flag and joining, in this order, ensures that the final values are published
    // before block 6 is fed.
    playing = false;
    dialog.join();
    EXPECT_GE(writes.load(), 50);
    std::vector<Bytes> outs;
    for (int k = 6; k < kBlocks; ++k) outs.push_back(Play(blockAt(k), static_cast<size_t>(block)));
    const double input = soundcheck::Rms(soundcheck::Channel16(blockAt(9), 2, 0));
    // outs starts at block 6, so index 3 is block 9, the same block as the input measured above.
    // Three blocks with the final settings have gone before it.
    const double heard = soundcheck::Rms(soundcheck::Channel16(outs[9 - 6], 2, 0));
    EXPECT_NEAR(20 * std::log10(heard / input), 12.0, 1.0);
}

TEST_F(EditorSoundTest, StartAndStopInEveryState)
{
    // Stop must not close an output that was never opened, so the close count stays at 0.
    m_Sound.Stop();  // never started: nothing happens
    EXPECT_EQ(m_Closes.load(), 0);
    EXPECT_EQ(m_Sound.m_SoundInPlay.load(), 0u);

    // Holds the source and output format of one run and the size expected of the play ring. That
    // size follows the output and not the source: the first two rows differ only in source
    // channels and share 22205.
    struct Row {
        int32_t ch, freq, bits;
        bool pseudo;
        int32_t ringBytes;
    };
    // Each waits on an empty source when Stop comes: the mono and pseudo
    // stereo reads block, the plain stereo path polls.
    const Row rows[] = {
        {2, 44100, 16, false, 22205}, {1, 44100, 16, false, 22205},      {1, 48000, 8, true, 11360},
        {2, 48000, 16, true, 22720},  {2, 22050, 8, false, 1455 + 4096},
    };
    m_StereoParam = m_Wave.SetStereo(1, kRate, 16);
    m_Sound.m_StereoParam = m_StereoParam;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.ch << " ch " << r.freq << " Hz " << r.bits << " bits");
        SetSetting(EditorState().m_Config.m_PseudoStereo, r.pseudo ? 1 : 0);
        m_Sound.m_AudioCh = r.ch;
        m_Sound.m_AudioBits = r.bits;
        m_Sound.Start(2, r.freq, r.bits, &m_Source, -1);
        // A second Start without a Stop has to close the first output itself, or the opens and
        // closes compared below would come apart.
        m_Sound.Start(2, r.freq, r.bits, &m_Source, -1);  // restarts
        EXPECT_EQ(m_Sound.m_SoundInPlay.load(), 1u);
        EXPECT_EQ(m_Sound.PlayRingBytes(), r.ringBytes);
        EXPECT_EQ(EditorState().m_SoundOutputRate.load(), r.freq);
        // Gives the effect thread time to reach its wait on the empty source, so that Stop has to
        // end that wait rather than arrive before it.
        Sleep(20);
        m_Sound.Stop();
        EXPECT_EQ(m_Sound.m_SoundInPlay.load(), 0u);
        // Stop returns only once the effect thread has finished, which the fixture counts on when
        // it deletes the records.
        EXPECT_EQ(m_Sound.m_SoundEffectThreadBusy.load(), 0u);
        EXPECT_EQ(m_Opens.load(), m_Closes.load());
        m_Source.Reset();
    }
    // A render after Stop gives silence at once.
    Bytes out(kSlice, 0x55);
    // The buffer was filled with 0x55, so zeros show that the callback wrote the silence itself
    // and left no byte out.
    CSound::RenderCallback(&m_Sound, out.data(), kSlice);
    EXPECT_EQ(out, Bytes(kSlice, 0));
}

TEST(EditorSoundPeak, PeakOfEveryDepth)
{
    // Little-endian bytes 00 80 are -32768, whose magnitude doesn't fit a 16-bit result. The
    // second sample is 16.
    const uint8_t minus32768[] = {0x00, 0x80, 0x10, 0x00};
    const uint8_t small[] = {0x05, 0x00, 0xFB, 0xFF};  // 5, -5
    const uint8_t bytes8[] = {128, 130, 0, 200};
    EXPECT_EQ(CSound::GetPeak(minus32768, 4, 16), 32768);
    EXPECT_EQ(CSound::GetPeak(small, 4, 16), 5);
    // 8-bit peaks are distances from 128 on the 16-bit scale: the byte 0 is 128 steps away, giving
    // 32768. With only the first two bytes, 130 is the furthest and gives 512.
    EXPECT_EQ(CSound::GetPeak(bytes8, 4, 8), 128 * 256);
    EXPECT_EQ(CSound::GetPeak(bytes8, 2, 8), 2 * 256);
    EXPECT_EQ(CSound::GetPeak(bytes8, 1, 8), 0);
    // A null buffer counts as silence even with a length.
    EXPECT_EQ(CSound::GetPeak(nullptr, 4, 16), 0);
}

// ---- through SDL, in child processes (the driver is chosen once per process)

struct DiskRow {
    int32_t ch, rate, bits;
    double seconds;
};
// The first row sends 1764000 bytes through a ring of 192000, so it must be refilled many times;
// the second covers the 8-bit mono path.
const DiskRow kDiskRows[] = {{2, 44100, 16, 10.0}, {1, 48000, 8, 3.0}};

TEST(EditorSoundDevice, DiskDriverGetsTheTone)
{
    // The parent starts this same test once per row in a child, with the driver and the row number
    // in its environment, and checks the exit code. Everything after this branch runs in the
    // child.
    if (!soundcheck::InChild()) {
        zemtest::TempDir dir;
        for (size_t i = 0; i < std::size(kDiskRows); ++i) {
            SCOPED_TRACE(i);
            const std::string file = dir / ("out" + std::to_string(i) + ".raw");
            EXPECT_EQ(soundcheck::RunThisTestInChild("EditorSoundDevice.DiskDriverGetsTheTone",
                                                     {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file,
                                                      "SDL_DISKAUDIODELAY=0", "ZEM_SOUND_ROW=" + std::to_string(i)}),
                      0);
        }
        return;
    }
    const DiskRow& r = kDiskRows[atoi(getenv("ZEM_SOUND_ROW"))];
    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(192000);
    {
        // The inner scope destroys the sound before EditorStateShutdown, since it reads from the
        // ring that belongs to the editor state.
        CSound sound;
        sound.m_AudioCh = r.ch;
        sound.m_AudioBits = r.bits;
        sound.Start(2, r.rate, r.bits, EditorState().m_SoundRingBuf, -1);
        const auto frames = static_cast<int64_t>(r.seconds * r.rate);
        Bytes in;
        if (r.bits == 16) {
            in = soundcheck::Tone16(r.ch, frames, 1000, r.rate, {8000, 8000});
        } else {
            // Unsigned samples swing from 38 to 218 around 128. Dividing i by the channel count
            // gives the frame, so every channel of a frame gets the same value.
            for (int64_t i = 0; i < frames * r.ch; ++i)
                in.push_back(static_cast<uint8_t>(
                    128 + std::lround(90 * std::sin(2 * M_PI * 1000 * static_cast<double>(i / r.ch) / r.rate))));
        }
        // No feeder thread is needed here: SDL calls the render callback from its own side and
        // drains the ring while Write waits.
        for (size_t pos = 0; pos < in.size(); pos += 8192)
            EditorState().m_SoundRingBuf->Write(in.data() + pos,
                                                static_cast<int32_t>(std::min<size_t>(8192, in.size() - pos)),
                                                INFINITE);
        // Let the last blocks reach the device.
        for (int i = 0; i < 200 && EditorState().m_SoundRingBuf->GetValidSize() > 0; ++i) Sleep(10);
        // An empty source doesn't mean that all was heard, because blocks may still be on their
        // way through the effect thread and the play ring.
        Sleep(300);
        sound.Stop();
    }
    EditorStateShutdown();
    const Bytes file = zemtest::ReadFileBytes(getenv("SDL_DISKAUDIOFILE"));
    // Read as 16-bit stereo for both rows, since that is what reaches the device even from an
    // 8-bit mono source.
    const std::vector<double> left = soundcheck::Channel16(file, 2, 0);
    const std::vector<double> right = soundcheck::Channel16(file, 2, 1);
    // From the first sounding frame to the last: silence the device got
    // while waiting would show as gaps inside.
    size_t first = 0;
    size_t last = left.size();
    while (first < last && left[first] == 0 && right[first] == 0) ++first;
    while (last > first && left[last - 1] == 0 && right[last - 1] == 0) --last;
    const std::vector<double> sounding(left.begin() + static_cast<std::ptrdiff_t>(first),
                                       left.begin() + static_cast<std::ptrdiff_t>(last));
    // One percent leaves room for lost edges: 441000 frames within 4410 for the first row. Longer
    // gaps would push the count over, lost blocks under.
    EXPECT_NEAR(static_cast<double>(sounding.size()), r.seconds * r.rate, 0.01 * r.seconds * r.rate);
    // The slice taken next ends at frame 2048 + 65536 = 67584 and must lie inside the sound.
    ASSERT_GT(sounding.size(), 70000u);
    const std::vector<double> middle(sounding.begin() + 2048, sounding.begin() + 2048 + 65536);
    EXPECT_NEAR(soundcheck::PeakHz(middle, r.rate), 1000.0, 1.0);
    // A sine of amplitude 8000 has an RMS of about 5657. The 8-bit tone, 90 * 256 = 23040 high,
    // has about 16290, so both clear the limit unless much of the sound is missing.
    EXPECT_GT(soundcheck::Rms(middle), 4000.0);
}

TEST(EditorSoundDevice, NoSoundCardFallsBackOnceAndPlays)
{
    // The parent reads the child's log after it has ended. The child runs with whatever sound
    // driver the machine offers, so both outcomes, with and without a card, have to pass.
    if (!soundcheck::InChild()) {
        zemtest::TempDir dir;
        const std::string log = dir / "stderr.txt";
        ASSERT_EQ(soundcheck::RunThisTestInChild("EditorSoundDevice.NoSoundCardFallsBackOnceAndPlays",
                                                 {"ZEM_SOUND_LOG=" + log}),
                  0);
        const Bytes text = zemtest::ReadFileBytes(log);
        const std::string s(text.begin(), text.end());
        size_t lines = 0;
        // Counts each occurrence of the phrase by searching on from just past the last hit.
        for (size_t at = s.find("cannot play"); at != std::string::npos; at = s.find("cannot play", at + 1)) ++lines;
        // Said once when the layer fell back (no sound card), else never.
        EXPECT_EQ(lines, s.find("zem-test: fell back") != std::string::npos ? 1u : 0u) << s;
        return;
    }
    // The layer's one line goes to stderr: keep it for the parent.
    const int fd = open(getenv("ZEM_SOUND_LOG"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Flushed before the switch, so that text already buffered goes to the old stderr and not into
    // the log.
    fflush(stderr);
    // Replacing descriptor 2 itself catches what the libraries print as well as this test's own
    // output.
    dup2(fd, 2);
    close(fd);
    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(192000);
    // The second round shows that the message isn't repeated each time a sound is opened.
    for (int round = 0; round < 2; ++round) {
        CSound sound;
        sound.Start(2, kRate, 16, EditorState().m_SoundRingBuf, -1);
        const Bytes tone = soundcheck::Tone16(2, kRate / 2, 440, kRate, {3000, 3000});
        // Half a second is 22050 * 4 = 88200 bytes and fits the ring of 192000, so the write
        // needn't wait for playback.
        EditorState().m_SoundRingBuf->Write(tone.data(), static_cast<int32_t>(tone.size()), INFINITE);
        Sleep(200);
        sound.Stop();
        EditorState().m_SoundRingBuf->Reset();
    }
    EditorStateShutdown();
    EXPECT_STRNE(AudioDriverName(), "none");
    // Tells the parent which outcome to expect: with this marker exactly one message, without it
    // none.
    if (AudioDriverFellBack()) fprintf(stderr, "zem-test: fell back\n");
    fflush(stderr);
}

}  // namespace
