// The engine's ZEM reader over the file layer: open codes, index and seek
// rules beside the media library's reader, the frame and audio rules, the
// pacing of the video thread on a replaced clock, and damaged files.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "Adpcm.h"
#include "AviFile.h"
#include "AviFileJava.h"
#include "CFileObj.h"
#include "Que.h"
#include "RingBuf.h"
#include "avifilejava_support.h"

using namespace readertest;

namespace {

// Milliseconds that FakeTick hands to the reader. It is atomic because a running video thread may
// read the clock while the test thread stores a new time.
std::atomic<uint32_t> g_Now{100000};
uint32_t FakeTick() { return g_Now.load(); }

// A reader with its free-frame queue, opened on a file.
struct Reader {
    // Both queues are declared before avi, so they are destroyed after it. The reader keeps a
    // pointer to freeQue from the constructor on, and Close in the destructor still finds both
    // queues alive.
    CQue freeQue;
    CQue drawQue;
    CAviFileJava avi;
    Reader() { avi.SetFreeFrameQue(&freeQue); }
    ~Reader() { avi.Close(); }
    int32_t Open(const std::string& path)
    {
        // The file object is gone when Open returns, yet the tests go on reading frames through
        // avi. ReadOpen therefore has to leave the reader able to work without it.
        CFileObj f(path.c_str());
        return avi.ReadOpen(&f);
    }
    // Records from the draw queue go back to the free queue.
    int32_t Recycle()
    {
        // The count is tested before each take, which is enough only while the test thread is the
        // sole one taking from drawQue. The reader may add records meanwhile; the loop then simply
        // picks them up too.
        int32_t n = 0;
        while (drawQue.GetContentNum() > 0) {
            freeQue.SetContent(drawQue.GetContent(0));
            ++n;
        }
        return n;
    }
};

// Polls about once a millisecond until pred holds or the time is up. The predicate runs many times
// and may do work of its own: several tests recycle records inside it to keep the video thread
// supplied.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts.
    return pred();
}

class ReaderTest : public ::testing::Test {
protected:
    TempDir dir;
    // Writes a movie into the test's own directory. Calls with the default name overwrite the same
    // m.zem, so a reader from an earlier round must be gone before the next Make.
    std::string Make(const MovieOptions& opts, const char* name = "m.zem")
    {
        const std::string p = dir.Path(name);
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot stand
        // in a function that returns one.
        EXPECT_TRUE(WriteMovie(p, opts));
        return p;
    }
};

}  // namespace

// Damages one thing at a time in a good file and checks the code ReadOpen gives for it. Two cases
// still open: the intact file, and the one without odml, which falls back to idx1 and then reports
// no OpenDML.
TEST_F(ReaderTest, OpenCodesForDamagedHeaders)
{
    const std::string good = Make(MovieOptions{});
    const std::vector<uint8_t> bytes = ReadBytes(good);
    struct Case {
        const char* what;
        // A plain function pointer is enough because no damage lambda captures anything, so the
        // table can be a simple aggregate.
        void (*damage)(std::vector<uint8_t>&);
        int32_t code;
        uint32_t openDml;
    };
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, 0, 1},
        {"strh of 55 bytes", [](std::vector<uint8_t>& b) { Put32At(b, FindTag(b, "strh") + 4, 55); }, -2, 0},
        {"avih of 57 bytes", [](std::vector<uint8_t>& b) { Put32At(b, FindTag(b, "avih") + 4, 57); }, -2, 0},
        {"no odml: read through idx1",
         [](std::vector<uint8_t>& b) { std::memcpy(b.data() + FindTag(b, "odml"), "junk", 4); }, 0, 0},
        {"neither odml nor idx1",
         [](std::vector<uint8_t>& b) {
             // Only the four tag letters change. The chunk keeps its size, so what follows stays
             // at its offset and the reader meets an unknown chunk to step over, not a shifted
             // file.
             std::memcpy(b.data() + FindTag(b, "odml"), "junk", 4);
             std::memcpy(b.data() + FindTag(b, "idx1"), "junk", 4);
         },
         -2, 0},
        {"not RIFF", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "RIFX", 4); }, -2, 0},
        {"no avih", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + FindTag(b, "avih"), "junk", 4); }, -3, 0},
        {"100000 x 100000 pixels",
         [](std::vector<uint8_t>& b) {
             // Past the tag and size (8 bytes) lies a BITMAPINFOHEADER with the width at 4 and the
             // height at 8. The product, 10,000,000,000 pixels, does not fit in 32 bits, so a size
             // check done in 32 bits could miss it.
             const int64_t strf = FindTag(b, "strf");
             Put32At(b, strf + 8 + 4, 100000);
             Put32At(b, strf + 8 + 8, 100000);
         },
         -5, 0},
        {"index piece beyond the file",
         [](std::vector<uint8_t>& b) {
             // The super index has a 24 byte header after its tag and size, then entries that
             // begin with a 64 bit offset. Its low half becomes the file size, which is the first
             // position past the last byte.
             const int64_t indx = FindTag(b, "indx");
             Put32At(b, indx + 8 + 24, static_cast<uint32_t>(b.size()));
         },
         -6, 0},
        {"index piece sizes beyond the file",
         [](std::vector<uint8_t>& b) {
             // The size of the first index piece follows its 8 byte offset. Here the offset stays
             // good and only the length reaches too far, so checking the start alone would not
             // catch it.
             const int64_t indx = FindTag(b, "indx");
             Put32At(b, indx + 8 + 24 + 8, 0x3000000);
         },
         -6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so damage does not add up from one to the next.
        std::vector<uint8_t> b = bytes;
        c.damage(b);
        const std::string p = dir.Path("damaged.zem");
        WriteBytes(p, b);
        Reader r;
        EXPECT_EQ(r.Open(p), c.code);
        if (c.code == 0) {
            EXPECT_EQ(r.avi.IsOpenDML(), c.openDml);
            EXPECT_EQ(r.avi.GetFrameCount(), MovieOptions{}.frames);
            // A successful open puts two frame records in the free queue. A failed one has to
            // leave none behind, whichever step it failed at.
            EXPECT_EQ(r.freeQue.GetContentNum(), 2);
        } else {
            EXPECT_EQ(r.freeQue.GetContentNum(), 0);
        }
    }
    Reader missing;
    EXPECT_EQ(missing.Open(dir.Path("none.zem")), -1);
}

TEST_F(ReaderTest, HeadersAndIndexAgreeWithTheMediaReader)
{
    struct Case {
        int32_t codec;
        int32_t adpcm;
    };
    // The codecs alternate between PCM and ADPCM sound, so both sound kinds are compared with the
    // media reader without running every pairing.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 1}, {8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        MovieOptions opts;
        opts.codec = c.codec;
        opts.adpcm = c.adpcm;
        const std::string p = Make(opts);
        CAviFile ref;
        ASSERT_EQ(ref.ReadOpen(p.c_str(), 0, 0, 0), 0);
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        EXPECT_EQ(r.avi.GetFrameCount(), ref.GetIndexNum(ref.GetVideoStreamNo()));
        EXPECT_EQ(r.avi.GetChunkCount(), ref.GetIndexNum(ref.GetAudioStreamNo()));
        EXPECT_DOUBLE_EQ(r.avi.GetAllSec(), ref.GetAllSec());
        EXPECT_EQ(r.avi.IsAbnormal(), 0);
        const WAVEFORMATEX* wf = r.avi.GetAudioFormat();
        ASSERT_NE(wf, nullptr);
        // ADPCM files too must report the decoded form: 2 channels of 16 bits make a block of 4
        // bytes. What differs is the tag, 1 for plain PCM and 0xFFFE for the extensible format.
        EXPECT_EQ(wf->wBitsPerSample, 16);
        EXPECT_EQ(wf->nBlockAlign, 4);
        EXPECT_EQ(wf->wFormatTag, c.adpcm ? 0xFFFE : 1);
        CFileObj f(p.c_str());
        std::unique_ptr<tagAviInfo> mine(CAviFileJava::GetAviInfo(&f));
        std::unique_ptr<tagAviInfo> theirs(CAviFile::GetAviInfo(p.c_str()));
        ASSERT_TRUE(mine && theirs);
        // The compare is bytewise and takes in any padding, so both functions must fill the whole
        // structure alike, not only set equal fields.
        EXPECT_EQ(std::memcmp(mine.get(), theirs.get(), sizeof(tagAviInfo)), 0);
        EXPECT_EQ(CAviFileJava::IsZEMFile(&f), 1);
        // Sound levels of every chunk as the media reader gives them.
        for (int32_t i = 0; i < opts.frames; i += 13) {
            const double t = i / opts.fps;
            ref.SeekTo(t);
            r.avi.SeekTo(t);
            // The two pairs start out different, so a call that left its outputs untouched could
            // not pass for agreement on silence.
            uint32_t l0 = 0, r0 = 0, l1 = 9, r1 = 9;
            ref.GetCurAudioLevel(&l0, &r0);
            ASSERT_EQ(r.avi.GetCurAudioLevel(&l1, &r1), 1);
            EXPECT_EQ(l1, l0) << i;
            EXPECT_EQ(r1, r0) << i;
        }
    }
    const std::string text = dir.Path("text.txt");
    WriteBytes(text, std::vector<uint8_t>(100, 'x'));
    CFileObj f(text.c_str());
    EXPECT_EQ(CAviFileJava::IsZEMFile(&f), 0);
}

TEST_F(ReaderTest, AbnormalWhenDamagedOrEmpty)
{
    const std::vector<uint8_t> bytes = ReadBytes(Make(MovieOptions{}));
    struct Case {
        const char* what;
        int64_t avihOffset;
        uint32_t value;
        int32_t abnormal;
    };
    const Case cases[] = {{"writer killed", 40, 1, 1}, {"other mark", 40, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = bytes;
        // The case offsets count from the start of the chunk's data; the 8 skips its tag and size.
        // At offset 40 only the value 1 marks the file as abnormal, while 2 does not.
        Put32At(b, FindTag(b, "avih") + 8 + c.avihOffset, c.value);
        const std::string p = dir.Path("x.zem");
        WriteBytes(p, b);
        Reader r;
        CFileObj f(p.c_str());
        ASSERT_EQ(r.avi.ReadOpenHeader(&f), 0);
        EXPECT_EQ(r.avi.IsAbnormal(), c.abnormal);
    }
    MovieOptions none;
    // A movie without frames counts as abnormal even though nothing in the file was altered.
    none.frames = 0;
    Reader r;
    CFileObj f(Make(none, "empty.zem").c_str());
    ASSERT_EQ(r.avi.ReadOpenHeader(&f), 0);
    EXPECT_EQ(r.avi.IsAbnormal(), 1);
}

// Sets divisors in the headers to zero. The frame period has two fallbacks, first the video
// stream's rate and then a fixed period, while a zero in the audio fields leaves the sound without
// a position (-1). Opening succeeds in every case.
TEST_F(ReaderTest, ZeroDivisorsFallBackOrDisableAudioPositions)
{
    MovieOptions opts;
    // 25 frames a second give a round period: 1,000,000 / 25 = 40000 microseconds.
    opts.fps = 25.0;
    const std::vector<uint8_t> bytes = ReadBytes(Make(opts));
    // strh fields: scale at 20, rate at 24, sample size at 44; stream 0 video.
    struct Case {
        const char* what;
        bool avihPeriod0;
        bool videoRate0;
        int32_t audioField;  // -1 none
        int32_t period;
        // Chunk 24 runs from 0.96 to 1.00 s when each holds 40 ms. It stays 24 even where the
        // frame period falls back to 33366, because the audio position follows the audio stream's
        // own fields.
        int32_t audioChunkAt1s;  // the chunk whose end reaches 1 s; -1: no audio position
    };
    const Case cases[] = {
        {"intact", false, false, -1, 40000, 24},
        {"no avih period: the video rate", true, false, -1, 40000, 24},
        {"neither: the engine's period", true, true, -1, 33366, 24},
        {"audio scale 0", false, false, 20, 40000, -1},
        {"audio rate 0", false, false, 24, 40000, -1},
        {"audio sample size 0", false, false, 44, 40000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = bytes;
        if (c.avihPeriod0) Put32At(b, FindTag(b, "avih") + 8, 0);
        // The last argument of FindTag picks the occurrence: 0 is the video stream's header, 1 the
        // audio stream's.
        if (c.videoRate0) Put32At(b, FindTag(b, "strh", 0) + 8 + 24, 0);
        if (c.audioField >= 0) Put32At(b, FindTag(b, "strh", 1) + 8 + c.audioField, 0);
        const std::string p = dir.Path("div.zem");
        WriteBytes(p, b);
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        EXPECT_EQ(r.avi.GetMicroSecPerFrame(), c.period);
        r.avi.SeekTo(1.0);
        EXPECT_EQ(r.avi.GetCurAudioChunk(), c.audioChunkAt1s);
        uint32_t left = 0, right = 0;
        // The levels are not compared; the call has to come back even when a divisor it would need
        // is zero.
        r.avi.GetCurAudioLevel(&left, &right);
    }
}

TEST_F(ReaderTest, SeekingToAFramesTimeLandsOnIt)
{
    for (double fps : {24.0, 25.0, 30000.0 / 1001.0, 30.0, 60.0}) {
        SCOPED_TRACE(fps);
        MovieOptions opts;
        opts.fps = fps;
        opts.frames = 70;
        opts.emptyEvery = 0;
        const std::string p = Make(opts);
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        // Times are built from the reader's own period in whole microseconds, not from 1 / fps. At
        // 30000 / 1001 the true period is 33366.67, and over 70 frames the two would drift apart.
        const double period = r.avi.GetMicroSecPerFrame() / 1000000.0;
        for (int32_t i = 0; i < opts.frames; ++i) {
            r.avi.SeekTo(i * period);
            ASSERT_EQ(r.avi.GetCurFrame(), i);
            // Whole milliseconds, as pause, resume and suspend keep it.
            r.avi.SeekTo(r.avi.GetCurSec());
            ASSERT_EQ(r.avi.GetCurFrame(), i);
            r.avi.SeekToKeyFrame(i * period);
            // The integer division drops to the key frame at or before i: with a key every 10
            // frames, frame 37 gives 30.
            EXPECT_EQ(r.avi.GetCurFrame(), i / opts.keyEvery * opts.keyEvery);
        }
        // A time far past the end is held to the last frame and the last sound chunk.
        r.avi.SeekTo(1000.0);
        EXPECT_EQ(r.avi.GetCurFrame(), opts.frames - 1);
        EXPECT_EQ(r.avi.GetCurAudioChunk(), r.avi.GetChunkCount() - 1);
    }
}

// Compares decoded pictures with the media reader's for codecs 0 to 8: first all frames in order,
// then after jumps, on repeated requests and after frames decoded without output.
TEST_F(ReaderTest, PicturesEqualTheMediaReadersInOrderAndAfterJumps)
{
    for (int32_t codec = 0; codec <= 8; ++codec) {
        SCOPED_TRACE(codec);
        MovieOptions opts;  // frames 6, 13, 20, ... are empty
        opts.codec = codec;
        opts.w = 66;  // odd chroma sizes, a width not a multiple of 16
        opts.h = 34;
        const std::string p = Make(opts);
        const std::vector<Picture> ref = MediaPictures(p);
        ASSERT_EQ(static_cast<int32_t>(ref.size()), opts.frames);
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        // 16 spare pixels each way: 66 x 34 gets 82 x 50, which also holds the size rounded up to
        // multiples of 16, 80 x 48.
        std::vector<uint32_t> px(static_cast<size_t>(opts.w + 16) * (opts.h + 16));
        // Seeks by time and decodes. The result is 1 for a new picture and 0 for none; with output
        // 0 the frame is decoded but px is not looked at afterwards.
        const auto at = [&](int32_t i, int32_t output) {
            r.avi.SeekTo(i / opts.fps);
            return r.avi.GetVideoFrame32(px.data(), output);
        };
        for (int32_t i = 0; i < opts.frames; ++i) {
            const bool empty = i % opts.emptyEvery == opts.emptyEvery - 1;
            // An empty frame in order is no new picture: the last one stays.
            ASSERT_EQ(at(i, 1), empty ? 0 : 1) << i;
            // px is deliberately not cleared in this loop. On an empty frame it still holds the
            // picture before, and that is what the reference has at that index.
            ASSERT_TRUE(FromReader(px.data(), opts.w, opts.h) == ref[static_cast<size_t>(i)]) << i;
        }
        // Jumps onto delta frames (18, 24 after skipping) and onto empty
        // ones (13, 27): the picture of decoding in order.
        for (int32_t i : {18, 24, 13, 3, 27, 39, 0}) {
            // Cleared so that a picture left from the last step cannot pass for a freshly decoded
            // one.
            px.assign(px.size(), 0);
            // Puts the decoder two frames before the target, so the next request leaves out a
            // frame and counts as a jump: for 18 it decodes 16 and never asks for 17. Frame 0 is
            // reached backwards from 5.
            at(i == 0 ? 5 : i - 2 > 0 ? i - 2 : 0, 1);
            ASSERT_EQ(at(i, 1), 1) << i;
            EXPECT_TRUE(FromReader(px.data(), opts.w, opts.h) == ref[static_cast<size_t>(i)]) << i;
            // The same picture asked for again (a paused seek's start and
            // end), then the next one in order.
            px.assign(px.size(), 0);
            ASSERT_EQ(at(i, 1), 1) << i << " again";
            EXPECT_TRUE(FromReader(px.data(), opts.w, opts.h) == ref[static_cast<size_t>(i)]) << i << " again";
            const int32_t next = i + 1;
            // An empty frame in order would return 0, so the step forward is checked only where
            // the next frame has a picture, and only inside the movie.
            if (next < opts.frames && next % opts.emptyEvery != opts.emptyEvery - 1) {
                ASSERT_EQ(at(next, 1), 1) << next;
                EXPECT_TRUE(FromReader(px.data(), opts.w, opts.h) == ref[static_cast<size_t>(next)]) << next;
            }
        }
        // Frames decoded without output still advance the decoder.
        at(30, 0);
        // This run also passes an empty frame, since 34 % 7 is 6.
        for (int32_t i = 31; i <= 34; ++i) at(i, 0);
        ASSERT_EQ(at(35, 1), 1);
        EXPECT_TRUE(FromReader(px.data(), opts.w, opts.h) == ref[35]);
        EXPECT_EQ(r.avi.HasReadError(), 0u);
    }
}

TEST_F(ReaderTest, EmptyFramesGiveNoPictureInSequenceAndAPictureAfterAJump)
{
    MovieOptions opts;  // frames 6, 13, 20, ... are empty
    const std::string p = Make(opts);
    Reader r;
    ASSERT_EQ(r.Open(p), 0);
    std::vector<uint32_t> px(static_cast<size_t>(opts.w + 16) * (opts.h + 16));
    for (int32_t i = 0; i < opts.frames; ++i) {
        r.avi.SeekTo(i / opts.fps);
        const int32_t expect = i % opts.emptyEvery == opts.emptyEvery - 1 ? 0 : 1;
        EXPECT_EQ(r.avi.GetVideoFrame32(px.data(), 1), expect) << i;
    }
    // Onto an empty delta frame from elsewhere: the last real picture.
    r.avi.SeekTo(2 / opts.fps);
    r.avi.GetVideoFrame32(px.data(), 1);
    // Coming from frame 2 this is a jump, so the same frame 13 that gave 0 in the loop above must
    // now give 1.
    r.avi.SeekTo(13 / opts.fps);
    EXPECT_EQ(r.avi.GetVideoFrame32(px.data(), 1), 1);
    EXPECT_EQ(r.avi.HasReadError(), 0u);
}

// Bad entries inside a standard index do not stop the open; they show up when the frame is read.
// The last part covers an entry count larger than its chunk.
TEST_F(ReaderTest, DamagedIndexEntriesAreReadErrors)
{
    const std::vector<uint8_t> bytes = ReadBytes(Make(MovieOptions{}));
    struct Case {
        const char* what;
        uint32_t entryField;  // 0 offset, 4 size word
        uint32_t value;
    };
    const Case cases[] = {
        {"size word beyond the frame buffer", 4, 0x10000000},
        {"offset beyond the file", 0, 0x7ffffff0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = bytes;
        // Frame 1's entry in the video stream's first standard index.
        const int64_t ix = FindTag(b, "ix00");
        // Tag and size take 8 bytes, the index header 24, and frame 0's entry another 8. An entry
        // is a 32 bit offset followed by a 32 bit size word.
        Put32At(b, ix + 8 + 24 + 8 + c.entryField, c.value);
        const std::string p = dir.Path("bad.zem");
        WriteBytes(p, b);
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        std::vector<uint32_t> px(static_cast<size_t>(MovieOptions{}.w + 16) * (MovieOptions{}.h + 16));
        r.avi.SeekTo(0);
        EXPECT_EQ(r.avi.GetVideoFrame32(px.data(), 1), 1);
        r.avi.SeekTo(1 / MovieOptions{}.fps);
        // Frame 0, whose entry is untouched, was read just before, so the failure belongs to frame
        // 1 alone and also sets the error flag.
        EXPECT_EQ(r.avi.GetVideoFrame32(px.data(), 1), 0);
        EXPECT_EQ(r.avi.HasReadError(), 1u);
    }
    // nEntriesInUse beyond what the chunk holds is capped by the chunk.
    std::vector<uint8_t> b = bytes;
    const int64_t ix = FindTag(b, "ix00");
    Put32At(b, ix + 8 + 4, 0x10000000);
    const std::string p = dir.Path("count.zem");
    WriteBytes(p, b);
    Reader r;
    ASSERT_EQ(r.Open(p), 0);
    // The chunk size less the 24 byte header, in entries of 8 bytes: a size of 344 would give (344
    // - 24) / 8 = 40.
    const uint32_t chunkEntries = (Get32At(b, ix + 4) - 24) / 8;
    EXPECT_EQ(r.avi.GetFrameCount(), static_cast<int32_t>(chunkEntries));
    r.avi.SeekTo(1000.0);
    std::vector<uint32_t> px(static_cast<size_t>(MovieOptions{}.w + 16) * (MovieOptions{}.h + 16));
    // The last entry of the capped count may not be a written frame, so the result is left open.
    // The read only has to come back.
    r.avi.GetVideoFrame32(px.data(), 0);
}

TEST_F(ReaderTest, AudioChunkTheRingCanNeverTakeEndsPlayWithAReadError)
{
    for (int32_t adpcm : {0, 1}) {
        SCOPED_TRACE(adpcm);
        MovieOptions opts;
        opts.adpcm = adpcm;
        const std::string p = Make(opts);
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        CRingBuf ring;
        // No wait would ever make room for such a chunk, so play must end with an error and not
        // wait for space.
        ring.AllocBuf(200);  // smaller than any chunk
        ASSERT_EQ(r.avi.StartPlay(&r.drawQue, &ring), 1);
        EXPECT_TRUE(WaitFor([&] {
            r.Recycle();
            return r.avi.HasReadError() != 0;
        }));
        // The ring is declared after the reader and destroyed before it, so play has to stop while
        // the ring still exists. Recycling comes after, when no new record can arrive.
        r.avi.StopPlay();
        r.Recycle();
    }
}

TEST_F(ReaderTest, SoundReachesTheRingAsSixteenBitPcmFirstChunkFirst)
{
    for (int32_t adpcm : {0, 1}) {
        SCOPED_TRACE(adpcm);
        MovieOptions opts;
        opts.adpcm = adpcm;
        const std::string p = Make(opts);
        // The first chunk as the media reader has it, decoded for ADPCM.
        CAviFile ref;
        ASSERT_EQ(ref.ReadOpen(p.c_str(), 0, 0, 0), 0);
        uint32_t word = 0;
        ASSERT_EQ(ref.ReadChunkToWorkBuf(ref.GetAudioStreamNo(), 0, &word), 1);
        // The top bit of the word is not part of the length, so it is masked off before the size
        // is used.
        std::vector<uint8_t> want(ref.m_WorkBuf, ref.m_WorkBuf + (word & 0x7fffffff));
        if (adpcm) {
            // Room for four PCM bytes for each coded byte, plus 64 to spare. The vector is then
            // cut to what Decode really wrote.
            std::vector<uint8_t> pcm(want.size() * 4 + 64);
            CAdpcm dec;
            const int n = dec.Decode(want.data(), static_cast<int>(want.size()), 2, pcm.data());
            ASSERT_GT(n, 0);
            pcm.resize(static_cast<size_t>(n));
            want = pcm;
        }
        Reader r;
        ASSERT_EQ(r.Open(p), 0);
        CRingBuf ring;
        ring.AllocBuf(0x30000);
        ASSERT_EQ(r.avi.StartPlay(&r.drawQue, &ring), 1);
        ASSERT_TRUE(WaitFor([&] {
            // Records must go round while waiting for sound, or the video thread would run out of
            // them after two pictures.
            r.Recycle();
            return ring.GetValidSize() > 0;
        }));
        std::vector<uint8_t> got(want.size());
        const int32_t n = ring.Read(got.data(), static_cast<int32_t>(got.size()), 1000);
        r.avi.StopPlay();
        r.Recycle();
        // The first chunk comes first (more may follow it at once).
        ASSERT_EQ(n, static_cast<int32_t>(want.size()));
        got.resize(static_cast<size_t>(n));
        EXPECT_TRUE(got == want);
        EXPECT_EQ(r.avi.HasReadError(), 0u);
    }
}

TEST_F(ReaderTest, StopEndsThePlayWhileTheDrawSideHoldsBothRecords)
{
    const std::string p = Make(MovieOptions{});
    Reader r;
    ASSERT_EQ(r.Open(p), 0);
    ASSERT_EQ(r.avi.StartPlay(&r.drawQue, nullptr), 1);
    // Nobody gives the records back: the video thread waits for one.
    ASSERT_TRUE(WaitFor([&] { return r.drawQue.GetContentNum() == 2; }));
    // StopPlay has to wake a thread that is waiting for a free record; otherwise this call would
    // never return.
    r.avi.StopPlay();
    // Stopping does not take records back out of the draw queue. Returning them is left to whoever
    // holds that queue.
    EXPECT_EQ(r.drawQue.GetContentNum(), 2);
    r.Recycle();
}

TEST_F(ReaderTest, PausingAndPlayingNeverMovesBack)
{
    // Nothing in this test moves g_Now, so the clock stands still for all 50 rounds and any step
    // back comes from stopping and starting itself.
    CAviFileJava::SetTickSourceForTest(FakeTick);
    MovieOptions opts;
    opts.frames = 120;
    const std::string p = Make(opts);
    Reader r;
    ASSERT_EQ(r.Open(p), 0);
    CRingBuf ring;
    ring.AllocBuf(0x30000);
    r.avi.SeekTo(1 / opts.fps);
    int32_t last = r.avi.GetCurFrame();
    for (int32_t k = 0; k < 50; ++k) {
        ASSERT_EQ(r.avi.StartPlay(&r.drawQue, &ring), 1);
        ASSERT_TRUE(WaitFor([&] { return r.drawQue.GetContentNum() > 0 || r.avi.GetCurFrame() > last; }));
        r.avi.StopPlay();
        // Both records and an empty ring are needed again before the next StartPlay, or old
        // content would hold up the new round.
        r.Recycle();
        ring.Reset();
        EXPECT_GE(r.avi.GetCurFrame(), last) << k;
        last = r.avi.GetCurFrame();
    }
    // The tick source is static and shared by all readers, so leaving it set would carry the
    // replaced clock into later tests.
    CAviFileJava::SetTickSourceForTest(nullptr);
}

// The video thread's passes with the clock set by the test.
class PacingTest : public ReaderTest {
protected:
    MovieOptions opts;
    std::unique_ptr<Reader> r;
    void SetUp() override
    {
        CAviFileJava::SetTickSourceForTest(FakeTick);
        // Long enough for large lags, with key frames at round numbers, no empty frames and no
        // sound, so only the clock decides what a pass does.
        opts.frames = 300;
        opts.keyEvery = 10;
        opts.emptyEvery = 0;
        opts.sampleRate = 0;
        r = std::make_unique<Reader>();
        ASSERT_EQ(r->Open(Make(opts)), 0);
        // The draw side of StartPlay without the threads.
        r->avi.StartPlay(&r->drawQue, nullptr);
        r->avi.StopPlay();
    }
    void TearDown() override { CAviFileJava::SetTickSourceForTest(nullptr); }
    int64_t Us() { return r->avi.GetMicroSecPerFrame(); }
    // The clock so that the due frame is `late` frames after the current one.
    void SetLate(CAviFileJava::VideoRun& run, int32_t late)
    {
        const int64_t target = r->avi.GetCurFrame() + late - run.startFrame;
        g_Now.store(run.startTick + static_cast<uint32_t>((target * Us() + 999) / 1000));
        run.lastTick = g_Now.load();
    }
};

TEST_F(PacingTest, LateFramesAreSkippedByTheRule)
{
    struct Case {
        int32_t late;
        const char* pattern;  // s skipped, o shown
    };
    // The lags sit on both sides of each limit. Up to 2 frames late everything is shown, from 3 to
    // 5 every second frame is skipped, and from 6 on two are skipped for each one shown.
    const Case cases[] = {{0, "oooooo"}, {2, "oooooo"}, {3, "sososo"}, {5, "sososo"}, {6, "ssossos"}, {9, "ssossos"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late);
        r->avi.SeekTo(0);
        g_Now.store(5000);
        // The run begins at the current frame and clock, so the seek and the stored time must come
        // first.
        CAviFileJava::VideoRun run = r->avi.BeginVideoRun();
        std::string got;
        for (size_t k = 0; k < std::strlen(c.pattern); ++k) {
            run.sinceJump = 0;  // no jumps here
            // Each pass moves on by a frame, so the clock is set again to hold the lag constant.
            SetLate(run, c.late);
            const auto res = r->avi.VideoPass(run);
            got += res.frame < 0 ? '-' : (res.shown ? 'o' : 's');
            r->Recycle();
        }
        EXPECT_EQ(got, c.pattern);
    }
}

TEST_F(PacingTest, FarBehindJumpsToTheLastKeyFrameNotAfterTheDueFrame)
{
    struct Case {
        int32_t from;
        int32_t late;
        int32_t sinceJump;
        int32_t landsOn;  // the current frame after the pass
    };
    // A jump needs at least 15 passes since the last one, enough delay, and a key frame between
    // the current and the due frame. From 12 with 7 late the due frame is 19: key 10 is behind and
    // 20 is beyond. Without a jump the pass just goes on to the next frame.
    const Case cases[] = {
        {3, 22, 15, 20},   // due 25: keys 10, 20 (30 is beyond)
        {3, 22, 14, 4},    // a jump too soon after the last one
        {3, 5, 100, 4},    // under 200 ms behind
        {12, 7, 100, 13},  // no key frame between
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from * 1000 + c.late);
        r->avi.SeekTo(c.from / opts.fps);
        g_Now.store(5000);
        CAviFileJava::VideoRun run = r->avi.BeginVideoRun();
        run.sinceJump = c.sinceJump;
        SetLate(run, c.late);
        const auto res = r->avi.VideoPass(run);
        // The result names the frame the pass started on, even when it then jumped elsewhere.
        EXPECT_EQ(res.frame, c.from);
        EXPECT_EQ(r->avi.GetCurFrame(), c.landsOn);
        EXPECT_EQ(res.jumped, c.landsOn % opts.keyEvery == 0);
        r->Recycle();
        if (res.jumped) {
            // The key frame is shown next, however late.
            SetLate(run, 8);
            EXPECT_TRUE(r->avi.VideoPass(run).shown);
            r->Recycle();
        }
    }
}

TEST_F(PacingTest, AGapOrASpeedChangeStartsANewRun)
{
    r->avi.SeekTo(40 / opts.fps);
    g_Now.store(10000);
    CAviFileJava::VideoRun run = r->avi.BeginVideoRun();
    for (int k = 0; k < 5; ++k) {
        g_Now.store(g_Now.load() + 34);
        r->avi.VideoPass(run);
        r->Recycle();
    }
    const int32_t at = r->avi.GetCurFrame();
    // Six seconds without a pass (the machine slept): no racing.
    g_Now.store(g_Now.load() + 6000);
    auto res = r->avi.VideoPass(run);
    r->Recycle();
    EXPECT_TRUE(res.shown);
    EXPECT_FALSE(res.jumped);
    // The run now counts from this moment. Measured from the old start, the six seconds would make
    // the pass far too late and cause skips or a jump.
    EXPECT_EQ(run.startTick, g_Now.load());
    EXPECT_NEAR(res.frame, at, 1);
    // Double speed: a new run from the current time.
    r->avi.m_Speed.store(3.0);
    // Only 20 ms, far less than the gap above, so the new run comes from the changed speed and not
    // from a pause.
    g_Now.store(g_Now.load() + 20);
    const int32_t before = r->avi.GetCurFrame();
    res = r->avi.VideoPass(run);
    r->Recycle();
    EXPECT_EQ(run.speed, 3.0);
    EXPECT_EQ(run.startTick, g_Now.load());
    EXPECT_NEAR(res.frame, before, 1);
    EXPECT_GE(res.sleepMs, 10u);  // above speed 2.0 every pass sleeps 10 ms
    r->avi.m_Speed.store(1.0);
}
