// The export engine with a recording writer and pass-through shaping: the
// range, the frame grid, the sound blocks, transitions, bad sources, the
// stop and progress. Movies are made at test time: numbered pictures
// (64 x 48, stripes carrying the frame number) as MP4 and ZEM.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AvfClipReader.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "EditorState.h"
#include "ExportEngine.h"
#include "KeptPitchBursts.h"
#include "MixAudio.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "TransitionReader.h"
#include "ZemClipParam.h"
#include "avf_test_support.h"
// The converter's numbered-picture source; its zemconv runner is not used here.
#ifndef ZEMCONV_PATH
#define ZEMCONV_PATH "zemconv"
#endif
#include "../../../converter/tests/drivers_support.h"
#include "../../effects/tests/AudioTestFiles.h"

using namespace zemcut;

namespace {

bool Mp4(const std::string& out, int fps, int frames, const std::string& sound = "", int soundCh = 2)
{
    std::vector<std::string> a = {"-f", "lavfi", "-i", drvtest::NumberedPictures(fps, frames)};
    if (!sound.empty()) {
        a.insert(a.end(), {"-f", "lavfi", "-i", sound, "-ac", std::to_string(soundCh), "-c:a", "aac"});
    }
    a.insert(a.end(), {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", out});
    return avftest::Ffmpeg(a);
}

// A ZEM clip of numbered pictures at `fps`, without sound.
bool NumberedZem(const std::string& path, double fps, int frames, int keyEvery = 10)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), 64, 48, fps, 1, 90, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(64 * 48);
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) f[y * 64 + x] = (n >> (x / 8)) & 1 ? 0xFFEBEBEBu : 0xFF101010u;
        avi.WriteZEMVideo(f.data(), n % keyEvery == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

bool MakeExportFixtures(const std::string& dir)
{
    return Mp4(dir + "/n15.mp4", 15, 30) && Mp4(dir + "/n25.mp4", 25, 50) && Mp4(dir + "/n30.mp4", 30, 60) &&
           Mp4(dir + "/n60.mp4", 60, 120) &&
           Mp4(dir + "/s30.mp4", 30, 60, "sine=frequency=440:sample_rate=44100:d=2") &&
           // The sound ends a second before the picture.
           Mp4(dir + "/short.mp4", 30, 90, "sine=frequency=440:sample_rate=44100:d=2") &&
           Mp4(dir + "/mono.mp4", 30, 60, "sine=frequency=300:sample_rate=22050:d=2", 1) &&
           NumberedZem(dir + "/z30.zem", 30.0, 60) && NumberedZem(dir + "/z15.zem", 15.0, 30) &&
           NumberedZem(dir + "/z25s.zem", 10.0, 250) && NumberedZem(dir + "/zkey.zem", 30.0, 60, 1);
}

std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("export_engine_fixtures_v3", MakeExportFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

// The frame number a numbered picture carries (-2 when it is no such picture).
int FrameNumber(const tagVideoQUE* rec)
{
    if (rec->cx != 64 || rec->cy != 48 || rec->size < 64 * 48 * 4) return -2;
    const auto* px = reinterpret_cast<const uint32_t*>(rec->Pixels()) + 24 * 64;
    int n = 0;
    for (int b = 0; b < 8; ++b) {
        if (((px[b * 8 + 4] >> 8) & 0xFF) > 128) n |= 1 << b;
    }
    return n;
}

// Writes nothing: keeps what it was given. Frames as their numbers, -1 for
// a filler; sound blocks as their sizes and whether they were silent.
class RecordingWriter : public ExportWriter {
public:
    bool open(tagEncodeEnv& env) override
    {
        blockBytes = env.blockBytes;
        fps = env.fps;
        return openResult;
    }
    bool writeFrame(tagEncodeEnv&, int64_t frameNo, const void*, const tagVideoQUE* rec) override
    {
        EXPECT_EQ(frameNo, static_cast<int64_t>(frames.size()));
        frames.push_back(FrameNumber(rec));
        return true;
    }
    bool writeFiller(tagEncodeEnv&, int64_t frameNo) override
    {
        EXPECT_EQ(frameNo, static_cast<int64_t>(frames.size()));
        frames.push_back(-1);
        return true;
    }
    bool writeBlock(tagEncodeEnv&, const uint8_t* data, int32_t bytes) override
    {
        sizes.push_back(bytes);
        sound.insert(sound.end(), data, data + bytes);
        bool silent = true;
        for (int32_t i = 0; i < bytes && silent; ++i) silent = data[i] == 0;
        silentBlocks.push_back(silent);
        return true;
    }
    void close(tagEncodeEnv&) override { closed = true; }

    // The pictures written (fillers left out), in order.
    std::vector<int> Written() const
    {
        std::vector<int> w;
        for (int f : frames)
            if (f >= 0) w.push_back(f);
        return w;
    }
    int Fillers() const { return static_cast<int>(frames.size() - Written().size()); }
    double SoundSec() const
    {
        int64_t bytes = 0;
        for (int32_t n : sizes) bytes += n;
        return static_cast<double>(bytes) / 176400.0;
    }

    bool openResult = true;
    bool closed = false;
    int32_t blockBytes = 0;
    double fps = 0.0;
    std::vector<int> frames;
    std::vector<int32_t> sizes;
    std::vector<bool> silentBlocks;
    std::vector<uint8_t> sound;  // every block's bytes, as written
};

class ExportEngineTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        EditorState().m_Config.m_LoadLimit = 0;
        EditorState().m_Config.m_TrimmingUse = 0;
        EditorState().m_Config.m_AspectUse = 0;
        EditorState().m_Config.m_EqualizerUse = 0;
        // The 1 s end rule and the idle passes run on a fast clock; the
        // readers still get real milliseconds.
        app->m_EncodeClock = {[this] { return fakeTick += 5; }, [](uint32_t ms) { Sleep(ms); }};
    }

    bool Add(const std::string& path)
    {
        if (path.empty()) return false;
        tagaddPlayListParam p{};
        if (!ProbeEditFile(path.c_str(), 1, &p)) return false;
        return app->addPlayList(&p) == 1;
    }

    // Exports the marked range (or everything) with the first target `first`.
    int32_t Export(RecordingWriter& w, int32_t first = -1)
    {
        tagEncodeParam& slot = app->m_EncodeParam[0];
        encSubRange(slot);
        app->m_FirstTargetNo = first >= 0 ? first : slot.startNo;
        app->m_EncodeThreadNum = 1;
        tagEncodeEnv env;
        return zemcut::ExportEngine(*app, EditorState().m_Config).runPart(0, &env, &w);
    }

    // Exports everything at `speed` with the pitch kept, through a shifter
    // set up as the export kinds set it up.
    int32_t ExportKeptPitch(RecordingWriter& w, double speed)
    {
        tagEncodeParam& slot = app->m_EncodeParam[0];
        encSubRange(slot);
        app->m_FirstTargetNo = slot.startNo;
        app->m_EncodeThreadNum = 1;
        tagEncodeEnv env;
        env.pitch = env.wave.SetPitch(2, 44100, 16, 1.0 / speed, speed);
        if (!env.pitch) return -1;
        const int32_t result = zemcut::ExportEngine(*app, EditorState().m_Config).runPart(0, &env, &w);
        env.wave.DelPitch(env.pitch);
        env.pitch = nullptr;
        return result;
    }

    void encSubRange(tagEncodeParam& slot)
    {
        app->encSub_MakeAreaData(&slot.startSec, &slot.endSec, &slot.startNo, &slot.startOffset, &slot.endNo,
                                 &slot.endOffset);
    }

    std::atomic<uint32_t> fakeTick{1};
};

TEST_F(ExportEngineTest, RangeLocatesItemsAndOffsets)
{
    for (double len : {2.0, 3.0, 5.0}) {
        tagaddPlayListParam p = ZemClipParam(len);
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    // Items: [0, 2), [2, 5), [5, 10).
    struct Row {
        double startMark, endMark;
        int32_t sNo;
        double sOff;
        int32_t eNo;
        double eOff;
        double sSec, eSec;
    };
    const Row rows[] = {
        {-1.0, -1.0, 0, 0.0, 2, 5.0, 0.0, 10.0},  // unset marks: from 0 to the end of the last item
        {2.0, 5.0, 1, 0.0, 1, 3.0, 2.0, 5.0},     // on boundaries: later item to start, earlier to end
        {1.5, 6.0, 0, 1.5, 2, 1.0, 1.5, 6.0},
        {0.0, 2.0, 0, 0.0, 0, 2.0, 0.0, 2.0},
        {-1.0, 4.0, 0, 0.0, 1, 2.0, 0.0, 4.0},
        {12.0, 20.0, 0, 0.0, 0, 0.0, 12.0, 20.0},  // beyond the list: no item qualifies
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.startMark) + " .. " + std::to_string(r.endMark));
        bar.marks[0] = r.startMark;
        bar.marks[1] = r.endMark;
        double s = 0, e = 0, so = 0, eo = 0;
        int32_t sn = -1, en = -1;
        app->encSub_MakeAreaData(&s, &e, &sn, &so, &en, &eo);
        EXPECT_DOUBLE_EQ(s, r.sSec);
        EXPECT_DOUBLE_EQ(e, r.eSec);
        EXPECT_EQ(sn, r.sNo);
        EXPECT_DOUBLE_EQ(so, r.sOff);
        EXPECT_EQ(en, r.eNo);
        EXPECT_DOUBLE_EQ(eo, r.eOff);
    }
}

TEST_F(ExportEngineTest, ExportKindsNotRegisteredAreNotOffered)
{
    app->m_ZEMEncode = nullptr;
    app->m_MP4Encode = nullptr;
    EXPECT_EQ(app->exeMovieEncode(0x80, "/tmp/out.zem"), 0);
    EXPECT_TRUE(app->m_OnlyVideoEncode);
    std::vector<std::string> called;
    app->m_ZEMEncode = [&](const char* p) { return called.push_back(std::string("zem ") + p), 1; };
    app->m_MP4Encode = [&](const char* p) { return called.push_back(std::string("mp4 ") + p), 1; };
    EXPECT_EQ(app->exeMovieEncode(0, "a"), 1);
    EXPECT_FALSE(app->m_OnlyVideoEncode);
    EXPECT_EQ(app->exeMovieEncode(0x81, "b"), 1);
    EXPECT_EQ(app->exeMovieEncode(3, "c"), 1);
    EXPECT_EQ(called, (std::vector<std::string>{"zem a", "mp4 b", "mp4 c"}));
}

// Output frame k shows the picture nearest to k / fps: every picture of a
// slower source once, fillers between; a faster one (or a speed change)
// every second picture; never one twice, never out of order.
TEST_F(ExportEngineTest, FramesLandOnTheOutputGrid)
{
    struct Row {
        const char* clip;
        int srcFrames;
        double speed;  // 0: no speed change
        int step;      // source frames per written picture (0: every one, with fillers)
    };
    const Row rows[] = {
        {"n15.mp4", 30, 0.0, 0}, {"z15.zem", 30, 0.0, 0},  {"n25.mp4", 50, 0.0, 0}, {"n30.mp4", 60, 0.0, 1},
        {"z30.zem", 60, 0.0, 1}, {"n60.mp4", 120, 0.0, 2}, {"n30.mp4", 60, 2.0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.clip) + " speed " + std::to_string(r.speed));
        app->clearPlayList();
        // The 30 fps item first sets the output rate; the range is the clip.
        ASSERT_TRUE(Add(Fixture("n30.mp4")));
        ASSERT_TRUE(Add(Fixture(r.clip)));
        bar.marks[0] = 2.0;
        bar.marks[1] = -1.0;
        app->m_EncodeSpeedChange = r.speed > 0.0;
        app->m_EncodeSpeed = r.speed > 0.0 ? r.speed : 1.0;
        RecordingWriter w;
        ASSERT_EQ(Export(w, 0), 0);
        ASSERT_DOUBLE_EQ(w.fps, 30.0);
        const std::vector<int> written = w.Written();
        for (size_t i = 1; i < written.size(); ++i) EXPECT_LT(written[i - 1], written[i]) << i;
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.front(), 0);
        const double outFrames = 2.0 * 30 / (r.speed > 0.0 ? r.speed : 1.0);
        EXPECT_NEAR(static_cast<double>(w.frames.size()), outFrames, 1.0);
        if (r.step == 0) {
            EXPECT_NEAR(static_cast<double>(written.size()), r.srcFrames, 1.0);
        } else {
            EXPECT_NEAR(static_cast<double>(written.size()), r.srcFrames / r.step, 1.0);
            for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i) * r.step);
        }
        EXPECT_TRUE(w.closed);
        EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    }
}

// At a speed whose grid does not fall on the source's frames, each picture
// goes to the grid point nearest its time (half way: the later one), not to
// the next one after it, where it would trail its sound by up to a whole
// output frame. Of two pictures nearest the same point the later shows.
TEST_F(ExportEngineTest, FramesGoToTheNearestGridPoint)
{
    for (const double speed : {0.7, 1.3}) {
        SCOPED_TRACE(speed);
        app->clearPlayList();
        ASSERT_TRUE(Add(Fixture("z30.zem")));
        bar.marks[0] = bar.marks[1] = -1.0;
        app->m_EncodeSpeedChange = true;
        app->m_EncodeSpeed = speed;
        RecordingWriter w;
        ASSERT_EQ(Export(w), 0);
        ASSERT_NEAR(static_cast<double>(w.frames.size()), 60 / speed, 1.0);
        // Where each source picture belongs, the later of two on one point.
        std::vector<int> want(w.frames.size() + 2, -1);
        for (int f = 0; f < 60; ++f) {
            const auto k = static_cast<size_t>(std::floor(f / speed + 0.5 + 1e-9));
            if (k < want.size()) want[k] = f;
        }
        int wrong = 0;
        for (size_t k = 0; k < w.frames.size(); ++k) {
            if (w.frames[k] != want[k] && wrong++ < 5)
                ADD_FAILURE() << "output frame " << k << ": " << w.frames[k] << ", want " << want[k];
        }
        EXPECT_EQ(wrong, 0);
    }
    app->m_EncodeSpeedChange = false;
}

// Whole blocks but the last, which ends on the range's last sample; the
// sound is as long as the list, and so is the picture (to its frame). An
// item without sound gets silence for its length, so the sound after it
// stays under its own pictures.
TEST_F(ExportEngineTest, SoundComesInWholeBlocksAlignedWithThePicture)
{
    struct Row {
        std::vector<std::string> clips;
        double allSec;      // expected seconds of picture and of sound
        double silentFrom;  // a stretch that must be silence (output seconds)
        double silentTo;
        int silentTailBlocks;  // at least this many silent blocks at the end
    };
    const Row rows[] = {
        {{"s30.mp4"}, 2.0, 0.0, 0.0, 0},
        // No sound in the first item and no mixer: silence for it, the next
        // item's sound under the next item's pictures.
        {{"n30.mp4", "s30.mp4"}, 4.0, 0.0, 2.0, 0},
        // And in the middle.
        {{"s30.mp4", "n30.mp4", "s30.mp4"}, 6.0, 2.0, 4.0, 0},
        // Sound a second short: silence up to the picture's end.
        {{"short.mp4"}, 3.0, 2.05, 3.0, 8},
        // Mono 22,050 Hz in a 44,100 Hz stereo export: as long as the picture.
        {{"mono.mp4"}, 2.0, 0.0, 0.0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clips.back() + " after " + std::to_string(r.clips.size() - 1));
        app->clearPlayList();
        for (const std::string& c : r.clips) ASSERT_TRUE(Add(Fixture(c)));
        bar.marks[0] = bar.marks[1] = -1.0;
        RecordingWriter w;
        ASSERT_EQ(Export(w), 0);
        ASSERT_EQ(w.blockBytes, 16384);
        ASSERT_FALSE(w.sizes.empty());
        for (size_t k = 0; k + 1 < w.sizes.size(); ++k) EXPECT_EQ(w.sizes[k], 16384) << k;
        EXPECT_LE(w.sizes.back(), 16384);
        // No block more or less: to the sample frame.
        EXPECT_NEAR(w.SoundSec(), r.allSec, 1.0 / 44100);
        int tail = 0;
        for (auto it = w.silentBlocks.rbegin(); it != w.silentBlocks.rend() && *it; ++it) ++tail;
        EXPECT_GE(tail, r.silentTailBlocks);
        // Silence exactly where it belongs, and the tone right after it.
        const auto at = [](double sec) { return static_cast<size_t>(std::llround(sec * 44100)) * 4; };
        if (r.silentTo > r.silentFrom) {
            bool silent = true;
            for (size_t b = at(r.silentFrom); b < at(r.silentTo) && b < w.sound.size(); ++b)
                silent = silent && w.sound[b] == 0;
            EXPECT_TRUE(silent);
            int peak = 0;
            for (size_t b = at(r.silentTo); b + 1 < at(r.silentTo + 0.05) && b + 1 < w.sound.size(); b += 2)
                peak = std::max(peak, std::abs(static_cast<int16_t>(w.sound[b] | (w.sound[b + 1] << 8))));
            if (r.silentTo < r.allSec) {
                EXPECT_GT(peak, 1000);
            }
        }
        // The picture runs to the end of the sound.
        const double pictureSec = static_cast<double>(w.frames.size()) / 30.0;
        EXPECT_NEAR(pictureSec, r.allSec, 1.0 / 30);
        EXPECT_GE(pictureSec + 1.0 / 30, w.SoundSec());
    }
}

TEST_F(ExportEngineTest, TransitionTakesOverBothReaders)
{
    ASSERT_TRUE(Add(Fixture("n30.mp4")));
    ASSERT_TRUE(Add(Fixture("z30.zem")));
    taginsPlayListParam t{};
    t.type = 0;
    t.after = 0;
    t.seconds = 0.5;
    ASSERT_EQ(app->insPlayList(&t), 1);
    ASSERT_EQ(app->editListCount(), 3);
    bar.marks[0] = bar.marks[1] = -1.0;
    RecordingWriter w;
    ASSERT_EQ(Export(w), 0);
    // A's reader goes on as the transition's clip A, B's comes back out of it.
    EXPECT_EQ(app->m_EncodeReaderOpens.load(), 2);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    EXPECT_NEAR(static_cast<double>(w.frames.size()), 3.5 * 30, 2.0);
    EXPECT_FALSE(app->m_EncodeStalled);

    // A part that starts on the transition opens it from both neighbours.
    app->m_EncodeReaderOpens = 0;
    bar.marks[0] = 1.6;
    RecordingWriter w2;
    ASSERT_EQ(Export(w2, 0), 0);
    EXPECT_EQ(app->m_EncodeReaderOpens.load(), 1);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    EXPECT_NEAR(static_cast<double>(w2.frames.size()), (3.5 - 1.6) * 30, 2.0);
}

TEST_F(ExportEngineTest, UnreadableSourceKeepsTheRangeAndIsReported)
{
    const std::string dir = avftest::ScratchDir() + "/export_gone";
    std::filesystem::create_directories(dir);
    const std::string gone = dir + "/gone.mp4";
    std::filesystem::copy_file(Fixture("s30.mp4"), gone, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(Add(Fixture("s30.mp4")));
    ASSERT_TRUE(Add(gone));
    ASSERT_TRUE(Add(Fixture("s30.mp4")));
    std::filesystem::remove(gone);
    bar.marks[0] = bar.marks[1] = -1.0;
    RecordingWriter w;
    ASSERT_EQ(Export(w), 0);
    EXPECT_NEAR(static_cast<double>(w.frames.size()) / 30.0, 6.0, 0.2);
    EXPECT_NEAR(w.SoundSec(), 6.0, 0.2);
    // The missing item's pictures are fillers; the others are intact.
    const std::vector<int> written = w.Written();
    EXPECT_NEAR(static_cast<double>(written.size()), 120.0, 2.0);
    for (size_t i = 62; i < 118 && i < w.frames.size(); ++i) EXPECT_EQ(w.frames[i], -1) << i;
    // The item after the padding keeps its first picture.
    ASSERT_GE(written.size(), 61u);
    EXPECT_EQ(written[59], 59);
    EXPECT_EQ(written[60], 0);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    EXPECT_TRUE(host.Messages().empty());
    app->encSub_ReportStalledSources();
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first,
              "出力中に読み込みが止まった素材がありました\n\n出力ファイルの一部が欠けている可能性があります");
    app->encSub_ReportStalledSources();
    EXPECT_EQ(host.Messages().size(), 1u);
}

TEST_F(ExportEngineTest, ProgressIsTheMeanOfTheSlotsAndAStopEndsEverything)
{
    app->m_EncodeThreadNum = 3;
    app->startProgressMode("出力中", 0xFF3399FF);
    app->m_EncodeParam[0].progress = 10;
    app->m_EncodeParam[1].progress = 20;
    EXPECT_EQ(app->encSub_Progress(2, 6.0, 10.0), 0);
    EXPECT_EQ(app->m_LastProgress.load(), 30);

    app->m_EncodeThreadNum = 1;
    ASSERT_TRUE(Add(Fixture("n30.mp4")));
    ASSERT_TRUE(Add(Fixture("z30.zem")));
    bar.marks[0] = bar.marks[1] = -1.0;
    // The writer asks for the stop from another thread after some frames.
    class StoppingWriter : public RecordingWriter {
    public:
        explicit StoppingWriter(AppDelegate* a) : app(a) {}
        bool writeFrame(tagEncodeEnv& env, int64_t k, const void* picture, const tagVideoQUE* rec) override
        {
            if (k == 10) std::thread([a = app] { a->m_StopReq = true; }).join();
            if (app->m_StopReq) ++afterStop;
            return RecordingWriter::writeFrame(env, k, picture, rec);
        }
        AppDelegate* app;
        int afterStop = 0;
    } w(app.get());
    EXPECT_EQ(Export(w), 1);
    EXPECT_LE(w.afterStop, 2);
    EXPECT_LT(w.frames.size(), 20u);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    EXPECT_EQ(app->m_EncodeParam[0].running.load(), 0);
    EXPECT_TRUE(w.closed);
    app->endProgressMode();
    host.RunPosted();
}

// A mixer with a fixed length that records where it was moved and, as a
// real mix does, gives sound (samples of `level`, silence by default) from
// there to its end. With holdSec set, the sound from that mix time on waits
// until `released` (a mix starved on a busy machine).
class RecordingMixer : public IMixAudio {
public:
    explicit RecordingMixer(double end) : end(end) {}
    ~RecordingMixer() override { stopFeed(); }
    int32_t SetOutput(CRingBuf* r) override
    {
        ring = r;
        return 1;
    }
    void StartMix(int32_t rate, int32_t channels, int32_t bits) override
    {
        ++starts;
        stopFeed();
        const int32_t frame = channels * (bits / 8);
        const int64_t bytes = std::llround((end - at) * rate) * frame;
        const int64_t held = holdSec >= at ? std::llround((holdSec - at) * rate) * frame : bytes;
        feeding = true;
        feeder = std::thread([this, bytes, held, frame] {
            std::vector<int16_t> fill(8192, level);
            for (int64_t fed = 0; fed < bytes && feeding;) {
                const int64_t upTo = released ? bytes : std::min(bytes, held);
                int32_t n = static_cast<int32_t>(std::min<int64_t>({upTo - fed, 16384,
                                                                    ring ? ring->GetFreeSize() : 0}));
                n -= n % frame;
                if (n > 0 && ring->Write(reinterpret_cast<const uint8_t*>(fill.data()), n, 0)) {
                    fed += n;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    void Seek(double s) override
    {
        seeks.push_back(s);
        at = s;
    }
    void StopMix() override
    {
        ++stops;
        stopFeed();
    }
    int32_t GetFreq() override { return 44100; }
    int32_t GetCh() override { return 2; }
    int32_t GetBits() override { return 16; }
    double GetEndSec() override { return end; }
    double GetCurSec() override { return 0.0; }
    int32_t GetFileNum() override { return 1; }
    bool AddFile(const char*, double) override { return false; }
    void DelAllFiles() override {}
    void Clear() override {}
    double end;
    int starts = 0;
    int stops = 0;
    std::vector<double> seeks;
    int16_t level = 0;
    double holdSec = -1.0;
    std::atomic<bool> released{false};

private:
    void stopFeed()
    {
        feeding = false;
        if (feeder.joinable()) feeder.join();
    }
    CRingBuf* ring = nullptr;
    double at = 0.0;
    std::atomic<bool> feeding{false};
    std::thread feeder;
};

TEST_F(ExportEngineTest, MixedSoundRestartsAtEachMultipleOfItsLength)
{
    ASSERT_TRUE(Add(Fixture("z25s.zem")));
    bar.marks[0] = bar.marks[1] = -1.0;
    struct Row {
        double end;
        std::vector<double> seeksNear;  // where the mixer was placed, in order
    };
    const Row rows[] = {
        {10.0, {0.0, 0.0, 0.0}},  // the start, then its sound's end at 10 and 20
        {0.0, {}},                // no length: no mixing at all
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.end);
        RecordingMixer* mixer = nullptr;
        app->m_UseMixingAudio = 1;
        app->m_MakeEncodeMixer = [&]() -> std::unique_ptr<IMixAudio> {
            auto m = std::make_unique<RecordingMixer>(r.end);
            mixer = m.get();
            return m;
        };
        RecordingWriter w;
        std::vector<double> seeks;
        int starts = 0;
        // The mixer goes with the environment: look at it before it does.
        tagEncodeParam& slot = app->m_EncodeParam[0];
        encSubRange(slot);
        app->m_FirstTargetNo = 0;
        tagEncodeEnv env;
        zemcut::ExportEngine engine(*app, EditorState().m_Config);
        engine.prepare(&env, &slot);
        ASSERT_TRUE(w.open(env));
        EXPECT_EQ(engine.runLoop(0, &env, &w), 0);
        if (env.mixAudio) {
            seeks = mixer->seeks;
            starts = mixer->starts;
        }
        engine.release(&env);
        ASSERT_EQ(seeks.size(), r.seeksNear.size());
        for (size_t i = 0; i < seeks.size(); ++i) EXPECT_NEAR(seeks[i], r.seeksNear[i], 0.15) << i;
        EXPECT_EQ(starts, static_cast<int>(r.seeksNear.size()));
        EXPECT_NEAR(static_cast<double>(w.frames.size()), 25.0 * 10, 1.0);
    }
    app->m_UseMixingAudio = 0;
}

// The mixer's last sound of an item comes late (its thread starved on a
// busy machine, as a split export's eight mixers are): the item's pictures
// are all taken, the clock runs on well past the 1 s end rule, and only then
// does the sound come. The item waits for it: its sound is the mix to the
// last sample, never a silent stretch where the mix came late.
// The export's own mixer reads its ZEM sources with the audio delay of the
// settings the export started with: a settings dialog's OK while the export
// runs does not reach its sound.
TEST_F(ExportEngineTest, MixerCopyKeepsTheExportsAudioDelay)
{
    zemtest::TempDir tmp;
    const std::string zem = tmp / "tone.zem";
    ASSERT_TRUE(audiotest::WriteZemSound(zem, 2.0, std::vector<int16_t>(44100 * 2 * 2, 1000), false));
    ASSERT_TRUE(EditorState().m_MixAudio->AddFile(zem.c_str(), -1.0));
    struct Case {
        int32_t use;
        double sec;
        size_t lead;  // frames of silence before the tone
    };
    for (const Case c : {Case{1, 1.5, 66150}, Case{0, 0.0, 0}}) {
        tagEditorConfig settings = EditorState().m_Config;
        settings.m_AudioDelayUse = c.use;
        settings.m_AudioDelaySec = c.sec;
        const std::unique_ptr<IMixAudio> mix = CopyEditorMixer(settings);
        ASSERT_NE(mix, nullptr);
        // The dialog's change: the other delay.
        EditorState().m_Config.m_AudioDelayUse = 1 - c.use;
        EditorState().m_Config.m_AudioDelaySec = 1.5 - c.sec;
        CRingBuf ring;
        ring.AllocBuf(192000);
        mix->SetOutput(&ring);
        mix->SetWaitForReaders(true);
        mix->Seek(0.0);
        mix->StartMix(44100, 2, 16);
        const auto got = audiotest::AsInt16(audiotest::Drain(ring, 44100 * 4 * 2, 2000));
        mix->StopMix();
        ASSERT_GT(got.size(), (c.lead + 4410) * 2) << c.use;
        size_t lead = 0;
        while (lead < got.size() && got[lead] == 0) ++lead;
        EXPECT_EQ(lead / 2, c.lead) << c.use;
    }
    EditorState().m_Config.m_AudioDelayUse = 0;
    EditorState().m_Config.m_AudioDelaySec = 0.0;
    EditorState().m_MixAudio->DelAllFiles();
}

TEST_F(ExportEngineTest, ItemWaitsForTheMixersLateSound)
{
    for (const char* clip : {"n30.mp4", "z30.zem"}) {
        SCOPED_TRACE(clip);
        app->clearPlayList();
        ASSERT_TRUE(Add(Fixture(clip)));
        bar.marks[0] = bar.marks[1] = -1.0;
        const double total = app->editListSnapshot().totalSec();
        RecordingMixer* mixer = nullptr;
        app->m_UseMixingAudio = 1;
        app->m_MakeEncodeMixer = [&]() -> std::unique_ptr<IMixAudio> {
            auto m = std::make_unique<RecordingMixer>(10.0);
            m->level = 1000;
            m->holdSec = total - 0.3;
            mixer = m.get();
            return m;
        };
        RecordingWriter w;
        tagEncodeParam& slot = app->m_EncodeParam[0];
        encSubRange(slot);
        app->m_FirstTargetNo = 0;
        app->m_EncodeThreadNum = 1;
        tagEncodeEnv env;
        // Each pass of the loop without data is 5 ms on the test's clock:
        // the sound is let go once every picture but the held one is written
        // and three seconds have passed without data.
        uint32_t now = 1000;
        const auto pictures = static_cast<size_t>(std::llround(total * 30.0));
        const tagPacingClock saved = app->m_EncodeClock;
        app->m_EncodeClock.tick = [&] { return now; };
        app->m_EncodeClock.sleep = [&](uint32_t) {
            now += 5;
            if (mixer && w.frames.size() + 1 >= pictures && env.idleCount > 600) mixer->released = true;
            Sleep(1);
        };
        zemcut::ExportEngine engine(*app, EditorState().m_Config);
        engine.prepare(&env, &slot);
        ASSERT_TRUE(w.open(env));
        EXPECT_EQ(engine.runLoop(0, &env, &w), 0);
        const bool released = mixer && mixer->released;
        engine.release(&env);
        app->m_EncodeClock = saved;
        EXPECT_TRUE(released) << "the item ended before its sound came";
        ASSERT_EQ(w.sound.size() % 4, 0u);
        const auto frames = w.sound.size() / 4;
        EXPECT_EQ(frames, static_cast<size_t>(std::llround(total * 44100)));
        size_t quiet = 0;
        for (size_t i = 0; i < frames; ++i) {
            int16_t left = 0;
            std::memcpy(&left, w.sound.data() + i * 4, 2);
            if (left != 1000) ++quiet;
        }
        EXPECT_EQ(quiet, 0u) << "sample frames that are not the mix's";
        EXPECT_EQ(w.frames.size(), pictures);
    }
    app->m_UseMixingAudio = 0;
    app->m_MakeEncodeMixer = nullptr;
}

// The end rules with the tick in the test's hand.
TEST_F(ExportEngineTest, ItemEndsByReaderFlagsOrAfterASecondAtTheEnd)
{
    ASSERT_TRUE(Add(Fixture("n30.mp4")));
    ASSERT_TRUE(Add(Fixture("z30.zem")));
    uint32_t now = 1000;
    app->m_EncodeClock.tick = [&] { return now; };
    tagEncodeParam& slot = app->m_EncodeParam[0];
    encSubRange(slot);
    app->m_FirstTargetNo = 0;

    tagEncodeEnv env;
    zemcut::ExportEngine engine(*app, EditorState().m_Config);
    engine.prepare(&env, &slot);
    env.duration = 2.0;
    env.videoPos = 1.0;
    env.audioPos = 1.0;

    // A clip reader seeked into its last half second, nothing queued yet
    // (a slow seek): not at its end, however long the decode takes.
    tagAVFClipReadObj* clip = AVF_ReadOpen(Fixture("n30.mp4").c_str(), -1.0, -1.0, 1);
    ASSERT_NE(clip, nullptr);
    env.clip = ClipMovieSource(clip);
    AVF_ReadSeek(clip, 1.6);
    for (int i = 0; i < 3; ++i, now += 2000) EXPECT_EQ(engine.itemEnded(&env), 0);
    // Not near its end: never either.
    AVF_ReadSeek(clip, 0.5);
    for (int i = 0; i < 3; ++i, now += 2000) EXPECT_EQ(engine.itemEnded(&env), 0);
    // Its streams have ended and nothing is queued: the item ends after a
    // further second.
    AVF_ReadSeek(clip, 1.6);
    ASSERT_EQ(AVF_StartDecode(clip, &env.videoQue, nullptr, 0, 3, 0, 0, 0, -1.0), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (AVF_GetCurSec(clip) < AVF_GetAllSec(clip) && std::chrono::steady_clock::now() < until) {
        DrainFrameQue(&env.videoQue);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    AVF_StopPlay(clip);
    DrainFrameQue(&env.videoQue);
    ASSERT_GE(AVF_GetCurSec(clip), AVF_GetAllSec(clip));
    EXPECT_EQ(engine.itemEnded(&env), 0);
    now += 999;
    EXPECT_EQ(engine.itemEnded(&env), 0);
    now += 1;
    EXPECT_EQ(engine.itemEnded(&env), 1);
    env.clip.reset();

    // A transition of half a second whose clips have given nothing yet (slow
    // to start on a busy machine): not at its end however long that takes;
    // once its pictures have reached the item's end, after a further second.
    tagVFObj* vf = VF_ReadOpen(0, Fixture("n30.mp4").c_str(), Fixture("n30.mp4").c_str(), 44100, 2, 16, env.outCX,
                               env.outCY, "", 0.5, 0.5, 0.5);
    ASSERT_NE(vf, nullptr);
    ASSERT_DOUBLE_EQ(VF_GetAllSec(vf), 0.5);
    env.vfObj = vf;
    env.startOffset = 0.0;
    env.duration = 0.5;
    env.videoPos = 0.25;
    env.audioPos = 0.25;
    for (int i = 0; i < 3; ++i, now += 2000) EXPECT_EQ(engine.itemEnded(&env), 0) << "nothing given yet";
    vf->curSec = 0.5;
    EXPECT_EQ(engine.itemEnded(&env), 0);
    now += 999;
    EXPECT_EQ(engine.itemEnded(&env), 0);
    now += 1;
    EXPECT_EQ(engine.itemEnded(&env), 1);
    env.vfObj = nullptr;
    VF_ReadClose(vf);
    env.duration = 2.0;
    env.videoPos = 1.0;
    env.audioPos = 1.0;

    // A ZEM reader: its end flags, at once.
    auto* opened = new CAviFile();
    env.clip = ZemMovieSource(opened);
    ASSERT_EQ(opened->ReadOpen(Fixture("z30.zem").c_str(), 0, 0, 0, -1.0, -1.0, 1), CAviFile::kOpenOk);
    CAviFile& zem = *opened;
    struct Row {
        uint32_t videoEnd, audioEnd;
        double audioPos;
        int32_t finished;
    };
    const Row rows[] = {
        {1, 1, 1.0, 1}, {1, 0, 1.0, 0}, {0, 1, 1.0, 0}, {1, 0, 2.0, 1},  // no sound due: the picture's end is enough
    };
    for (const Row& r : rows) {
        zem.m_DecodeEndOfFileVideo = r.videoEnd;
        zem.m_DecodeEndOfFileAudio = r.audioEnd;
        env.audioPos = r.audioPos;
        EXPECT_EQ(engine.itemEnded(&env), r.finished) << r.videoEnd << r.audioEnd << r.audioPos;
    }
    env.clip.reset();
    engine.release(&env);
}

// A source that stops delivering ends its item after 20,000 empty passes
// spanning the stall bound; the rest of the range is still there and the
// user is told afterwards.
TEST_F(ExportEngineTest, StalledSourceEndsItsItemAndIsReported)
{
    ASSERT_TRUE(Add(Fixture("z30.zem")));
    ASSERT_TRUE(Add(Fixture("n30.mp4")));
    bar.marks[0] = bar.marks[1] = -1.0;
    tagEncodeParam& slot = app->m_EncodeParam[0];
    encSubRange(slot);
    app->m_FirstTargetNo = 0;
    tagEncodeEnv env;
    int sleeps = 0;
    int maxRun = 0;
    // The tick is the test's: each pause of the loop is a millisecond.
    std::atomic<uint32_t> now{1000};
    app->m_EncodeClock.tick = [&] { return now.load(); };
    app->m_EncodeClock.sleep = [&](uint32_t ms) {
        // The ZEM reader stops delivering (paused) on the first empty pass.
        CAviFile* zem = env.clip && env.clip->kind() == kVFKindZEM ? static_cast<CAviFile*>(env.clip->reader())
                                                                   : nullptr;
        if (zem && sleeps == 0) zem->SetDecodePause(1);
        ++sleeps;
        maxRun = std::max(maxRun, env.idleCount);
        now += ms;
        if (!zem) Sleep(1);
    };
    zemcut::ExportEngine engine(*app, EditorState().m_Config);
    engine.prepare(&env, &slot);
    RecordingWriter w;
    ASSERT_TRUE(w.open(env));
    EXPECT_EQ(engine.runLoop(0, &env, &w), 0);
    engine.release(&env);
    EXPECT_NEAR(maxRun, static_cast<double>(kEncodeStallMs), 2.0);
    EXPECT_NEAR(static_cast<double>(w.frames.size()), 120.0, 1.0);
    // The second item is whole.
    const std::vector<int> written = w.Written();
    ASSERT_GE(written.size(), 60u);
    EXPECT_EQ(written.back(), 59);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    app->encSub_ReportStalledSources();
    EXPECT_EQ(host.Messages().size(), 1u);
}

// Four parts at once over the same list, as the split export runs them.
TEST_F(ExportEngineTest, FourThreadsWalkTheListAtOnce)
{
    ASSERT_TRUE(Add(Fixture("s30.mp4")));
    ASSERT_TRUE(Add(Fixture("z30.zem")));
    taginsPlayListParam t{};
    t.after = 0;
    t.seconds = 0.5;
    ASSERT_EQ(app->insPlayList(&t), 1);
    ASSERT_TRUE(Add(Fixture("n15.mp4")));
    const double total = app->editListSnapshot().totalSec();
    app->m_EncodeThreadNum = 4;
    app->m_FirstTargetNo = 0;
    for (int i = 0; i < 4; ++i) {
        tagEncodeParam& slot = app->m_EncodeParam[i];
        slot.startSec = total * i / 4;
        slot.endSec = total * (i + 1) / 4;
        app->encSub_MakeAreaData1(slot.startSec, slot.endSec, &slot.startNo, &slot.startOffset, &slot.endNo,
                                  &slot.endOffset);
    }
    app->startProgressMode("出力中", 0xFF3399FF);
    RecordingWriter writers[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, i, &writers] {
            tagEncodeEnv env;
            EXPECT_EQ(zemcut::ExportEngine(*app, EditorState().m_Config).runPart(i, &env, &writers[i]), 0);
        });
    }
    for (auto& th : threads) th.join();
    size_t frames = 0;
    for (auto& w : writers) {
        frames += w.frames.size();
        EXPECT_TRUE(w.closed);
    }
    // The parts together cover the range once.
    EXPECT_NEAR(static_cast<double>(frames), total * 30, 4.0);
    EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    EXPECT_GE(app->m_LastProgress.load(), 90);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(app->m_EncodeParam[i].running.load(), 0);
    app->endProgressMode();
    host.RunPosted();
}

// Offsets of the picture chunks' payloads in the movi list of a ZEM file.
std::vector<std::pair<size_t, uint32_t>> PictureChunks(const std::vector<uint8_t>& b)
{
    std::vector<std::pair<size_t, uint32_t>> out;
    const std::string text(b.begin(), b.end());
    size_t at = text.find("movi");
    if (at == std::string::npos) return out;
    for (at += 4; at + 8 <= b.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &b[at + 4], 4);
        if (b[at + 2] == 'd' && (b[at + 3] == 'b' || b[at + 3] == 'c')) out.emplace_back(at + 8, size);
        if (text.compare(at, 4, "idx1") == 0) break;
        at += 8 + size + (size & 1);
    }
    return out;
}

// A picture that does not decode becomes a filler (the picture before it
// again), never the undecoded bytes; every other picture is intact.
TEST_F(ExportEngineTest, UndecodablePictureBecomesAFiller)
{
    std::vector<uint8_t> bytes = avftest::ReadAll(Fixture("zkey.zem"));
    const auto chunks = PictureChunks(bytes);
    ASSERT_EQ(chunks.size(), 60u);
    std::memset(&bytes[chunks[15].first], 0xFF, chunks[15].second);
    const std::string dir = avftest::ScratchDir() + "/export_damaged";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(avftest::WriteAll(dir + "/damaged.zem", bytes));
    ASSERT_TRUE(Add(dir + "/damaged.zem"));
    bar.marks[0] = bar.marks[1] = -1.0;
    RecordingWriter w;
    ASSERT_EQ(Export(w), 0);
    ASSERT_EQ(w.frames.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(w.frames[static_cast<size_t>(i)], i == 15 ? -1 : i) << i;
}

// A record's time is taken against the part's start offset, except a
// first record near 0 that is already relative to it.
TEST_F(ExportEngineTest, RecordTimesAgainstTheStartOffset)
{
    tagEncodeEnv env;
    env.duration = 10.0;
    env.audioPos = 10.0;
    env.blockBytes = 16384;
    env.ringBuf.AllocBuf(kEncodeRingBytes);
    struct Row {
        double offset, time, videoPos;
    };
    const Row rows[] = {{0.5, 0.05, 0.05}, {0.5, 0.6, 0.1}, {0.05, 0.08, 0.03}, {0.0, 0.02, 0.02}, {2.0, 0.1, -1.9}};
    for (const Row& r : rows) {
        env.startOffset = r.offset;
        env.videoPos = 0.0;
        tagVideoQUE* rec = AllocVideoQue(1, 1, 4);
        rec->time = r.time;
        env.videoQue.SetContent(rec);
        tagVideoQUE* got = zemcut::ExportEngine(*app, EditorState().m_Config).takeFrame(&env);
        ASSERT_EQ(got, rec);
        EXPECT_NEAR(env.videoPos, r.videoPos, 1e-9) << r.offset << " " << r.time;
        FreeVideoQue(got);
    }
}

// A writer that cannot open or write (a full disk) ends the export with the
// stop request; every reader is closed and the writer closed once opened.
TEST_F(ExportEngineTest, WriterFailureStopsTheExport)
{
    ASSERT_TRUE(Add(Fixture("s30.mp4")));
    ASSERT_TRUE(Add(Fixture("z30.zem")));
    bar.marks[0] = bar.marks[1] = -1.0;
    class FailingWriter : public RecordingWriter {
    public:
        bool writeFrame(tagEncodeEnv& env, int64_t k, const void* picture, const tagVideoQUE* rec) override
        {
            return failFrame < 0 || k < failFrame ? RecordingWriter::writeFrame(env, k, picture, rec) : false;
        }
        bool writeBlock(tagEncodeEnv& env, const uint8_t* data, int32_t bytes) override
        {
            return failBlock < 0 || static_cast<int>(sizes.size()) < failBlock
                       ? RecordingWriter::writeBlock(env, data, bytes)
                       : false;
        }
        int failFrame = -1;
        int failBlock = -1;
    };
    struct Row {
        const char* name;
        bool openFails;
        int failFrame;
        int failBlock;
        int32_t result;
    };
    const Row rows[] = {
        {"open", true, -1, -1, -1},
        {"frame", false, 5, -1, 1},
        {"block", false, -1, 3, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app->m_StopReq = false;
        FailingWriter w;
        w.openResult = !r.openFails;
        w.failFrame = r.failFrame;
        w.failBlock = r.failBlock;
        EXPECT_EQ(Export(w), r.result);
        EXPECT_TRUE(app->m_StopReq);
        EXPECT_EQ(w.closed, !r.openFails);
        // A failed block ends the export soon after it, but how many frames
        // went ahead of the sound depends on the readers' timing: well
        // inside the first item (60 frames) is what counts.
        EXPECT_LT(w.frames.size(), r.failBlock < 0 ? 12u : 30u);
        EXPECT_EQ(app->m_EncodeReadersOpen.load(), 0);
    }
    app->m_StopReq = false;
}

}  // namespace

// With the pitch kept at a changed speed, the shifter's latency is taken off
// each item's front and its held sound flushed at its end: a burst lands at
// its time over the speed, a burst at the item's end is whole, and the
// item's sound is as long as the item.
TEST_F(ExportEngineTest, KeptPitchSoundStartsOnTimeAndKeepsItsEnd)
{
    ASSERT_TRUE(Add(keptpitch::BurstClip()));
    bar.marks[0] = bar.marks[1] = -1.0;
    keptpitch::ForEachSpeed(*app, [&](double speed) {
        RecordingWriter w;
        ASSERT_EQ(ExportKeptPitch(w, speed), 0);
        EXPECT_NEAR(w.SoundSec(), 2.0 / speed, 16384.0 / 176400.0);
        keptpitch::ExpectBurstsPlaced(w.sound, speed);
    });
}

// Two items of a steady tone at a changed speed with the pitch kept: the
// shifter runs on across the cut, so the join has no silent run, and the
// sound ends with the list, its last milliseconds sound too.
TEST_F(ExportEngineTest, KeptPitchJoinsItemsWithoutASilentRun)
{
    ASSERT_TRUE(Add(keptpitch::ToneClip()));
    ASSERT_TRUE(Add(keptpitch::ToneClip()));
    bar.marks[0] = bar.marks[1] = -1.0;
    keptpitch::ForEachSpeed(*app, [&](double speed) {
        RecordingWriter w;
        ASSERT_EQ(ExportKeptPitch(w, speed), 0);
        EXPECT_NEAR(w.SoundSec(), 4.0 / speed, 1.0 / 30);
        EXPECT_EQ(keptpitch::SilentMsWindows(w.sound), "");
    });
}
