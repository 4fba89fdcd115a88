// Decode and play threads: the frame record layout, the decode thread's
// frames and PCM against the per-frame API and chunk-by-chunk conversion,
// sound conversion growing past 192,000 bytes, seeks (into a chunk and past
// the end), StopPlay's position, the audio lead-in, unreadable sound, and
// the play thread's skip rules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <unistd.h>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "AviPlayDetail.h"
#include "TestSupport.h"
#include "VideoQue.h"
#include "Wave.h"
#include "avi_test_support.h"
#include "play_support.h"

using playtest::SoundMovie;
using zemtest::kWaitLimit;
using zemtest::WaitUntil;

namespace {

TEST(VideoQue, PixelsStartAlignedAfterPackedHeader)
{
    for (int32_t w : {1, 3, 64}) {
        tagVideoQUE* q = AllocVideoQue(w, 5, static_cast<size_t>(w) * 5 * 4);
        ASSERT_NE(q, nullptr);
        auto* base = reinterpret_cast<uint8_t*>(q);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
        EXPECT_EQ(q->Pixels(), base + 32);
        q->time = 1.25;
        q->size = 7;
        double t = 0;
        std::memcpy(&t, base + 12, 8);
        int32_t size = 0;
        std::memcpy(&size, base + 8, 4);
        EXPECT_EQ(t, 1.25);
        EXPECT_EQ(size, 7);
        int32_t cx = 0;
        std::memcpy(&cx, base, 4);
        EXPECT_EQ(cx, w);
        FreeVideoQue(q);
    }
}

// Freed picture records come back for the next record of the same size
// (header cleared again), never for another size; small records and more
// than a few freed ones go back to the allocator, and a trim empties the
// store.
TEST(VideoQue, FreedPictureRecordsServeTheNextOfTheSameSize)
{
    TrimVideoQueCache();
    constexpr size_t kBig = 1920 * 1080 * 4;
    tagVideoQUE* a = AllocVideoQue(1920, 1080, kBig);
    ASSERT_NE(a, nullptr);
    a->time = 3.5;
    a->size = 99;
    std::memset(a->Pixels(), 0x5A, kBig);
    FreeVideoQue(a);
    EXPECT_EQ(VideoQueCacheCount(), 1u);
    tagVideoQUE* b = AllocVideoQue(1920, 1080, kBig);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->size, 0);
    EXPECT_EQ(double{b->time}, 0.0);  // a copy: the packed field is not aligned
    EXPECT_EQ(b->cx, 1920);
    EXPECT_EQ(b->cy, 1080);
    EXPECT_EQ(VideoQueCacheCount(), 0u);

    // A small record is the allocator's; a new size drops what is kept.
    tagVideoQUE* small = AllocVideoQue(4, 4, 64);
    FreeVideoQue(small);
    EXPECT_EQ(VideoQueCacheCount(), 0u);
    FreeVideoQue(b);
    tagVideoQUE* other = AllocVideoQue(1280, 720, 1280 * 720 * 4);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(VideoQueCacheCount(), 0u);
    FreeVideoQue(other);

    // Many freed at once: a few are kept, the rest freed.
    std::vector<tagVideoQUE*> many;
    for (int i = 0; i < 8; ++i) many.push_back(AllocVideoQue(1280, 720, 1280 * 720 * 4));
    for (tagVideoQUE* q : many) FreeVideoQue(q);
    EXPECT_GT(VideoQueCacheCount(), 0u);
    EXPECT_LT(VideoQueCacheCount(), many.size());
    TrimVideoQueCache();
    EXPECT_EQ(VideoQueCacheCount(), 0u);
    FreeVideoQue(nullptr);
}

// Reference output of a reader: each frame through GetVideoFrame32 hashed like
// the drain does, and the PCM converted chunk by chunk with one filter and
// one converter record.
struct Reference {
    std::vector<uint64_t> frames;
    std::vector<uint8_t> pcm;
};

// Bytes a picture of the output mode fills.
size_t PictureBytes(int32_t mode, int32_t w, int32_t h)
{
    return mode == 1 || mode == 2 || mode == 4 ? static_cast<size_t>(w) * h * 3 / 2 : static_cast<size_t>(w) * h * 4;
}

Reference MakeReference(const std::string& path, int32_t mode, int32_t outRate, int32_t outCh, int32_t outBits)
{
    Reference ref;
    CAviFile avi;
    EXPECT_EQ(avi.ReadOpen(path.c_str(), 0, 0, mode), CAviFile::kOpenOk);
    avi.SetOutputMode(mode);
    const int32_t w = avi.m_FrameWidth, h = avi.m_FrameHeight;
    for (int32_t i = 0; i < avi.GetIndexNum(avi.GetVideoStreamNo()); ++i) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        avi.m_VideoPlayIndexNo = i;
        const int32_t ok = avi.GetVideoFrame32(px.data());
        int32_t head[3] = {w, h, ok ? w * h * 4 : 0};
        uint64_t hh = playtest::Hash(head, 12);
        if (ok) hh = playtest::Hash(px.data(), PictureBytes(mode, w, h), hh);
        ref.frames.push_back(hh);
    }
    const uint8_t* fmt = avi.m_WaveFormatEx;
    if (!fmt) return ref;
    const int32_t ch = fmt[2], rate = static_cast<int32_t>(fmt[4] | fmt[5] << 8 | fmt[6] << 16), bits = fmt[14];
    CWave wave;
    tagConvertPara* conv = nullptr;
    tagFilterPara* filt = nullptr;
    if (!(ch == outCh && rate == outRate && bits == outBits)) {
        conv = wave.SetConvert(ch, rate, bits, outCh, outRate, outBits);
        if (outRate < rate) filt = wave.SetFilter(ch, rate, bits, outRate * 0.5, -1.0, 20);
    }
    for (auto& chunk : playtest::FilePcm(path)) {
        if (!conv) {
            ref.pcm.insert(ref.pcm.end(), chunk.begin(), chunk.end());
            continue;
        }
        if (chunk.empty()) continue;
        if (filt) wave.Filter(filt, chunk.data(), chunk.data(), static_cast<int32_t>(chunk.size()));
        std::vector<uint8_t> out(chunk.size() * 64 + 64);
        const int32_t n = wave.Convert(conv, chunk.data(), out.data(), static_cast<int32_t>(chunk.size()));
        ref.pcm.insert(ref.pcm.end(), out.begin(), out.begin() + n);
    }
    if (filt) wave.DelFilter(filt);
    if (conv) wave.DelConvert(conv);
    return ref;
}

struct DecodeCase {
    const char* name;
    SoundMovie movie;
    int32_t outRate, outCh, outBits;  // negative: the source's
    int32_t mode;                     // output mode; 255 = sound only
};

SoundMovie Movie(int32_t codec, int32_t rate, int32_t ch, int32_t bits, int32_t adpcm, int32_t chunkFrames = 0,
                 int32_t frames = 24)
{
    SoundMovie m;
    m.codec = codec;
    m.rate = rate;
    m.channels = ch;
    m.bits = bits;
    m.adpcm = adpcm;
    m.chunkFrames = chunkFrames;
    m.frames = frames;
    m.chunks = chunkFrames > 0 ? 4 : -1;
    return m;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> all;
    for (auto& p : chunks) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Writes the movie; *all gets its sound as one run of bytes.
bool WriteJoined(const std::string& path, const SoundMovie& m, std::vector<uint8_t>* all)
{
    std::vector<std::vector<uint8_t>> written;
    if (!playtest::WriteSoundMovie(path, m, &written)) return false;
    *all = Join(written);
    return true;
}

class DecodeThread : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeThread, EqualsPerFrameApiAndChunkConversion)
{
    const DecodeCase& c = GetParam();
    avitest::TempDir dir;
    const std::string path = dir.Path("m.zem");
    std::vector<std::vector<uint8_t>> written;
    if (!playtest::WriteSoundMovie(path, c.movie, &written)) GTEST_SKIP() << "codec " << c.movie.codec << " not built";
    const int32_t outRate = c.outRate < 0 ? c.movie.rate : c.outRate;
    const int32_t outCh = c.outCh < 0 ? c.movie.channels : c.outCh;
    const int32_t outBits = c.outBits < 0 ? (c.movie.adpcm ? 16 : c.movie.bits) : c.outBits;
    const Reference ref = MakeReference(path, c.mode, outRate, outCh, outBits);

    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(192000);
    ASSERT_EQ(avi.StartPlay(&que, &ring, 0, c.mode, c.outRate, c.outCh, c.outBits, 0, 0.0), 1);
    const playtest::Drained d = playtest::Drain(avi, true, true, PictureBytes(c.mode, c.movie.w, c.movie.h));
    ASSERT_TRUE(d.ended);
    if (c.mode == 255) {
        EXPECT_TRUE(d.frameHash.empty());
    } else {
        ASSERT_EQ(d.frameHash, ref.frames);
        for (int32_t size : d.frameSize) ASSERT_EQ(size, c.movie.w * c.movie.h * 4);
        for (size_t i = 0; i < d.frameTime.size(); ++i)
            EXPECT_DOUBLE_EQ(d.frameTime[i], static_cast<double>(i) * avi.m_MicroSecPerFrame / 1e6);
    }
    ASSERT_EQ(d.pcm.size(), ref.pcm.size());
    EXPECT_EQ(playtest::Hash(d.pcm.data(), d.pcm.size()), playtest::Hash(ref.pcm.data(), ref.pcm.size()));
    if (c.outRate < 0 && c.outCh < 0 && c.outBits < 0 && !c.movie.adpcm) {
        // Unconverted PCM is what the writer was given, byte for byte.
        EXPECT_EQ(d.pcm, Join(written));
    }
}

const DecodeCase kDecodeCases[] = {
    {"raw_source_pcm", Movie(8, 8000, 2, 16, 0), -1, -1, -1, 0},
    {"rgb_8bit_mono_up", Movie(1, 11025, 1, 8, 0), 44100, 2, 16, 3},
    {"yv12_adpcm_up", Movie(0, 44100, 2, 16, 1), 48000, 2, 16, 0},
    {"zem3rgb_down_lowpass", Movie(5, 48000, 2, 16, 0), 22050, 1, 8, 0},
    {"zem3yv12_24bit", Movie(4, 32000, 2, 24, 0), 32000, 2, 16, 1},
    {"dct_sound_only", Movie(2, 8000, 1, 16, 0), 16000, 1, 16, 255},
    {"sound_only", Movie(0, 8000, 1, 16, 0), 16000, 1, 16, 255},
    {"dct_frames_adpcm", Movie(3, 22050, 2, 16, 1), -1, -1, -1, 0},
    {"dct3_frames_yv12g", Movie(7, 8000, 1, 16, 0), 8000, 2, 8, 2},
    // One second of 44.1 kHz stereo per chunk: 192,008 bytes at 48 kHz,
    // more than the front end's ring holds at once.
    {"second_chunks_to_48k", Movie(1, 44100, 2, 16, 0, 44100, 8), 48000, 2, 16, 0},
    {"two_second_chunks_raw", Movie(1, 48000, 2, 16, 0, 96000, 8), -1, -1, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodeThread, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// A seek into a sound chunk: the decode thread skips the part of the chunk
// before the seek time, as the play thread does, so that the sound starts
// where the pictures do.
TEST(DecodeThreadSeek, SoundStartsAtTheSeekTime)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("s.zem");
    SoundMovie m = Movie(1, 8000, 2, 16, 0, 4000, 30);  // half-second chunks
    m.chunks = 3;
    std::vector<uint8_t> all;
    ASSERT_TRUE(WriteJoined(path, m, &all));

    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    avi.SeekTo(0.7);  // frame 21, inside the second chunk
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(192000);
    avi.StartPlay(&que, &ring, 0, 0, -1, -1, -1, 0, 0.0);
    const playtest::Drained d = playtest::Drain(avi, true, true);
    ASSERT_TRUE(d.ended);
    ASSERT_EQ(d.frameTime.size(), 9u);
    EXPECT_DOUBLE_EQ(d.frameTime[0], 21 * avi.m_MicroSecPerFrame / 1e6);
    const size_t from = static_cast<size_t>(0.7 * 8000) * 4;
    ASSERT_EQ(d.pcm.size(), all.size() - from);
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), all.begin() + static_cast<ptrdiff_t>(from)));
}

// A seek past the end leaves the indexes at -1; decoding still ends.
TEST(DecodeThreadSeek, PastTheEndEnds)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("e.zem");
    ASSERT_TRUE(playtest::WriteSoundMovie(path, Movie(1, 8000, 2, 16, 0), nullptr));
    for (int32_t timed : {0, 1}) {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        avi.SeekTo(100.0);
        EXPECT_EQ(avi.m_VideoPlayIndexNo, -1);
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(192000);
        avi.StartPlay(&que, &ring, timed, 0, -1, -1, -1, 0, 0.0);
        const playtest::Drained d = playtest::Drain(avi, true, true);
        EXPECT_TRUE(d.ended) << "timed " << timed;
        EXPECT_TRUE(d.frameHash.empty());
        EXPECT_TRUE(d.pcm.empty());
    }
}

// StopPlay leaves the reader on the frame the thread reached, also at the
// end of the movie, and GetCurSec gives that frame's time in whole ms.
TEST(StopPlay, KeepsTheFrameReached)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("p.zem");
    SoundMovie m = Movie(1, 8000, 2, 16, 0, 0, 40);
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    CQue que;
    const std::vector<pid_t> before = zemtest::ProcessThreadIds();
    avi.StartPlay(&que, nullptr, 0, 0, -1, -1, -1, 0, 0.0);
    // The thread fills the queue to 11 frames and waits there. It sleeps
    // only when it finds the queue full, so once it sleeps after the 11th
    // frame it has seen the full queue and held back.
    ASSERT_TRUE(WaitUntil([&] { return que.GetContentNum() >= 11; }, kWaitLimit, "11 frames are queued"));
    ASSERT_TRUE(WaitUntil([&] { return zemtest::NewThreadsBlockedOrEnded(before); }, kWaitLimit,
                          "the decode thread idles at the full queue"));
    avi.StopPlay();
    EXPECT_EQ(avi.m_ThreadBusy.load(), 0u);
    EXPECT_EQ(avi.m_VideoPlayIndexNo, 11);
    EXPECT_DOUBLE_EQ(avi.GetCurSec(), std::trunc(11 * 33333 / 1000.0) / 1000.0);  // 0.366
    while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);

    // Played to the end: the index stays at the frame count, not -1.
    avi.StartPlay(&que, nullptr, 0, 0, -1, -1, -1, 0, 0.0);
    playtest::Drain(avi, true, false);
    EXPECT_EQ(avi.m_VideoPlayIndexNo, 40);
    // And a new start from there ends at once.
    avi.StartPlay(&que, nullptr, 0, 0, -1, -1, -1, 0, 0.0);
    EXPECT_TRUE(playtest::Drain(avi, true, false).frameHash.empty());
}

// Closing, or destroying, a reader whose decode thread still runs stops the
// thread first (run under AddressSanitizer, a late read would show).
TEST(StopPlay, CloseStopsARunningThread)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("c.zem");
    SoundMovie m = Movie(1, 8000, 2, 16, 0, 0, 40);
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    CQue que;
    {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        avi.StartPlay(&que, nullptr, 0, 0, -1, -1, -1, 0, 0.0);
        ASSERT_TRUE(WaitUntil([&] { return que.GetContentNum() >= 11; }, kWaitLimit, "11 frames are queued"));
        EXPECT_EQ(avi.Close(), 0);
        EXPECT_EQ(avi.m_ThreadBusy.load(), 0u);
        avi.ReadOpen(path.c_str(), 0, 0, 0);
        avi.StartPlay(&que, nullptr, 0, 0, -1, -1, -1, 0, 0.0);
    }  // destroyed while its thread runs
    while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
}

// Audio delay of 0.5 s at 0.2 s: the decode thread delivers 300 ms of
// silence, then the sound from its start; a delay within the movie takes
// the sound from the earlier time.
TEST(AudioDelay, DecodeThreadLeadInAndOffset)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("d.zem");
    SoundMovie m = Movie(1, 8000, 2, 16, 0, 0, 30);
    std::vector<uint8_t> all;
    ASSERT_TRUE(WriteJoined(path, m, &all));
    EXPECT_EQ(CAviFile::DecodeLeadInBytes(0.5, 0.2, 8000, 2, 16), 2400 * 4);
    EXPECT_EQ(CAviFile::DecodeLeadInBytes(0.5, 0.6, 8000, 2, 16), 0);
    EXPECT_EQ(CAviFile::DecodeLeadInBytes(-0.5, 0.0, 8000, 2, 16), 0);

    struct {
        double seek, delay;
        size_t silence, from;
    } cases[] = {
        {6 * 0.033333, 0.5, static_cast<size_t>(std::trunc((0.5 - 0.199) * 1000)) * 8 * 4, 0},
        {0.5, 0.25, 0, static_cast<size_t>(std::trunc((0.499 - 0.25) * 8000)) * 4},
    };
    for (const auto& c : cases) {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        avi.SeekTo(c.seek);
        CRingBuf ring;
        ring.AllocBuf(192000);
        avi.StartPlay(nullptr, &ring, 0, 0, -1, -1, -1, 1, c.delay);
        const playtest::Drained d = playtest::Drain(avi, false, true);
        ASSERT_TRUE(d.ended);
        // Silence, then the sound from the delayed time (to the sample frame).
        ASSERT_GE(d.pcm.size(), c.silence);
        EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.begin() + static_cast<ptrdiff_t>(c.silence),
                                [](uint8_t b) { return b == 0; }));
        const size_t rest = d.pcm.size() - c.silence;
        ASSERT_LE(rest, all.size());
        const size_t from = all.size() - rest;
        EXPECT_LE(from > c.from ? from - c.from : c.from - from, 4u) << c.seek;
        EXPECT_TRUE(std::equal(d.pcm.begin() + static_cast<ptrdiff_t>(c.silence), d.pcm.end(),
                               all.begin() + static_cast<ptrdiff_t>(from)));
    }
}

// A sound chunk that cannot be read (the file was cut under an open reader)
// ends the sound: only whole chunks read before it reach the ring.
TEST(DecodeThreadSound, UnreadableChunkEndsTheSound)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("c.zem");
    SoundMovie m = Movie(1, 8000, 2, 16, 0, 0, 20);
    std::vector<std::vector<uint8_t>> written;
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, &written));
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    int64_t pos = 0;
    uint32_t word = 0;
    ASSERT_EQ(avi.GetDataIndex(avi.m_AudioStrNo, 12, &pos, &word), 1);
    ASSERT_EQ(truncate(path.c_str(), pos + 10), 0);
    CRingBuf ring;
    ring.AllocBuf(192000);
    avi.StartPlay(nullptr, &ring, 0, 255, -1, -1, -1, 0, 0.0);
    const playtest::Drained d = playtest::Drain(avi, false, true);
    ASSERT_TRUE(d.ended);
    std::vector<uint8_t> first12;
    for (int i = 0; i < 12; ++i) first12.insert(first12.end(), written[i].begin(), written[i].end());
    EXPECT_EQ(d.pcm, first12);
}

// The play thread: frames in order with their times, the source sound
// unconverted, and a lead-in that holds the sound back.
TEST(PlayThread, DeliversInOrderAndHoldsSoundForTheLeadIn)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("t.zem");
    SoundMovie m = Movie(1, 8000, 2, 16, 0, 0, 15);
    m.fps = 100.0;
    std::vector<uint8_t> all;
    ASSERT_TRUE(WriteJoined(path, m, &all));

    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(192000);
    avi.SeekTo(0.02);  // frame 2: 20 ms, sound taken from 20 ms - 50 ms < 0
    const uint64_t t0 = GetTickCount64();
    avi.StartPlay(&que, &ring, 1, 0, -1, -1, -1, 1, 0.05);
    // Nothing of the sound before the 30 ms lead-in has passed.
    ASSERT_TRUE(WaitUntil([&] { return ring.GetValidSize() > 0; }, kWaitLimit, "the first sound reaches the ring"));
    EXPECT_GE(GetTickCount64() - t0, 30u);
    const playtest::Drained d = playtest::Drain(avi, true, true);
    ASSERT_TRUE(d.ended);
    ASSERT_FALSE(d.frameTime.empty());
    for (size_t i = 1; i < d.frameTime.size(); ++i) EXPECT_GT(d.frameTime[i], d.frameTime[i - 1]);
    EXPECT_NEAR(d.frameTime.front(), 0.02, 1e-9);
    EXPECT_EQ(d.pcm, all);
}

// The play thread's step after a due frame, on a movie with key frames at
// 0, 30, 60, ...: on time it steps by one; far behind it jumps to the next
// key frame when that is within the lag; a movie without key frames ahead
// skips straight to the due frame after the first search.
TEST(PlayThread, SkipRules)
{
    const int32_t count = 300;
    const zemplay::NextKeyFn key30 = [](int32_t i) {
        const int32_t k = (i / 30 + 1) * 30;
        return k < count ? k : i;
    };
    const zemplay::NextKeyFn none = [](int32_t i) { return i; };
    struct {
        int32_t index;
        int64_t shown, f;
        bool flag;
        const zemplay::NextKeyFn* key;
        int32_t wantIndex;
        int64_t wantShown;
        bool wantFlag;
    } cases[] = {
        {10, 10, 10, false, &key30, 11, 11, false},  // on time
        {10, 10, 15, false, &key30, 11, 11, false},  // 5 frames late at 30 fps: < 0.2 s
        {10, 10, 25, false, &key30, 30, 30, false},  // 15 late: key frame 30 within reach
        {10, 10, 20, false, &key30, 11, 11, false},  // 10 late, key 30 as far as the lag: step
        {10, 10, 18, false, &key30, 11, 11, false},  // 8 late, key 30 further: step
        {295, 295, 299, false, &key30, 296, 296, false},
        {100, 100, 150, false, &none, 101, 101, true},  // no key frame: flag set
        {101, 101, 150, true, &none, 150, 150, true},   // then straight to the due frame
        {290, 250, 320, true, &none, 300, 320, true},   // never past the count
    };
    for (const auto& c : cases) {
        zemplay::PlayPos p;
        p.index = c.index;
        p.shown = c.shown;
        p.noKeyAhead = c.flag;
        zemplay::PlayAdvance(p, c.f, 0, 33333, count, *c.key);
        EXPECT_EQ(p.index, c.wantIndex) << c.index << " " << c.f;
        EXPECT_EQ(p.shown, c.wantShown) << c.index << " " << c.f;
        EXPECT_EQ(p.noKeyAhead, c.wantFlag) << c.index << " " << c.f;
    }
}

}  // namespace

namespace {

// With a crop set, records carry the crop size and the cropped picture.
TEST(DecodeThreadCrop, RecordsHoldTheCrop)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("crop.zem");
    ASSERT_TRUE(playtest::WriteSoundMovie(path, Movie(1, 0, 2, 16, 0, 0, 12), nullptr));
    CAviFile ref;
    ASSERT_EQ(ref.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    ref.SetTrimming(4, 2, 35, 21);
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    avi.SetTrimming(4, 2, 35, 21);
    CQue que;
    avi.StartPlay(&que, nullptr, 0, 0, -1, -1, -1, 0, 0.0);
    int32_t n = 0;
    for (; n < 12; ++n) {
        auto* q = static_cast<tagVideoQUE*>(que.GetContent(static_cast<int32_t>(kWaitLimit.count())));
        ASSERT_NE(q, nullptr) << "frame " << n << " within " << kWaitLimit.count() << " ms";
        EXPECT_EQ(q->cx, 32);
        EXPECT_EQ(q->cy, 20);
        ASSERT_EQ(q->size, 32 * 20 * 4);
        std::vector<uint8_t> want(64 * 48 * 4);
        ref.m_VideoPlayIndexNo = n;
        ASSERT_EQ(ref.GetVideoFrame32(want.data()), 1);
        EXPECT_EQ(std::memcmp(q->Pixels(), want.data(), static_cast<size_t>(q->size)), 0) << n;
        FreeVideoQue(q);
    }
    EXPECT_TRUE(WaitUntil([&] { return avi.IsDecodeEndOfFile() == 1; }, kWaitLimit, "the decode thread ends"));
    EXPECT_EQ(avi.IsDecodeEndOfFile(), 1);
    avi.StopPlay();
}

}  // namespace
