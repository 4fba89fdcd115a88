// The transition reader over ZEM clips made here: open arithmetic and
// refusals, the sound crossfade, the paced decode of a dissolve, single
// frames with clips of another size, and the hand-over of clip B.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "AviFile.h"
#include "FifoCheck.h"
#include "TransitionEffects.h"
#include "TransitionReader.h"
#include "VideoQue.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;
// Divides evenly by the clips' 25 fps: 44100 / 25 = 1764 samples a frame, so sound and picture of
// a test clip end at the same moment.
constexpr int32_t kRate = 44100;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A solid clip at 25 fps in the exact RGB codec; a tone of `hz` in 16-bit
// stereo (or 8-bit when bits is 8), or no sound when hz is 0.
bool WriteSolid(const std::string& path, int32_t w, int32_t h, uint32_t colour, double seconds, double hz,
                int32_t bits = 16)
{
    CAviFile avi;
    // A silent clip is written with rate, channel count and depth all 0, so the three must change
    // together.
    const int32_t rate = hz > 0 ? kRate : 0;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 1, 80, rate, hz > 0 ? 2 : 0, hz > 0 ? bits : 0, 0, 0, 1))
        return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h, colour);
    // Rounded rather than cut, so that a product landing just under a whole number does not lose a
    // frame: 2.0 s gives 50 frames.
    const int32_t frames = static_cast<int32_t>(std::lround(seconds * 25));
    const int32_t perFrame = kRate / 25;
    // Counts samples across the whole clip, not within a frame, so the sine runs on without a jump
    // at each frame boundary.
    int64_t n = 0;
    for (int32_t i = 0; i < frames; ++i) {
        avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
        if (hz <= 0) continue;
        std::vector<uint8_t> pcm;
        for (int32_t s = 0; s < perFrame; ++s, ++n) {
            const double v = std::sin(2 * M_PI * hz * static_cast<double>(n) / kRate);
            for (int c = 0; c < 2; ++c) {
                if (bits == 8) {
                    // 8-bit PCM is unsigned with silence at 128; the tone swings between 68 and
                    // 188.
                    pcm.push_back(static_cast<uint8_t>(128 + static_cast<int>(v * 60)));
                } else {
                    // A quarter of full scale, stored low byte first and the same in both
                    // channels. One frame's sound is then 1764 x 2 x 2 = 7056 bytes, or 3528 at 8
                    // bits.
                    const auto x = static_cast<int16_t>(v * 8000);
                    pcm.push_back(static_cast<uint8_t>(x & 0xFF));
                    pcm.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
                }
            }
        }
        avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()));
    }
    return avi.CloseZEM() == 0;
}

// Writes the ZEM clips once for the whole suite and removes their directory after the last test.
// The tests share these files, so a test may add files of its own but must leave the clips
// unchanged.
class TransitionReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/zem-transition-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Set before the first call of Path, which builds its result from it.
        s_Dir = tmpl;
        // The lengths matter to the tests below: red lasts 2 s and blue 3 s, which decides which
        // requests are refused as too long. The tones differ (440 and 880 Hz) so that swapped
        // clips would change the mix.
        ASSERT_TRUE(WriteSolid(Path("red.zem"), 16, 12, kRed, 2.0, 440));
        ASSERT_TRUE(WriteSolid(Path("blue.zem"), 16, 12, kBlue, 3.0, 880));
        ASSERT_TRUE(WriteSolid(Path("silent.zem"), 16, 12, kRed, 2.0, 0));
        ASSERT_TRUE(WriteSolid(Path("red8.zem"), 16, 12, kRed, 2.0, 440, 8));
        // The same 4:3 shape as 16 x 12, so it scales by two without bands; the next clip is 5:3
        // and cannot fill the frame.
        ASSERT_TRUE(WriteSolid(Path("blue_small.zem"), 8, 6, kBlue, 2.0, 880));
        ASSERT_TRUE(WriteSolid(Path("blue_wide.zem"), 10, 6, kBlue, 2.0, 880));
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }
    static std::string Path(const char* name) { return s_Dir + "/" + name; }
    static std::string s_Dir;
};
std::string TransitionReader::s_Dir;

// Opens a transition with rate and channels left to the reader (-1), and the depth too unless
// given. The default size equals that of the main clips, so their frames need no scaling. Returns
// null when refused; otherwise the caller must end with VF_ReadClose.
tagVFObj* Open(const std::string& a, const std::string& b, double secA, double secB, double overlap, int32_t bits = -1,
               int32_t cx = 16, int32_t cy = 12, const char* gif = "")
{
    return VF_ReadOpen(0, a.c_str(), b.c_str(), -1, -1, bits, cx, cy, gif, secA, secB, overlap);
}

TEST_F(TransitionReader, OpenArithmeticAndFormat)
{
    // The length is secA + secB - overlap and B starts at secA - overlap: 2 + 3 - 1 = 4, with B at
    // 1. The last row asks for an overlap of 5, longer than either clip; it counts as the shorter
    // one, 1, giving 1 + 2 - 1 = 2 with B at 0.
    struct Case {
        double secA, secB, overlap, allSec, startSecB;
    } cases[] = {{1, 1, 1, 1, 0}, {2, 3, 1, 4, 1}, {1, 2, 5, 2, 0}};
    for (const Case& c : cases) {
        tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), c.secA, c.secB, c.overlap);
        ASSERT_NE(obj, nullptr) << c.secA << " " << c.secB;
        EXPECT_DOUBLE_EQ(VF_GetAllSec(obj), c.allSec);
        EXPECT_DOUBLE_EQ(obj->startSecB, c.startSecB);
        EXPECT_EQ(obj->outFreq, kRate);
        EXPECT_EQ(obj->outCh, 2);
        EXPECT_EQ(obj->outBits, 16);
        EXPECT_NEAR(obj->frameSecA, 0.04, 1e-9);
        int32_t f = 0, ch = 0, bits = 0;
        EXPECT_EQ(VF_GetAudioParam(obj, &f, &ch, &bits), 0);
        EXPECT_EQ(f, kRate);
        EXPECT_EQ(ch, 2);
        EXPECT_EQ(bits, 16);
        const WAVEFORMATEX* wf = VF_GetAudioFormatPtr(obj);
        ASSERT_NE(wf, nullptr);
        // Two channels of two bytes each.
        EXPECT_EQ(wf->nBlockAlign, 4);
        EXPECT_EQ(wf->wBitsPerSample, 16);
        VF_ReadClose(obj);
    }
    // The caller's own format is kept; 8 bits stays 8.
    tagVFObj* obj = VF_ReadOpen(0, Path("red.zem").c_str(), Path("blue.zem").c_str(), 48000, 1, 8, 16, 12, "", 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->outFreq, 48000);
    EXPECT_EQ(obj->outCh, 1);
    EXPECT_EQ(obj->outBits, 8);
    VF_ReadClose(obj);
    // An 8-bit clip A with caller values left open gives 16-bit output.
    obj = Open(Path("red8.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    // audioBits keeps the depth of clip A itself, while outBits is what the mix delivers; the two
    // differ here on purpose.
    EXPECT_EQ(obj->audioBits, 8);
    EXPECT_EQ(obj->outBits, 16);
    VF_ReadClose(obj);
    // Clip A without sound opens, but reports none.
    obj = Open(Path("silent.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    int32_t f = 0, ch = 0, bits = 0;
    // The missing sound has to show in both queries: an error code here and a null format pointer
    // below.
    EXPECT_EQ(VF_GetAudioParam(obj, &f, &ch, &bits), -1);
    EXPECT_EQ(VF_GetAudioFormatPtr(obj), nullptr);
    VF_ReadClose(obj);
}

TEST_F(TransitionReader, RefusesBadLengthsClipsAndDepths)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN and infinite lengths, clips shorter than the part asked of them, missing
    // files and an unsupported depth. Each row must give null, not an object with corrected
    // values.
    struct Case {
        const char* a;
        const char* b;
        double secA, secB, overlap;
        int32_t bits;
    } cases[] = {
        {"red.zem", "blue.zem", 0, 0, 0, -1},          {"red.zem", "blue.zem", -1, -1, -1, -1},
        {"red.zem", "blue.zem", kNaN, kNaN, kNaN, -1}, {"red.zem", "blue.zem", 1, 1, kNaN, -1},
        {"red.zem", "blue.zem", inf, 1, 1, -1},        {"red.zem", "blue.zem", 1, 1, -inf, -1},
        {"red.zem", "blue.zem", 3, 1, 1, -1},  // longer than clip A
        {"red.zem", "blue.zem", 1, 4, 1, -1},  // longer than clip B
        {"missing.zem", "blue.zem", 1, 1, 1, -1},      {"red.zem", "missing.zem", 1, 1, 1, -1},
        {"red.zem", "blue.zem", 1, 1, 1, 24},  // a depth the mix cannot make
    };
    for (const Case& c : cases)
        EXPECT_EQ(Open(Path(c.a), Path(c.b), c.secA, c.secB, c.overlap, c.bits), nullptr)
            << c.a << " " << c.b << " " << c.secA << " " << c.secB << " " << c.overlap << " " << c.bits;
}

TEST_F(TransitionReader, EmptyOrUnreadableMaskGivesNone)
{
    const std::string junk = Path("junk.gif");
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
    // A FIFO is no mask either, and is never opened (a hang fails).
    const std::string fifo = Path("mask.gif");
    ::unlink(fifo.c_str());
    // Opening a FIFO for reading normally blocks until a writer appears, so the open below runs
    // under a check that fails instead of hanging. An old entry of that name is unlinked first
    // because a FIFO cannot be made over an existing path.
    ASSERT_TRUE(fifocheck::MakeFifo(fifo));
    // A bad mask is no reason to refuse the transition: for each of the four names the open
    // succeeds and gifObj stays null.
    for (const std::string& gif : {std::string(), junk, Path("absent.gif"), fifo}) {
        // Assigned inside the lambda; starting from null lets the assertion below catch an open
        // that gave nothing.
        tagVFObj* obj = nullptr;
        EXPECT_TRUE(fifocheck::EndsWithoutWaiting(fifo, [&] {
            obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1, -1, 16, 12, gif.c_str());
        })) << gif;
        ASSERT_NE(obj, nullptr) << gif;
        EXPECT_EQ(obj->gifObj, nullptr);
        VF_ReadClose(obj);
    }
    ::unlink(fifo.c_str());
}

// Copies the two bytes instead of casting the pointer, since a byte buffer need not be aligned for
// int16_t.
int16_t S16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

TEST(TransitionCrossFade, SixteenAndEightBit)
{
    // The result is a x (1 - sec / allSec) + b x sec / allSec, cut toward zero: 1000 and 3000 at 1
    // of 4 s give 750 + 750 = 1500, and -7 fading to 0 gives -5.25, so -5 and not -6. The lower
    // limit is -32767, even where a alone would be -32768. A length of 0 or NaN gives b.
    struct Case {
        int16_t a, b;
        double allSec, sec;
        int16_t want;
    } cases[] = {
        {1000, -2000, 2, 0, 1000},     {1000, -2000, 2, 2, -2000},       {1000, 3000, 4, 1, 1500},
        {32767, 32767, 1, 0.5, 32767}, {-32768, -32768, 1, 0.5, -32767}, {-32768, -32768, 1, 0, -32767},
        {100, 200, 0, 0, 200},         {100, 200, kNaN, 0, 200},         {-7, 0, 4, 1, -5},
    };
    for (const Case& c : cases) {
        // The output is filled with a pattern first, so a call that writes nothing cannot pass by
        // chance. The count passed below is in bytes: 2 is one sample.
        uint8_t a[2], b[2], out[2] = {0xAA, 0xAA};
        std::memcpy(a, &c.a, 2);
        std::memcpy(b, &c.b, 2);
        VF_CrossFadeAudio(2, a, b, out, c.allSec, c.sec);
        EXPECT_EQ(S16(out), c.want) << c.a << " " << c.b << " " << c.sec;
    }
    // Fewer than 2 bytes: nothing written.
    uint8_t a1 = 1, b1 = 2, o1 = 0x55;
    VF_CrossFadeAudio(1, &a1, &b1, &o1, 1, 0.5);
    EXPECT_EQ(o1, 0x55);
    // The 8-bit mix works around the silence level 128: 138 and 128 at a quarter give 128 +
    // trunc(7.5) = 135, and 160 with 96 at half cancel to 128. The lower limit is 1, the
    // counterpart of -32767, so an input of 0 comes out as 1.
    struct Case8 {
        uint8_t a, b;
        double sec;
        uint8_t want;
    } cases8[] = {{200, 0, 0, 200},     {200, 0, 1, 1},      {0, 0, 0.5, 1},
                  {255, 255, 0.5, 255}, {160, 96, 0.5, 128}, {138, 128, 0.25, 135}};
    for (const Case8& c : cases8) {
        uint8_t out = 0;
        VF_CrossFadeAudio8(1, &c.a, &c.b, &out, 1, c.sec);
        EXPECT_EQ(out, c.want) << int(c.a) << " " << int(c.b) << " " << c.sec;
    }
}

// The expected picture for two solid clips, made by the same blend the reader is meant to use.
// Tests built on it therefore check times, sizes and the choice of frames; the blend's own
// arithmetic is tested separately. As the inputs are solid, comparing one pixel is often enough.
std::vector<uint32_t> Dissolve(int w, int h, uint32_t a, uint32_t b, double T, double t)
{
    std::vector<uint32_t> A(static_cast<size_t>(w) * h, a), B(A.size(), b), out(A.size());
    VF_MakeTransitionFrame(0, nullptr, w, h, A.data(), B.data(), out.data(), T, t);
    return out;
}

// Waits for the next picture, but gives up with null after 2000 tries, so a stalled decoder fails
// the test instead of blocking it. The caller owns the record and must pass it to FreeVideoQue.
tagVideoQUE* Take(CQue& q)
{
    for (int i = 0; i < 2000; ++i)
        if (auto* rec = static_cast<tagVideoQUE*>(q.GetContent(10))) return rec;
    return nullptr;
}

// Releases what the decoder left behind. Call it after decoding has stopped; a running decoder
// could still add records after the count reaches zero.
void FreeAll(CQue& q)
{
    while (q.GetContentNum() > 0)
        if (auto* rec = static_cast<tagVideoQUE*>(q.GetContent(0))) FreeVideoQue(rec);
}

TEST_F(TransitionReader, PacedDissolveStampsAndBlends)
{
    tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    // The position is set before the decode starts; the stamps checked below count from it.
    VF_ReadSeek(obj, 0);
    CQue que;
    ASSERT_EQ(VF_StartDecode(obj, &que, nullptr, 0, 0), 1);
    // One second at 25 fps. Frame 0 is expected to look like the dissolve at 0.04 s, and frame 24,
    // stamped 0.96, like the one at 1.0, which is pure blue.
    for (int i = 0; i < 25; ++i) {
        tagVideoQUE* rec = Take(que);
        ASSERT_NE(rec, nullptr) << i;
        EXPECT_NEAR(double{rec->time}, i * 0.04, 1e-9);
        ASSERT_EQ(rec->cx, 16);
        ASSERT_EQ(rec->cy, 12);
        // Each frame is drawn one period ahead of its stamp.
        const auto want = Dissolve(16, 12, kRed, kBlue, 1.0, std::min(1.0, rec->time + 0.04));
        const auto* px = reinterpret_cast<const uint32_t*>(rec->Pixels());
        EXPECT_EQ(px[0], want[0]) << i;
        EXPECT_EQ(px[16 * 12 - 1], want[0]) << i;
        FreeVideoQue(rec);
    }
    VF_StopDecode(obj);
    // Stopping must also clear the decode flag before the call returns. The frames decoded ahead
    // are still in the queue then and are freed by the test.
    EXPECT_EQ(obj->inDecode.load(), 0);
    FreeAll(que);
    VF_ReadClose(obj);
}

TEST_F(TransitionReader, RealTimeFramesFollowTheClock)
{
    tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    VF_ReadSeek(obj, 0);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(768000);
    // The fourth argument is 1 here, where the paced tests pass 0: pictures follow the clock, so
    // their number and exact times depend on the machine.
    ASSERT_EQ(VF_StartDecode(obj, &que, &ring, 1, 0), 1);
    // Until the clock has passed the end (a generous limit for loaded machines).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<uint8_t> sink(65536);
    int frames = 0;
    int64_t soundBytes = 0;
    double last = -1;
    while (last < 1.0 && std::chrono::steady_clock::now() < until) {
        // Sound is drained on each pass, even when no picture is waiting, so the ring does not
        // fill up while the loop waits for the clock.
        soundBytes += ring.Read(sink.data(), static_cast<int32_t>(sink.size()), 0);
        auto* rec = static_cast<tagVideoQUE*>(que.GetContent(5));
        if (!rec) continue;
        const double t = rec->time;
        // Equal times are allowed, but time must not run backwards or past the transition's length
        // of 1 s.
        EXPECT_GE(t, last);
        EXPECT_LE(t, 1.0);
        last = t;
        // Drawn at its own time, which follows the clock.
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(rec->Pixels())[0], Dissolve(16, 12, kRed, kBlue, 1.0, t)[0]);
        ++frames;
        FreeVideoQue(rec);
    }
    VF_StopDecode(obj);
    FreeAll(que);
    VF_ReadClose(obj);
    // Far below the nominal 25, because a loaded machine may skip pictures in this mode.
    EXPECT_GE(frames, 10);
    EXPECT_DOUBLE_EQ(last, 1.0);  // held at the end once the clock passes it
    EXPECT_GT(soundBytes, 0);
}

// The first `blocks` blocks of a clip's sound on [start, end], decoded the
// way the transition's readers decode it.
std::vector<uint8_t> ClipSound(const std::string& path, double start, double end, int32_t bytes, int32_t bits = 16)
{
    // Serves as the reference for the mix, so it must ask for the same rate, channels and depth as
    // the transition. Returns an empty vector if the clip does not open or yields too little
    // sound.
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    CRingBuf ring;
    ring.AllocBuf(768000);
    // Read may return less than asked for, so pieces are gathered until the buffer is full or 1000
    // tries are used up. It must run before the reader is stopped or closed, while the decoder
    // still feeds the ring.
    auto fill = [&] {
        int32_t got = 0;
        for (int i = 0; i < 1000 && got < bytes; ++i) got += ring.Read(out.data() + got, bytes - got, 20);
        return got;
    };
    int32_t got = 0;
    if (CAviFile::IsZEMFile(path.c_str())) {
        CAviFile avi;
        if (avi.ReadOpen(path.c_str(), 0, 0, 3, start, end, 0) != CAviFile::kOpenOk) return {};
        avi.StartPlay(nullptr, &ring, 0, 3, kRate, 2, bits, 0, 0.0);
        got = fill();
        avi.StopPlay();
        avi.Close();
    } else {
        tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), start, end, 0);
        if (!h) return {};
        AVF_StartDecode(h, nullptr, &ring, 0, 0, kRate, 2, bits, -1.0);
        got = fill();
        AVF_ReadClose(h);
    }
    // A partial result is dropped, so the callers need to check for an empty vector only.
    if (got < bytes) return {};
    return out;
}

// The first two sound blocks of a paced transition, and the crossfade of
// both clips' sound decoded on their own.
void ExpectCrossfadedSound(const std::string& a, const std::string& b, double lenA, int32_t callerBits, int32_t bits)
{
    // 4096 samples for each of two channels: 16384 bytes at 16 bits, 8192 at 8 bits. bits is the
    // depth expected from the mix, while callerBits is what the open is asked for and may be -1.
    const int32_t block = 4096 * 2 * (bits / 8);
    tagVFObj* obj = Open(a, b, 1, 1, 1, callerBits);
    ASSERT_NE(obj, nullptr) << a;
    VF_ReadSeek(obj, 0);
    CRingBuf ring;
    ring.AllocBuf(block * 8);
    // No picture queue is given, so this run is about sound alone.
    ASSERT_EQ(VF_StartDecode(obj, nullptr, &ring, 0, 0), 1);
    std::vector<uint8_t> mixed(2 * block);
    int32_t got = 0;
    for (int i = 0; i < 2000 && got < 2 * block; ++i) got += ring.Read(mixed.data() + got, 2 * block - got, 10);
    VF_StopDecode(obj);
    VF_ReadClose(obj);
    // Checked only after the stop and close, so that a short read does not leave the decoder
    // running behind a failed assertion.
    ASSERT_EQ(got, 2 * block) << a;

    // The transition covers the last second of A and the first of B: for a clip A of 2 s that is 1
    // to 2, against 0 to 1 of B.
    const auto sa = ClipSound(a, lenA - 1, lenA, 2 * block, bits);
    const auto sb = ClipSound(b, 0, 1, 2 * block, bits);
    ASSERT_FALSE(sa.empty()) << a;
    ASSERT_FALSE(sb.empty()) << b;
    std::vector<uint8_t> want(2 * block);
    // The weights are fixed for a whole block, taken at its start, and do not glide from sample to
    // sample. Block 0 has sec = 0 and is pure A; block 1 has sec = 4096 / 44100 = 0.0929, so about
    // 90.7 % A and 9.3 % B. Another block size in the mixer would change these bytes.
    for (int k = 0; k < 2; ++k) {
        const double sec = k * 4096.0 / kRate;
        const size_t at = static_cast<size_t>(k) * block;
        if (bits == 8)
            VF_CrossFadeAudio8(block, sa.data() + at, sb.data() + at, want.data() + at, 1.0, sec);
        else
            VF_CrossFadeAudio(block, sa.data() + at, sb.data() + at, want.data() + at, 1.0, sec);
    }
    // Compared byte for byte, so both clips must also start at exactly the right sample.
    EXPECT_EQ(mixed, want) << a << " " << callerBits;
}

TEST_F(TransitionReader, MixedSoundIsTheCrossfadeOfBothClips)
{
    // Clip A at 16 bits; an 8-bit clip A with the depth left open (mixed as
    // 16-bit conversions); the same asked for 8 bits (mixed as 8-bit).
    struct Case {
        const char* a;
        int32_t callerBits, bits;
    } cases[] = {{"red.zem", -1, 16}, {"red8.zem", -1, 16}, {"red8.zem", 8, 8}};
    for (const Case& c : cases) ExpectCrossfadedSound(Path(c.a), Path("blue.zem"), 2.0, c.callerBits, c.bits);
}

// Frames whose every pixel carries the frame number in 24 bits.
bool WriteNumbered(const std::string& path, int32_t frames)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), 8, 8, 25.0, 1, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(64);
    for (int32_t i = 0; i < frames; ++i) {
        // The number sits in the colour bits under a full alpha, so a test masks with 0xFFFFFF to
        // read it back. This relies on the codec returning pixels exactly.
        std::fill(f.begin(), f.end(), 0xFF000000u | static_cast<uint32_t>(i));
        avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

TEST_F(TransitionReader, OpenOverAReaderTakesTheTailOfItsFile)
{
    const std::string numbered = Path("numbered.zem");
    // 1500 frames at 25 fps are 60 s.
    ASSERT_TRUE(WriteNumbered(numbered, 1500));
    // Both readers end at 59 s, one second before the file does. The expected frames are the same
    // for both, which shows that the tail is counted from the end of the file and not from the
    // range the reader was opened on.
    for (const auto& [start, end] : {std::pair{0.0, 59.0}, std::pair{1.0, 59.0}}) {
        // On the heap because a successful open takes the reader over; the test does not delete
        // it.
        auto* a = new CAviFile();
        ASSERT_EQ(a->ReadOpen(numbered.c_str(), 0, 0, 3, start, end, 0), CAviFile::kOpenOk);
        // The 1 says that the object passed is a ZEM reader; the movie test below passes 2. With
        // sizes of -1 the output takes clip A's own 8 x 8.
        tagVFObj* obj = VF_ReadOpenWithObj(0, a, 1, Path("blue.zem").c_str(), -1, -1, -1, -1, -1, "", 1, 1, 1);
        ASSERT_NE(obj, nullptr) << start;
        EXPECT_EQ(obj->outCX, 8);
        EXPECT_EQ(obj->outCY, 8);
        std::vector<uint32_t> out(64);
        VF_ReadSeek(obj, 0);
        ASSERT_EQ(VF_GetVideo(obj, out.data()), 1);
        // The last second starts at 59 s: 59 x 25 = 1475.
        EXPECT_EQ(out[0] & 0xFFFFFF, 1475u) << start;
        // The reader's own time now counts from the start of the tail: (59 + 0.96) x 25 = 1499,
        // the file's last frame.
        a->SeekTo(0.96);
        // Holds 16 pixels more than the 8 x 8 picture, as do the other buffers handed to
        // GetVideoFrame32.
        std::vector<uint32_t> last(64 + 16);
        ASSERT_EQ(a->GetVideoFrame32(reinterpret_cast<uint8_t*>(last.data())), 1);
        EXPECT_EQ(last[0] & 0xFFFFFF, 1499u) << start;
        VF_ReadClose(obj);  // closes the reader with it
    }
    // A refused open leaves the reader to the caller.
    CAviFile a;
    ASSERT_EQ(a.ReadOpen(numbered.c_str(), 0, 0, 3, 0, 59, 0), CAviFile::kOpenOk);
    // Refused because 5 s are asked of the 3 s blue clip. The reader must still deliver a frame
    // afterwards, and the test closes it itself.
    EXPECT_EQ(VF_ReadOpenWithObj(0, &a, 1, Path("blue.zem").c_str(), -1, -1, -1, -1, -1, "", 1, 5, 1), nullptr);
    a.SeekTo(0);
    std::vector<uint32_t> f(64 + 16);
    EXPECT_EQ(a.GetVideoFrame32(reinterpret_cast<uint8_t*>(f.data())), 1);
    a.Close();
}

TEST_F(TransitionReader, SingleFramesFitClipsOfAnotherSize)
{
    // Same size: the dissolve of the two clips' frames at 0.5 s.
    tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    VF_ReadSeek(obj, 0.5);
    std::vector<uint32_t> out(16 * 12);
    ASSERT_EQ(VF_GetVideo(obj, out.data()), 1);
    EXPECT_EQ(out, Dissolve(16, 12, kRed, kBlue, 1.0, 0.5));
    VF_ReadClose(obj);

    // A smaller clip B of the same shape fills the frame; a wider one is
    // centred between black bands (10 x 6 scaled to 16 x 9: one row above).
    struct Case {
        // The wide clip's height becomes 16 x 6 / 10 = 9.6, cut to 9. That leaves 12 - 9 = 3 black
        // rows, of which 3 / 2 = 1 goes above and 2 below.
        const char* b;
        int top, bottom;  // black rows
    } cases[] = {{"blue_small.zem", 0, 0}, {"blue_wide.zem", 1, 2}};
    for (const Case& c : cases) {
        obj = Open(Path("red.zem"), Path(c.b), 1, 1, 1);
        ASSERT_NE(obj, nullptr) << c.b;
        VF_ReadSeek(obj, 1.0);  // B alone
        ASSERT_EQ(VF_GetVideo(obj, out.data()), 1);
        for (int y = 0; y < 12; ++y) {
            // Looks at the middle column of each row, so a picture placed one row too high or too
            // low is noticed.
            const bool band = y < c.top || y >= 12 - c.bottom;
            EXPECT_EQ(out[static_cast<size_t>(y) * 16 + 8] & 0xFFFFFF, band ? 0u : 0x0000FFu) << c.b << " row " << y;
        }
        VF_ReadClose(obj);
    }
}

TEST_F(TransitionReader, CropSizesSingleAndDecodedFrames)
{
    tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    // Both corners belong to the crop: columns 2 to 9 are 8 wide and rows 1 to 6 are 6 high.
    VF_SetTrimming(obj, 9, 6, 2, 1);  // corners in any order
    EXPECT_EQ(obj->srcCXA, 8);
    EXPECT_EQ(obj->srcCYA, 6);
    VF_ReadSeek(obj, 0.5);
    // Sized for the crop, not for the 16 x 12 the transition was opened with.
    std::vector<uint32_t> out(8 * 6);
    ASSERT_EQ(VF_GetVideo(obj, out.data()), 1);
    EXPECT_EQ(out, Dissolve(8, 6, kRed, kBlue, 1.0, 0.5));
    VF_ReadSeek(obj, 0);
    CQue que;
    ASSERT_EQ(VF_StartDecode(obj, &que, nullptr, 0, 0), 1);
    tagVideoQUE* rec = Take(que);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->cx, 8);
    EXPECT_EQ(rec->cy, 6);
    FreeVideoQue(rec);
    VF_StopDecode(obj);
    FreeAll(que);
    // Done after the decode has stopped; the sizes must return to the full clip and the trimming
    // flag to 0.
    VF_ResetTrimming(obj);
    EXPECT_EQ(obj->srcCXA, 16);
    EXPECT_EQ(obj->srcCYA, 12);
    EXPECT_EQ(obj->trimming, 0u);
    VF_ReadClose(obj);
}

TEST_F(TransitionReader, HandOverPassesClipBOn)
{
    tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    VF_ReadSeek(obj, 0);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(768000);
    ASSERT_EQ(VF_StartDecode(obj, &que, &ring, 0, 0), 1);
    // Take the transition's frames up to its last; B decodes ahead meanwhile.
    for (int i = 0; i < 24; ++i) {
        tagVideoQUE* rec = Take(que);
        ASSERT_NE(rec, nullptr);
        FreeVideoQue(rec);
    }
    // Gives clip B time to decode ahead; without it the queue might hold nothing of B yet and the
    // count below would be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    VF_StopDecodeAndReset(obj);
    EXPECT_EQ(obj->keepB.load(), 0);
    uint32_t kind = 0;
    // Must come before VF_ReadClose, which otherwise has B as its own to close. From here on the
    // test owns the reader and has to stop, close and delete it.
    auto* b = static_cast<CAviFile*>(VF_DetachSourceB(obj, &kind));
    EXPECT_EQ(kind, kVFKindZEM);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(obj->kindB, kVFKindHandedOver);
    VF_ReadClose(obj);  // leaves B alone

    // What is queued: the transition's last frames before 0, then B's from 0.
    double last = -1e9;
    int fromB = 0;
    while (que.GetContentNum() > 0) {
        auto* rec = static_cast<tagVideoQUE*>(que.GetContent(0));
        if (!rec) continue;
        if (rec->time >= 0) {
            ++fromB;
            EXPECT_EQ(reinterpret_cast<const uint32_t*>(rec->Pixels())[0] & 0xFFFFFF, 0x0000FFu);
        }
        EXPECT_GE(double{rec->time}, last);
        last = rec->time;
        FreeVideoQue(rec);
    }
    EXPECT_GT(fromB, 0);
    EXPECT_GT(ring.GetValidSize(), 0);

    // The detached reader goes on into the next item's queue.
    CQue next;
    CRingBuf nextRing;
    nextRing.AllocBuf(768000);
    // Points the reader at a new queue and ring; the next picture has to arrive there without
    // reopening the clip.
    b->SetPlayEnv(&next, &nextRing, 0, -1);
    tagVideoQUE* rec = Take(next);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(rec->Pixels())[0] & 0xFFFFFF, 0x0000FFu);
    FreeVideoQue(rec);
    // Stopped before its queue is emptied, and before next and nextRing go out of scope, since the
    // reader writes into both while it runs.
    b->StopPlay();
    FreeAll(next);
    b->Close();
    delete b;
}

TEST_F(TransitionReader, LevelsStayIdleWhileDecoding)
{
    tagVFObj* obj = Open(Path("red.zem"), Path("blue.zem"), 1, 1, 1);
    ASSERT_NE(obj, nullptr);
    VF_ReadSeek(obj, 0.5);
    // Set to -1 so that the zeros expected later must have been written by the call.
    int32_t l = -1, r = -1;
    EXPECT_EQ(VF_GetCurVolumeLevel(obj, &l, &r), 1);
    EXPECT_GT(l, 0);
    EXPECT_GT(r, 0);
    CQue que;
    ASSERT_EQ(VF_StartDecode(obj, &que, nullptr, 1, 0), 1);
    // While decoding, the query still reports success but gives 0 for both sides, so a caller
    // cannot take the return value as proof of a real level.
    EXPECT_EQ(VF_GetCurVolumeLevel(obj, &l, &r), 1);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    VF_StopDecode(obj);
    FreeAll(que);
    VF_ReadClose(obj);
}

}  // namespace

namespace {

// Solid red and blue movies of 16 x 12 at 25 fps with tones of 440 and
// 880 Hz, made by ffmpeg.
bool MakeMovies(const std::string& dir)
{
    for (const auto& [name, colour, hz] :
         {std::tuple{"red.mp4", "red", "440"}, std::tuple{"blue.mp4", "blue", "880"}}) {
        // The length is given for both inputs and -shortest ends the file with the shorter one.
        // The H.264 and AAC coding is lossy, so tests must not expect exactly kRed or kBlue from
        // these files.
        if (!avftest::Ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=16x12:r=25:d=3", "-f",
                              "lavfi", "-i", std::string("sine=frequency=") + hz + ":sample_rate=44100:duration=3",
                              "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                              dir + "/" + name}))
            return false;
    }
    return true;
}

std::vector<uint32_t> ReaderFrame(const std::string& path, double start, double end, double at)
{
    // Decodes one picture without any transition, with `at` counted from `start`. The buffer has
    // 16 spare pixels that are cut off before returning, so the result compares directly with a 16
    // x 12 frame. Empty means failure.
    std::vector<uint32_t> out(16 * 12 + 16, 0);
    if (CAviFile::IsZEMFile(path.c_str())) {
        CAviFile avi;
        if (avi.ReadOpen(path.c_str(), 0, 0, 3, start, end, 0) != CAviFile::kOpenOk) return {};
        avi.SeekTo(at);
        if (avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(out.data())) != 1) return {};
        avi.Close();
    } else {
        tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), start, end, 0);
        if (!h) return {};
        AVF_ReadSeek(h, at);
        const int32_t ok = AVF_GetVideoFrame(h, out.data());
        // Closed before the result is looked at, so a failed decode does not leak the handle.
        AVF_ReadClose(h);
        if (ok != 1) return {};
    }
    out.resize(16 * 12);
    return out;
}

TEST_F(TransitionReader, MoviesMixWithZemClips)
{
    const std::string movies = avftest::FixtureDir("transition_movies", MakeMovies);
    ASSERT_FALSE(movies.empty());
    const std::string redMp4 = movies + "/red.mp4", blueMp4 = movies + "/blue.mp4";
    tagAVFClipReadObj* probe = AVF_ReadOpen(redMp4.c_str(), -1, -1, 0);
    ASSERT_NE(probe, nullptr);
    // Measured rather than assumed to be 3 s, because sound coding can shift a movie's length
    // slightly, and the tail of A is counted from its real end.
    const double lenRed = AVF_GetAllSec(probe);
    AVF_ReadClose(probe);
    struct Case {
        std::string a, b;
        // Each order is tried once, movie after ZEM and ZEM after movie, so both kinds of reader
        // serve as A and as B.
        double lenA;
    } cases[] = {{Path("red.zem"), blueMp4, 2.0}, {redMp4, Path("blue.zem"), lenRed}};
    for (const Case& c : cases) {
        tagVFObj* obj = Open(c.a, c.b, 1, 1, 1);
        ASSERT_NE(obj, nullptr) << c.a;
        EXPECT_DOUBLE_EQ(VF_GetAllSec(obj), 1.0);
        EXPECT_EQ(obj->outBits, 16);
        // A single frame is the dissolve of both clips' frames at 0.5 s.
        VF_ReadSeek(obj, 0.5);
        std::vector<uint32_t> out(16 * 12);
        ASSERT_EQ(VF_GetVideo(obj, out.data()), 1);
        // Half a second into A's last second, blended with B at 0.5 s. The reference comes from
        // separate readers because the movie's colours are not exact.
        const auto fa = ReaderFrame(c.a, c.lenA - 1, c.lenA, 0.5);
        const auto fb = ReaderFrame(c.b, 0, 1, 0.5);
        ASSERT_FALSE(fa.empty());
        ASSERT_FALSE(fb.empty());
        std::vector<uint32_t> want(16 * 12);
        VF_MakeTransitionFrame(0, nullptr, 16, 12, fa.data(), fb.data(), want.data(), 1.0, 0.5);
        EXPECT_EQ(out, want) << c.a;
        // The paced decode fills queue and ring.
        VF_ReadSeek(obj, 0);
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(768000);
        ASSERT_EQ(VF_StartDecode(obj, &que, &ring, 0, 0), 1);
        for (int i = 0; i < 25; ++i) {
            tagVideoQUE* rec = Take(que);
            ASSERT_NE(rec, nullptr) << c.a << " " << i;
            EXPECT_NEAR(double{rec->time}, i * 0.04, 1e-9);
            FreeVideoQue(rec);
        }
        VF_StopDecode(obj);
        FreeAll(que);
        EXPECT_GT(ring.GetValidSize(), 0);
        VF_ReadClose(obj);
        ExpectCrossfadedSound(c.a, c.b, c.lenA, -1, 16);
    }
}

// A 60 s movie whose 16 stripes of 8 pixels carry the frame number (bit k
// bright in stripe k), 128 x 48 at 25 fps.
bool MakeNumberedMovie(const std::string& dir)
{
    // Luma 235 and 16 are white and black in video range, and neutral chroma keeps the stripes
    // grey. Wide stripes and a low quantiser let the bits survive the lossy coding. The
    // backslashes keep ffmpeg from reading the commas as separators between filters.
    return avftest::Ffmpeg({"-f", "lavfi", "-i",
                            "nullsrc=s=128x48:r=25,trim=end_frame=1500,geq=lum='if(bitand(N\\,pow(2\\,floor(X/"
                            "8)))\\,235\\,16)':cb=128:cr=128",
                            "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-g", "25", "-pix_fmt", "yuv420p",
                            dir + "/numbered.mp4"});
}

// Samples the middle of each stripe at half height, away from edges that coding may smear, and
// takes green above 128 as a set bit. Frame 1475 has stripes 0, 1, 6, 7, 8 and 10 bright: 1 + 2 +
// 64 + 128 + 256 + 1024.
int MovieFrameNumber(const uint32_t* pic)
{
    int n = 0;
    for (int k = 0; k < 16; ++k)
        if (((pic[24 * 128 + k * 8 + 4] >> 8) & 0xff) > 128) n |= 1 << k;
    return n;
}

TEST_F(TransitionReader, OpenOverAMovieReaderTakesTheTailOfItsFile)
{
    const std::string dir = avftest::FixtureDir("transition_numbered", MakeNumberedMovie);
    ASSERT_FALSE(dir.empty());
    const std::string numbered = dir + "/numbered.mp4";
    for (const auto& [start, end] : {std::pair{0.0, 59.0}, std::pair{1.0, 59.0}}) {
        tagAVFClipReadObj* a = AVF_ReadOpen(numbered.c_str(), start, end, 0);
        ASSERT_NE(a, nullptr);
        tagVFObj* obj = VF_ReadOpenWithObj(0, a, 2, Path("blue.zem").c_str(), -1, -1, -1, -1, -1, "", 1, 1, 1);
        ASSERT_NE(obj, nullptr) << start;
        ASSERT_EQ(obj->outCX, 128);
        ASSERT_EQ(obj->outCY, 48);
        std::vector<uint32_t> out(128 * 48);
        VF_ReadSeek(obj, 0);
        ASSERT_EQ(VF_GetVideo(obj, out.data()), 1);
        EXPECT_EQ(MovieFrameNumber(out.data()), 1475) << start;
        // The reader is still usable directly while the transition holds it, but not after
        // VF_ReadClose, which ends both.
        AVF_ReadSeek(a, 0.96);
        ASSERT_EQ(AVF_GetVideoFrame(a, out.data()), 1);
        EXPECT_EQ(MovieFrameNumber(out.data()), 1499) << start;
        VF_ReadClose(obj);
    }
}

}  // namespace
