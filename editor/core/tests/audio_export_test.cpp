// The sound-only exports end to end: movies with tones are made at test
// time, exported as WAV (checked sample by sample here) and M4A, and the
// peak measurement of the edit list's own sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "AudioExport.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "KeptPitchBursts.h"
#include "MixAudio.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

// A 64 x 48 movie with an AAC tone (ffmpeg lavfi source) or none.
bool ToneMp4(const std::string& out, const std::string& sound, int soundCh = 2, double sec = 1.0)
{
    const std::string d = std::to_string(sec);
    std::vector<std::string> a = {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=30:d=" + d};
    if (!sound.empty()) a.insert(a.end(), {"-f", "lavfi", "-i", sound, "-ac", std::to_string(soundCh), "-c:a", "aac"});
    a.insert(a.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-t", d, out});
    return avftest::Ffmpeg(a);
}

// A 64 x 48 ZEM clip of `sec` seconds at 30 fps with a 16-bit stereo PCM
// tone, written a frame and a thirtieth of a second of sound at a time.
bool ToneZem(const std::string& out, double hz, double sec)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(out.c_str(), 64, 48, 30.0, 1, 90, 44100, 2, 16, 0, 0, 1)) return false;
    const std::vector<uint32_t> picture(64 * 48, 0xFF808080u);
    const int frames = static_cast<int>(sec * 30);
    std::vector<int16_t> pcm(1470 * 2);
    for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < 1470; ++i) {
            const double t = static_cast<double>(f * 1470 + static_cast<int>(i)) / 44100.0;
            pcm[i * 2] = pcm[i * 2 + 1] = static_cast<int16_t>(std::lround(4096.0 * std::sin(2 * M_PI * hz * t)));
        }
        avi.WriteZEMVideo(picture.data(), f % 10 == 0 ? 1 : 0);
        if (avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size() * 2)) != 1) return false;
    }
    return avi.CloseZEM() == 0;
}

bool MakeFixtures(const std::string& dir)
{
    return ToneZem(dir + "/z440.zem", 440.0, 1.0) &&
           ToneMp4(dir + "/a440.mp4", "sine=frequency=440:sample_rate=44100:d=1") &&
           ToneMp4(dir + "/a880.mp4", "sine=frequency=880:sample_rate=44100:d=1") &&
           ToneMp4(dir + "/quiet.mp4", "sine=frequency=440:sample_rate=44100:d=1,volume=0.1") &&
           ToneMp4(dir + "/mono.mp4", "sine=frequency=300:sample_rate=22050:d=1", 1) &&
           ToneMp4(dir + "/silent.mp4", "") &&
           // A mixer file at a tenth of the tones' level.
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:d=3,volume=0.1", "-ac", "2",
                            "-c:a", "pcm_s16le", dir + "/mix.wav"});
}

std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("audio_export_fixtures_v3", MakeFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

struct Wav {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<int16_t> samples;  // 16-bit files only
    size_t dataBytes = 0;
};

// The canonical 44-byte header and its data chunk; false for anything else.
bool ReadWav(const std::string& path, Wav* w)
{
    const std::vector<uint8_t> b = avftest::ReadAll(path);
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        uint32_t len = 0;
        std::memcpy(&len, b.data() + pos + 4, 4);
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            uint16_t ch = 0, bits = 0;
            uint32_t rate = 0;
            std::memcpy(&ch, b.data() + pos + 10, 2);
            std::memcpy(&rate, b.data() + pos + 12, 4);
            std::memcpy(&bits, b.data() + pos + 22, 2);
            w->channels = ch;
            w->rate = static_cast<int>(rate);
            w->bits = bits;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            if (pos + 8 + len > b.size()) return false;  // header does not match the data
            w->dataBytes = len;
            if (w->bits == 16) {
                w->samples.resize(len / 2);
                std::memcpy(w->samples.data(), b.data() + pos + 8, w->samples.size() * 2);
            }
            return true;
        }
        pos += 8 + len + (len & 1);
    }
    return false;
}

// Tone of the left channel between two seconds, from its rising zero
// crossings.
double ToneHz(const Wav& w, double from, double to)
{
    const auto a = static_cast<size_t>(from * w.rate), b = static_cast<size_t>(to * w.rate);
    int rises = 0;
    for (size_t i = a + 1; i < b && i * w.channels < w.samples.size(); ++i) {
        if (w.samples[(i - 1) * w.channels] < 0 && w.samples[i * w.channels] >= 0) ++rises;
    }
    return rises / (to - from);
}

// ffprobe's view of the file's sound stream and length.
std::string Probe(const std::string& path)
{
    const std::string cmd = "ffprobe -v error -select_streams a -show_entries "
                            "stream=codec_name,sample_rate,channels:format=duration -of default=nw=1 '" +
                            path + "'";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) text += buf;
        pclose(p);
    }
    return text;
}

// Start and length (in sample frames) of the longest run of frames whose
// every channel is 0.
std::pair<size_t, size_t> LongestSilence(const Wav& w)
{
    std::pair<size_t, size_t> best{0, 0};
    size_t start = 0, run = 0;
    const auto ch = static_cast<size_t>(std::max(1, w.channels));
    for (size_t f = 0; f * ch + ch <= w.samples.size(); ++f) {
        bool zero = true;
        for (size_t c = 0; c < ch; ++c) zero = zero && w.samples[f * ch + c] == 0;
        if (!zero) {
            run = 0;
            continue;
        }
        if (run++ == 0) start = f;
        if (run > best.second) best = {start, run};
    }
    return best;
}

// Amplitude of a tone of `hz` in the left channel over [from, from + 0.04 s).
double ToneLevel(const Wav& w, double hz, double from)
{
    const auto a = static_cast<size_t>(from * w.rate), n = static_cast<size_t>(0.04 * w.rate);
    double c = 0, s = 0;
    size_t used = 0;
    for (size_t i = 0; i < n && (a + i) * w.channels < w.samples.size(); ++i, ++used) {
        const double x = w.samples[(a + i) * w.channels], ph = 2 * M_PI * hz * static_cast<double>(i) / w.rate;
        c += x * std::cos(ph);
        s += x * std::sin(ph);
    }
    return used ? 2 * std::hypot(c, s) / static_cast<double>(used) : 0.0;
}

int Peak(const Wav& w)
{
    int p = 0;
    for (int16_t s : w.samples) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
}

class AudioExportTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        EditorState().m_Config.m_LoadLimit = 0;
        EditorState().m_Config.m_EqualizerUse = 0;
        EditorState().m_Config.m_WavFreq = 44100;
        EditorState().m_Config.m_WavChannels = 2;
        EditorState().m_Config.m_WavBits = 16;
        EditorState().m_Config.m_WavNormalize = 0;
        EditorState().m_Config.m_WavAutoVolume = 0;
        EditorState().m_Config.m_M4aFreq = 44100;
        EditorState().m_Config.m_M4aChannels = 2;
        EditorState().m_Config.m_M4aBitrate = 128000;
        EditorState().m_Config.m_M4aNormalize = 0;
        EditorState().m_Config.m_M4aAutoVolume = 0;
        app->m_EncodeSpeedChange = false;
        app->m_EncodeSpeed = 1.0;
        app->m_EncodeClock = {[this] { return fakeTick += 5; }, [](uint32_t ms) { Sleep(ms); }};
        dir = avftest::ScratchDir() + "/audio_export";
        std::filesystem::create_directories(dir);
    }

    bool Add(const std::string& path)
    {
        if (path.empty()) return false;
        tagaddPlayListParam p{};
        if (!ProbeEditFile(path.c_str(), 1, &p)) return false;
        return app->addPlayList(&p) == 1;
    }

    // A dissolve of `seconds` after item `after`; false when refused.
    bool InsertDissolve(int32_t after, double seconds)
    {
        taginsPlayListParam t{};
        t.type = 0;
        t.after = after;
        t.seconds = seconds;
        return app->insPlayList(&t) == 1;
    }

    // Runs the export on this thread into `out`.
    void Export(int32_t type, const std::string& out)
    {
        std::snprintf(app->m_OutputPath, sizeof app->m_OutputPath, "%s", out.c_str());
        std::filesystem::remove(out);
        AudioExport(*app).runAudioEncode(type);
    }

    // A WAV export into `out`, checked to be 16-bit stereo of `seconds`,
    // its samples into *pcm.
    bool ExportStereo(const std::string& out, double seconds, std::vector<uint8_t>* pcm)
    {
        Export(0, out);
        Wav w;
        if (!ReadWav(out, &w) || w.channels != 2) return false;
        EXPECT_NEAR(w.dataBytes / 176400.0, seconds, 2.0 / 44100);
        pcm->resize(w.samples.size() * 2);
        std::memcpy(pcm->data(), w.samples.data(), pcm->size());
        return true;
    }

    std::atomic<uint32_t> fakeTick{1};
    std::string dir;
};

TEST_F(AudioExportTest, WavHoldsEachItemsSoundInTurn)
{
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    ASSERT_TRUE(Add(Fixture("a880.mp4")));
    bar.marks[0] = bar.marks[1] = -1.0;
    const std::string out = dir + "/two.wav";
    Export(0, out);
    Wav w;
    ASSERT_TRUE(ReadWav(out, &w));
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    const double block = 16384 / 176400.0;
    EXPECT_NEAR(w.dataBytes / 176400.0, 2.0, block);
    // To the list's end, not to the last whole block.
    EXPECT_NEAR(w.dataBytes / 176400.0, app->editListSnapshot().totalSec(), 2.0 / 44100);
    EXPECT_NEAR(ToneHz(w, 0.2, 0.8), 440.0, 10.0);
    EXPECT_NEAR(ToneHz(w, 1.2, 1.8), 880.0, 10.0);
    EXPECT_FALSE(app->m_InOperation);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
}

// With the pitch kept at a changed speed the sound starts on time and keeps
// its end: the shifter's latency is taken off the item's front and its held
// sound flushed at its end, the WAV as long as the list.
TEST_F(AudioExportTest, KeptPitchSoundStartsOnTimeAndKeepsItsEnd)
{
    ASSERT_TRUE(Add(keptpitch::BurstClip()));
    bar.marks[0] = bar.marks[1] = -1.0;
    keptpitch::ForEachSpeed(*app, [&](double speed) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ExportStereo(dir + "/pitch.wav", 2.0 / speed, &pcm));
        keptpitch::ExpectBurstsPlaced(pcm, speed);
        EXPECT_TRUE(host.Messages().empty());
    });
}

// Two items of a steady tone with the pitch kept: the cut and the WAV's end
// have no silent run, and the WAV is as long as the list.
TEST_F(AudioExportTest, KeptPitchJoinsItemsWithoutASilentRun)
{
    ASSERT_TRUE(Add(keptpitch::ToneClip()));
    ASSERT_TRUE(Add(keptpitch::ToneClip()));
    bar.marks[0] = bar.marks[1] = -1.0;
    keptpitch::ForEachSpeed(*app, [&](double speed) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ExportStereo(dir + "/tone.wav", 4.0 / speed, &pcm));
        EXPECT_EQ(keptpitch::SilentMsWindows(pcm), "");
    });
}

// The ring holds the output format: positions follow its byte rate, so a
// converted source lasts its share whatever its own rate; a speed change
// shortens the sound; an item without sound adds silence for its length
// (the sound after it keeps its time) and says nothing.
TEST_F(AudioExportTest, LengthFollowsTheOutputFormatAndSpeed)
{
    struct Row {
        std::vector<std::string> clips;
        int rate, channels, bits;
        double speed;
        double seconds;
    };
    const Row rows[] = {
        {{"mono.mp4"}, 44100, 2, 16, 1.0, 1.0},
        {{"a440.mp4"}, 22050, 1, 16, 1.0, 1.0},
        {{"a440.mp4"}, 48000, 2, 8, 1.0, 1.0},
        {{"a440.mp4", "a880.mp4"}, 44100, 2, 16, 2.0, 1.0},
        {{"silent.mp4", "a440.mp4"}, 44100, 2, 16, 1.0, 2.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clips.front() + " " + std::to_string(r.rate) + "/" + std::to_string(r.channels) + "/" +
                     std::to_string(r.bits) + " x" + std::to_string(r.speed));
        app->clearPlayList();
        for (const std::string& c : r.clips) ASSERT_TRUE(Add(Fixture(c)));
        bar.marks[0] = bar.marks[1] = -1.0;
        EditorState().m_Config.m_WavFreq = r.rate;
        EditorState().m_Config.m_WavChannels = r.channels;
        EditorState().m_Config.m_WavBits = r.bits;
        app->m_EncodeSpeedChange = r.speed != 1.0;
        app->m_EncodeSpeed = r.speed;
        const std::string out = dir + "/len.wav";
        Export(0, out);
        Wav w;
        ASSERT_TRUE(ReadWav(out, &w));
        EXPECT_EQ(w.rate, r.rate);
        EXPECT_EQ(w.channels, r.channels);
        EXPECT_EQ(w.bits, r.bits);
        const double bps = static_cast<double>(r.rate) * r.channels * r.bits / 8;
        const double block = EncodeBlockBytes(tagAudioDef{r.rate, r.channels, r.bits}) / bps;
        EXPECT_NEAR(w.dataBytes / bps, r.seconds, 1.5 * block);
        EXPECT_TRUE(host.Messages().empty());
    }
}

TEST_F(AudioExportTest, NormalisationBringsTheOwnSoundsPeakToFullScale)
{
    ASSERT_TRUE(Add(Fixture("quiet.mp4")));
    bar.marks[0] = bar.marks[1] = -1.0;
    // lavfi's tone is at an eighth of full scale; this one a tenth of that.
    const uint32_t peak = app->allAudioMaxLevel(EditorState().m_Config, 0.0, 1.0, true);
    EXPECT_GT(peak, 250u);
    EXPECT_LT(peak, 500u);
    EditorState().m_Config.m_WavNormalize = 1;
    const std::string out = dir + "/norm.wav";
    Export(0, out);
    Wav w;
    ASSERT_TRUE(ReadWav(out, &w));
    EXPECT_GE(Peak(w), 32000);
    EXPECT_LE(Peak(w), 32767);
}

// The export writes the edit list's own sound even with mixing on, so its
// peak is the one normalisation needs: a quieter mixer must not drive the
// clips into clipping.
TEST_F(AudioExportTest, WithMixingOnTheOwnSoundIsWrittenAndMeasured)
{
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    bar.marks[0] = bar.marks[1] = -1.0;
    auto* mix = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(mix->AddFile(Fixture("mix.wav").c_str(), -1.0));
    app->m_UseMixingAudio = 1;
    app->m_AudioSec = mix->GetEndSec();
    ASSERT_GT(app->m_AudioSec, 0.0);
    EXPECT_LT(app->allAudioMaxLevel(EditorState().m_Config, 0.0, 1.0), 600u) << "the movie exports measure the mix";
    EditorState().m_Config.m_WavNormalize = 1;
    const std::string out = dir + "/mixing.wav";
    Export(0, out);
    Wav w;
    ASSERT_TRUE(ReadWav(out, &w));
    EXPECT_NEAR(ToneHz(w, 0.2, 0.8), 440.0, 10.0);
    EXPECT_GE(Peak(w), 32000);
    size_t loud = 0;
    for (int16_t v : w.samples) loud += std::abs(static_cast<int>(v)) >= 32700 ? 1 : 0;
    EXPECT_LT(loud, w.samples.size() / 100) << "clipped";
    app->m_UseMixingAudio = 0;
}

// Clip A's reader goes on into the transition, clip B's comes back out of
// it: each opened once, and the range's length is kept.
// A, a 0.5 s dissolve, B: the items lie at [0, 0.5], [0.5, 1] and [1, 1.5].
// Clip A's reader goes on into the transition (each clip opened once), its
// sound fades out while B's fades in, and nothing falls silent where the
// transition takes clip A over (the cross-fade's weights are per block, so
// the levels are compared with a block's margin).
TEST_F(AudioExportTest, TransitionCrossFadesWithoutAGap)
{
    for (const char* clipA : {"a440.mp4", "z440.zem"}) {
        SCOPED_TRACE(clipA);
        app->clearPlayList();
        app->m_EncodeReaderOpens = 0;
        ASSERT_TRUE(Add(Fixture(clipA)));
        ASSERT_TRUE(Add(Fixture("a880.mp4")));
        ASSERT_TRUE(InsertDissolve(0, 0.5));
        bar.marks[0] = bar.marks[1] = -1.0;
        double s = 0, e = 0, so = 0, eo = 0;
        int32_t sn = 0, en = 0;
        app->encSub_MakeAreaData(&s, &e, &sn, &so, &en, &eo);
        ASSERT_NEAR(e - s, 1.5, 0.01);
        const std::string out = dir + "/cross.wav";
        Export(0, out);
        Wav w;
        ASSERT_TRUE(ReadWav(out, &w));
        // Each item's share and no more: the last partial block is left out.
        EXPECT_NEAR(w.dataBytes / 176400.0, e - s, 16384 / 176400.0);
        const auto [at, run] = LongestSilence(w);
        EXPECT_LT(run, 8) << "silent from " << static_cast<double>(at) / w.rate << " s";
        const double fullA = ToneLevel(w, 440, 0.2), fullB = ToneLevel(w, 880, 1.3);
        ASSERT_GT(fullA, 1000.0);
        ASSERT_GT(fullB, 1000.0);
        EXPECT_LT(ToneLevel(w, 880, 0.2), 0.05 * fullB);
        // Clip A's sound carries on from where its item stopped.
        EXPECT_GT(ToneLevel(w, 440, 0.52), 0.85 * fullA);
        // Halfway: both clips near half their level.
        EXPECT_NEAR(ToneLevel(w, 440, 0.73) / fullA, 0.5, 0.2);
        EXPECT_NEAR(ToneLevel(w, 880, 0.73) / fullB, 0.5, 0.2);
        // Clip A is heard to the transition's end, not only while its
        // pictures last.
        EXPECT_NEAR(ToneLevel(w, 440, 0.88) / fullA, 0.25, 0.15);
        EXPECT_LT(ToneLevel(w, 440, 1.2), 0.05 * fullA);
        EXPECT_EQ(app->m_EncodeReaderOpens.load(), 2);
        EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
        EXPECT_TRUE(host.Messages().empty());
    }
}

// The walk gives its readers no picture queue: they decode no pictures,
// and the sound is the same, byte for byte, as when they did (a ZEM item,
// then two clips with a dissolve between them).
TEST_F(AudioExportTest, SoundWalkDecodesNoPicturesAndWritesTheSameSound)
{
    ASSERT_TRUE(Add(Fixture("z440.zem")));
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    ASSERT_TRUE(Add(Fixture("a880.mp4")));
    ASSERT_TRUE(InsertDissolve(1, 0.5));
    bar.marks[0] = bar.marks[1] = -1.0;
    const auto walk = [&](bool soundOnly, int64_t* dropped) {
        AudioExport exporter(*app);
        tagAudioEnEnv env;
        env.audioDef = tagAudioDef{44100, 2, 16};
        exporter.initAudioEncodeCommonEnv(&env);
        env.soundOnly = soundOnly;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(exporter.walkRange(&env, 1.0, 0,
                                     [&](const uint8_t* data, int32_t n) {
                                         bytes.insert(bytes.end(), data, data + n);
                                         return true;
                                     }),
                  0);
        *dropped = env.picturesDropped;
        exporter.finishAudioEncodeCommonEnv(&env);
        return bytes;
    };
    int64_t withPictures = 0, without = 0;
    const std::vector<uint8_t> decoded = walk(false, &withPictures);
    const std::vector<uint8_t> soundOnly = walk(true, &without);
    EXPECT_GT(withPictures, 0);  // the check itself sees pictures when they come
    EXPECT_EQ(without, 0);
    ASSERT_GT(soundOnly.size(), 2u * 176400u);
    EXPECT_EQ(decoded.size(), soundOnly.size());
    EXPECT_TRUE(decoded == soundOnly);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
}

// A source gone since it was added leaves a hole the user is told about:
// silence for its length, so the sound after it keeps its time.
TEST_F(AudioExportTest, SourceThatGivesNothingIsReportedOnce)
{
    const std::string gone = dir + "/gone.mp4";
    std::filesystem::copy_file(Fixture("a880.mp4"), gone, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    ASSERT_TRUE(Add(gone));
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    std::filesystem::remove(gone);
    bar.marks[0] = bar.marks[1] = -1.0;
    const std::string out = dir + "/hole.wav";
    Export(0, out);
    Wav w;
    ASSERT_TRUE(ReadWav(out, &w));
    EXPECT_NEAR(w.dataBytes / 176400.0, 3.0, 1.5 * 16384 / 176400.0);
    const auto msgs = host.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first,
              "出力中に読み込みが止まった素材がありました\n\n出力ファイルの一部が欠けている可能性があります");
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
}

TEST_F(AudioExportTest, WriterThatCannotOpenSaysSoAndWritesNothing)
{
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    bar.marks[0] = bar.marks[1] = -1.0;
    const struct {
        int32_t type;
        const char* message;
    } rows[] = {{0, "出力に失敗しました。\n\nこの環境では本機能は利用できません。"},
                {1, "この環境では本機能は利用できません"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        const size_t before = host.Messages().size();
        const std::string out = dir + "/missing/folder/out." + (r.type ? "m4a" : "wav");
        Export(r.type, out);
        const auto msgs = host.Messages();
        ASSERT_EQ(msgs.size(), before + 1);
        EXPECT_EQ(msgs.back().first, r.message);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(app->m_InOperation);
        EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    }
}

// A disk that refuses the blocks: said once, the export stops instead of
// going on block after block.
TEST_F(AudioExportTest, RefusedBlockIsSaidOnceAndStops)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    ASSERT_TRUE(Add(Fixture("a880.mp4")));
    bar.marks[0] = bar.marks[1] = -1.0;
    const size_t before = host.Messages().size();
    std::snprintf(app->m_OutputPath, sizeof app->m_OutputPath, "%s", "/dev/full");
    AudioExport(*app).runAudioEncode(0);
    EXPECT_TRUE(app->m_StopReq) << "the file opened; a block was refused";
    const auto msgs = host.Messages();
    ASSERT_EQ(msgs.size(), before + 1);
    EXPECT_EQ(msgs.back().first, "出力に失敗しました。\n\nこの環境では本機能は利用できません。");
    EXPECT_FALSE(app->m_InOperation);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
}

TEST_F(AudioExportTest, M4aHasTheAskedLength)
{
    ASSERT_TRUE(Add(Fixture("a440.mp4")));
    ASSERT_TRUE(Add(Fixture("a880.mp4")));
    bar.marks[0] = 0.5;
    bar.marks[1] = 1.5;
    const std::string out = dir + "/part.m4a";
    Export(1, out);
    EXPECT_TRUE(host.Messages().empty());
    const std::string probe = Probe(out);
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NEAR(std::stod(probe.substr(at + 9)), 1.0, 0.15);
}

TEST_F(AudioExportTest, OutputDialogOffersWavAndM4a)
{
    DialogThreads threads(*app);
    EXPECT_EQ(threads.outputChoices(DlgThreadId::OutSound), 0u);
    AudioExport exporter(*app);
    RegisterAudioExport(threads, exporter);
    EXPECT_EQ(threads.outputChoices(DlgThreadId::OutSound), 3u);
}

}  // namespace
