// Platform reader against fixtures made with the ffmpeg tool and against
// what ffprobe says of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "avf_test_support.h"
#include "winport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using namespace avftest;
using zemtest::kWaitLimit;
using zemtest::WaitUntil;

namespace {

// Both sides divide by four, so the centres tested later, at x 16 and 48 and y 12 and 36, lie well
// inside their quadrants, and the quadrant borders at 32 and 24 fall on even positions, where no 2
// x 2 chroma block spans two colours. MakeFixtures spells the size again as the text "64x48";
// change both together.
constexpr int kQW = 64;  // quadrant picture: red, green / blue, white
constexpr int kQH = 48;
// The ffmpeg arguments in MakeFixtures repeat this rate as the text "22050". With a different
// number there the track would get another length and the seek test would look for its samples in
// the wrong place.
constexpr int kPcmRate = 22050;
constexpr int kPcmSamples = kPcmRate;  // one second of mono

// A sawtooth whose values do not repeat within the second, because 7919 is odd and so shares no
// factor with 65536. A sound shifted by even one sample therefore fails the exact comparisons.
// Sample 0 is -32768, sample 1 is 7919 - 32768 = -24849, and sample 9 wraps: 71271 - 65536 - 32768
// = -27033. The largest product, 22049 * 7919, still fits an int.
int16_t PcmSample(int i) { return static_cast<int16_t>((i * 7919) % 65536 - 32768); }

// Fields stand in the byte order of a BGRA pixel. They are ints so that the colour equations in
// the rotation test can use them without narrowing or wrapping.
struct Bgra {
    int b, g, r;
};
constexpr Bgra kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

// Builds one picture of 64 * 48 * 4 = 12288 bytes, rows from the top with no padding between them,
// which is the layout ffmpeg's rawvideo input expects.
std::vector<uint8_t> QuadrantFrame()
{
    std::vector<uint8_t> px(static_cast<size_t>(kQW) * kQH * 4);
    for (int y = 0; y < kQH; ++y)
        for (int x = 0; x < kQW; ++x) {
            // The outer choice picks the half by row and the inner one by column: pixel (40, 10)
            // is above row 24 and right of column 32, so it is green.
            const Bgra c = y < kQH / 2 ? (x < kQW / 2 ? kRed : kGreen) : (x < kQW / 2 ? kBlue : kWhite);
            uint8_t* p = &px[(static_cast<size_t>(y) * kQW + x) * 4];
            p[0] = static_cast<uint8_t>(c.b);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.r);
            p[3] = 255;
        }
    return px;
}

// Fixture files are made once for the suite and then read by the tests through F(). An empty s_dir
// is the signal that there are none, and SetUp turns it into a skip. The rotation mode is a global
// that tests change before opening a file, so it is put back to 0 on both sides of a test.
class AvfReaderTest : public ::testing::Test {
protected:
    static std::string s_dir;

    static std::string F(const std::string& name) { return s_dir + "/" + name; }

    // Writes the raw inputs first and then runs ffmpeg over them; the result is true when every
    // run succeeded. The && chain stops at the first failure, so later files may be absent when it
    // returns false.
    static bool MakeFixtures(const std::string& dir)
    {
        auto at = [&dir](const char* name) { return dir + "/" + name; };
        std::vector<uint8_t> raw;
        const auto frame = QuadrantFrame();
        // Raw video has no header, so the picture count follows from the file size: 15 * 12288 =
        // 184320 bytes. The frame rate given on each command line sets the length, one second at
        // 15 fps for mj.mov and 0.6 s at 25 fps for flat.mp4.
        for (int i = 0; i < 15; ++i) raw.insert(raw.end(), frame.begin(), frame.end());
        WriteFileBytes(at("quad.bgra"), raw);
        std::vector<uint8_t> pcm(kPcmSamples * 2);
        for (int i = 0; i < kPcmSamples; ++i) {
            const int16_t s = PcmSample(i);
            // Copies the sample in the machine's own byte order while ffmpeg is told s16le, so the
            // fixture is right on a little-endian machine.
            std::memcpy(&pcm[static_cast<size_t>(i) * 2], &s, 2);
        }
        WriteFileBytes(at("mono.s16"), pcm);
        // 5.1 sound with a tone on the front left channel only.
        std::vector<uint8_t> six(static_cast<size_t>(24000) * 6 * 2, 0);
        // Half a second at 48 kHz; the 1000 Hz tone has 48 samples to a period and reaches its
        // peak of 16000 at sample 12.
        for (int i = 0; i < 24000; ++i) {
            const auto s = static_cast<int16_t>(std::lrint(16000 * std::sin(i * 2 * 3.141592653 * 1000 / 48000)));
            // One sample frame is six channels of two bytes, hence the step of 12. Writing the
            // first two bytes of it leaves the other five channels at the zeros the vector was
            // made with.
            std::memcpy(&six[static_cast<size_t>(i) * 12], &s, 2);
        }
        WriteFileBytes(at("six.s16"), six);
        // Five pictures of 33 x 17. Both sides are odd, so the halved chroma planes cannot cover
        // the picture evenly, which is what the odd size test is about.
        WriteFileBytes(at("white.bgra"), std::vector<uint8_t>(33 * 17 * 4 * 5, 255));
        WriteFileBytes(at("refuse.txt"), std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});

        // These describe the headerless input and must stand before its -i, as ffmpeg applies
        // options to the file that follows them. The callers append the rate and the -i
        // themselves.
        const std::vector<std::string> quadIn = {"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "64x48"};
        // Takes the first list by value, so quadIn stays as it is and can begin three different
        // command lines.
        auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        // The order matters in two places: rot.mp4 is copied from flat.mp4, and six.m4a is encoded
        // from six.wav, so the source must come earlier in the chain. The lavfi sources have no
        // end of their own, which is why they carry -t or -frames:v. For av.mp4, 2 s at 25 fps
        // gives the 50 pictures the time test counts.
        return Ffmpeg({"-f",        "lavfi",     "-i",       "testsrc2=size=320x240:rate=25",
                       "-f",        "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
                       "-t",        "2",         "-c:v",     "libx264",
                       "-preset",   "ultrafast", "-pix_fmt", "yuv420p",
                       "-c:a",      "aac",       "-ac",      "2",
                       at("av.mp4")}) &&
               Ffmpeg(with(quadIn,
                           {"-r", "15", "-i", at("quad.bgra"), "-f", "s16le", "-ar", "22050", "-ac", "1", "-i",
                            at("mono.s16"), "-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le", at("mj.mov")})) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "1", "-ac", "2", "-c:a",
                       "aac", at("s.m4a")}) &&
               // A display matrix of (0, 1, -1, 0): shown turned 90 degrees
               // clockwise (the tool writes it only when copying the stream).
               Ffmpeg(with(quadIn, {"-r", "25", "-i", at("quad.bgra"), "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                                    "0", "-pix_fmt", "yuv420p", at("flat.mp4")})) &&
               Ffmpeg({"-i", at("flat.mp4"), "-c", "copy", "-metadata:s:v", "rotate=270", at("rot.mp4")}) &&
               // The same pictures in BT.709 YUV, tagged so.
               Ffmpeg(with(quadIn, {"-r",
                                    "25",
                                    "-i",
                                    at("quad.bgra"),
                                    "-vf",
                                    "scale=out_color_matrix=bt709:out_range=tv",
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "ultrafast",
                                    "-qp",
                                    "0",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-colorspace",
                                    "bt709",
                                    "-color_primaries",
                                    "bt709",
                                    "-color_trc",
                                    "bt709",
                                    at("flat709.mp4")})) &&
               Ffmpeg({"-f", "s16le", "-ar", "48000", "-ac", "6", "-channel_layout", "5.1", "-i", at("six.s16"),
                       at("six.wav")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=8000", "-t", "0.5", "-c:a", "pcm_s24le",
                       at("s24.wav")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=32000", "-t", "0.5", at("s.mp3")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=16000", "-t", "0.5", at("s.flac")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=11025", "-t", "0.3", at("s.aiff")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=11025", "-t", "0.3", at("s.caf")}) &&
               Ffmpeg({"-i", at("six.wav"), "-c:a", "aac", at("six.m4a")}) &&
               Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "33x17", "-r", "10", "-i", at("white.bgra"), "-c:v",
                       "mjpeg", "-pix_fmt", "yuvj420p", at("odd.mov")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=5", "-t", "0.4", at("refuse.gif")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=5", "-t", "0.4", "-c:v", "mjpeg",
                       at("refuse.avi")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32", "-frames:v", "1", at("refuse.png")}) &&
               // Pictures large enough for the reader's threaded colour
               // conversion: full-range BT.709, and plain video range.
               Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuvj420p", "-colorspace", "bt709", at("big709.mp4")}) &&
               Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", at("bigtv.mp4")});
    }

    // GoogleTest calls this once before the suite's first test. A return without the tools leaves
    // s_dir empty, and no failure is raised here.
    static void SetUpTestSuite()
    {
        if (FindTool("ffmpeg").empty() || FindTool("ffprobe").empty()) return;
        s_dir = FixtureDir("av_fixtures_7", MakeFixtures);
    }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so no test
        // runs with an empty directory in its paths.
        if (s_dir.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are needed for the fixtures";
        g_RotationMode = 0;
    }
    // Runs even when an ASSERT left the test early, so a forced rotation does not reach the next
    // test in the process.
    void TearDown() override { g_RotationMode = 0; }
};
std::string AvfReaderTest::s_dir;

// Polls a decoding reader to the end (the test fails when the end does not
// come within the wait limit); the pictures' times and all the PCM.
struct Drained {
    // One entry for every picture taken, while frames holds just the first ones up to the caller's
    // limit. The two have the same length only when that limit is at least the picture count.
    std::vector<double> frameTimes;
    std::vector<std::vector<uint8_t>> frames;
    // Whole blocks as the reader gave them, so the last one may end in padding. Tests that need an
    // exact length ask for blocks of a single sample frame.
    std::vector<uint8_t> pcm;
};

// Needs a handle on which decoding was started, frameBytes large enough for a picture in the
// chosen layout, and the block size that was given to AVF_StartDecode. Each step takes at most one
// picture and one block, so neither stream has to wait for the other to end. The handle stays
// open, and the caller closes it.
Drained DecodeAll(tagAVFReadObj* h, int64_t frameBytes, int32_t block, size_t keepFrames = 1)
{
    Drained d;
    // Callers that want sound alone pass 0 bytes; the minimum of one keeps data() a usable pointer
    // for the AVF_GetVideo call, which is made all the same.
    std::vector<uint8_t> frame(static_cast<size_t>(std::max<int64_t>(frameBytes, 1)));
    std::vector<uint8_t> blk(static_cast<size_t>(block));
    zemtest::PollUntilDone(
        [&] {
            uint8_t vEnd = 0, aEnd = 0;
            double vSec = 0;
            bool any = false;
            if (AVF_GetVideo(h, frame.data())) {
                // Asked straight after the take, because the reported time is that of the picture
                // last taken; a later call could pair the wrong time with this one.
                AVF_GetDecodeStat(h, nullptr, nullptr, &vSec, nullptr);
                d.frameTimes.push_back(vSec);
                if (d.frames.size() < keepFrames) d.frames.push_back(frame);
                any = true;
            }
            if (AVF_GetAudio(h, blk.data(), block)) {
                d.pcm.insert(d.pcm.end(), blk.begin(), blk.end());
                any = true;
            }
            // Done is returned even if this step took something, so both flags may be set only
            // when nothing is left to take. A reader that raised them with a picture or block
            // still queued would lose it here, and the exact counts in the tests would fail.
            AVF_GetDecodeStat(h, &vEnd, &aEnd, nullptr, nullptr);
            if (vEnd && aEnd) return zemtest::Poll::Done;
            return any ? zemtest::Poll::Progress : zemtest::Poll::Idle;
        },
        zemtest::kWaitLimit, "the reader delivers both streams to their ends");
    return d;
}

// Opens each container and codec the reader accepts and compares its answers with the tool's. A
// missing track must be reported as -1, not as a track of zeros.
TEST_F(AvfReaderTest, ParametersAgreeWithFfprobe)
{
    for (const char* name : {"av.mp4", "mj.mov", "s.m4a", "rot.mp4", "six.wav", "s24.wav", "odd.mov", "s.mp3", "s.flac",
                             "s.aiff", "s.caf", "six.m4a"}) {
        SCOPED_TRACE(name);
        const std::string path = F(name);
        const Probe p = ProbeFile(path);
        tagAVFReadObj* h = AVF_ReadOpen(path.c_str());
        ASSERT_NE(h, nullptr) << AVF_GetLastError();
        EXPECT_NEAR(AVF_GetAllSec(h), std::atof(p.format.at("duration").c_str()), 0.002);

        uint32_t codec = 0, w = 0, hh = 0;
        double fps = 0;
        const auto* v = p.First("video");
        ASSERT_EQ(AVF_GetVideoParam(h, &codec, &w, &hh, &fps), v ? 0 : -1);
        if (v) {
            EXPECT_EQ(codec, 255u);
            // A quarter turn exchanges the reported sides: rot.mp4 is stored as 64 x 48 and must
            // be reported as 48 x 64. A rotation of 180 would leave them in place, so it is not
            // part of the swap.
            const int rot = v->count("rotation") ? std::atoi(v->at("rotation").c_str()) : 0;
            const bool swap = rot == 90 || rot == -90;
            EXPECT_EQ(w, static_cast<uint32_t>(std::atoi(v->at(swap ? "height" : "width").c_str())));
            EXPECT_EQ(hh, static_cast<uint32_t>(std::atoi(v->at(swap ? "width" : "height").c_str())));
            EXPECT_NEAR(fps, ParseRate(v->at("avg_frame_rate")), 1e-9);
        }
        uint32_t rate = 0, ch = 0, bits = 0;
        const auto* a = p.First("audio");
        ASSERT_EQ(AVF_GetAudioParam(h, &rate, &ch, &bits), a ? 0 : -1);
        ASSERT_EQ(AVF_GetAudioParam_Native(h, nullptr, nullptr, nullptr), a ? 0 : -1);
        if (a) {
            // Two views of one track: the plain query gives what decoding delivers by default, 16
            // bits and at most two channels, and the native one gives the file's own values. For
            // six.wav that is 2 against 6 channels, for s24.wav 16 against 24 bits.
            const int probeCh = std::atoi(a->at("channels").c_str());
            EXPECT_EQ(rate, static_cast<uint32_t>(std::atoi(a->at("sample_rate").c_str())));
            EXPECT_EQ(ch, static_cast<uint32_t>(std::min(probeCh, 2)));
            EXPECT_EQ(bits, 16u);
            AVF_GetAudioParam_Native(h, &rate, &ch, &bits);
            EXPECT_EQ(ch, static_cast<uint32_t>(probeCh));
            const int probeBits = std::atoi(a->at("bits_per_sample").c_str());
            // ffprobe reports 0 bits per sample for codecs such as AAC and MP3 that have no fixed
            // sample size; the reader is expected to answer 16 for them.
            EXPECT_EQ(bits, static_cast<uint32_t>(probeBits > 0 ? probeBits : 16));
        }
        AVF_ReadClose(h);
    }
}

// A refusal must give a null handle and leave an error text, for a wrong format as for a file that
// does not exist. The cases after the loop check that the name and the contents cannot lead the
// reader to other files.
TEST_F(AvfReaderTest, RefusesFormatsOfOtherReaders)
{
    for (const char* name : {"refuse.gif", "refuse.avi", "refuse.png", "refuse.txt", "missing.mp4"}) {
        SCOPED_TRACE(name);
        tagAVFReadObj* h = AVF_ReadOpen(F(name).c_str());
        EXPECT_EQ(h, nullptr);
        EXPECT_STRNE(AVF_GetLastError(), "");
        // h is null here when the reader refused as expected, so this also checks that closing
        // null is harmless.
        AVF_ReadClose(h);
    }
    EXPECT_EQ(AVF_ReadOpen(nullptr), nullptr);
    // Names are file names, never FFmpeg protocols.
    const std::string joined = "concat:" + F("av.mp4") + "|" + F("av.mp4");
    // Read as a protocol, this name would open av.mp4 twice and succeed. A null result shows that
    // it was looked up as a file of that name, which does not exist.
    EXPECT_EQ(AVF_ReadOpen(joined.c_str()), nullptr);
    // A playlist is refused before it would open the files it names.
    const std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + F("av.mp4") + "\n#EXT-X-ENDLIST\n";
    WriteFileBytes(Scratch("list.m3u8"), std::vector<uint8_t>(list.begin(), list.end()));
    EXPECT_EQ(AVF_ReadOpen(Scratch("list.m3u8").c_str()), nullptr);
    const std::string colon = Scratch("concat:a.mp4");
    // The counterpart of the case above: a real movie with a colon in its file name must still
    // open, so refusing every name with a protocol-like part would be wrong.
    WriteFileBytes(colon, ReadFileBytes(F("av.mp4")));
    tagAVFReadObj* literal = AVF_ReadOpen(colon.c_str());
    EXPECT_NE(literal, nullptr);
    AVF_ReadClose(literal);
    // A truncated movie: the header cut off halfway.
    auto bytes = ReadFileBytes(F("av.mp4"));
    // Keeps the first fiftieth of the file's bytes. Both outcomes are accepted below: the open may
    // fail, or the handle must decode to an end within the wait limit.
    bytes.resize(bytes.size() / 50);
    WriteFileBytes(Scratch("cut.mp4"), bytes);
    tagAVFReadObj* h = AVF_ReadOpen(Scratch("cut.mp4").c_str());
    if (h) {
        // Whatever opened must decode to an end without a crash.
        AVF_StartDecode(h, -1, -1, -1, 4096, 0);
        DecodeAll(h, 320 * 240 * 4, 4096);
        AVF_ReadClose(h);
    }
}

// Colour at the centre of each quadrant: top-left, top-right, bottom-left,
// bottom-right.
struct RotationCase {
    // width and height are those expected after turning. The quadrants can be worked out by hand:
    // the stored picture is red, green over blue, white; turned clockwise, its left column read
    // from the bottom becomes the top row, giving blue, red over white, green.
    const char* file;
    int32_t rotationMode;
    uint32_t width, height;
    Bgra quadrants[4];
};

// The forced modes replace the file's own rotation and do not add to it: mode 3 on rot.mp4 expects
// the stored picture turned by 180 degrees, white, blue over green, red, with the file's 90
// degrees left out.
TEST_F(AvfReaderTest, PicturesComeUprightAsAsked)
{
    const RotationCase cases[] = {
        {"rot.mp4", 0, kQH, kQW, {kBlue, kRed, kWhite, kGreen}},  // the file's 90 degrees clockwise
        {"rot.mp4", 1, kQW, kQH, {kRed, kGreen, kBlue, kWhite}},  // -rn: as stored
        {"rot.mp4", 3, kQW, kQH, {kWhite, kBlue, kGreen, kRed}},  // forced 180
        {"rot.mp4", 4, kQH, kQW, {kGreen, kWhite, kRed, kBlue}},  // forced 270
        // A BT.709 file: the same colours, and the 4:2:0 layout in BT.601 YUV
        // like every other source's.
        {"flat709.mp4", 0, kQW, kQH, {kRed, kGreen, kBlue, kWhite}},
    };
    for (const auto& c : cases) {
        // Layout 0 is four bytes a pixel in BGRA order; layout 3 is a full luma plane followed by
        // a half-size plane of interleaved Cb and Cr.
        for (int32_t mode : {0, 3}) {
            SCOPED_TRACE(std::string(c.file) + ", rotation mode " + std::to_string(c.rotationMode) + ", layout " +
                         std::to_string(mode));
            // Must be set before the open, since the sizes asked for right after it are already
            // those of the turned picture.
            g_RotationMode = c.rotationMode;
            tagAVFReadObj* h = AVF_ReadOpen(F(c.file).c_str());
            ASSERT_NE(h, nullptr);
            uint32_t w = 0, hh = 0;
            AVF_GetVideoParam(h, nullptr, &w, &hh, nullptr);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(hh, c.height);
            ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 4096, mode), 1);
            const int64_t bytes = AvfFrameBytes(mode, static_cast<int32_t>(w), static_cast<int32_t>(hh));
            const Drained d = DecodeAll(h, bytes, 4096);
            AVF_ReadClose(h);
            ASSERT_EQ(d.frameTimes.size(), 15u);
            ASSERT_FALSE(d.frames.empty());
            const auto& f = d.frames[0];
            // One and three quarters of each side are the middles of the quadrants, far enough
            // from the borders that blur from chroma scaling or compression does not reach them.
            const int xs[2] = {static_cast<int>(w) / 4, static_cast<int>(w) * 3 / 4};
            const int ys[2] = {static_cast<int>(hh) / 4, static_cast<int>(hh) * 3 / 4};
            for (int q = 0; q < 4; ++q) {
                const int x = xs[q % 2];
                const int y = ys[q / 2];
                const Bgra want = c.quadrants[q];
                if (mode == 0) {
                    const uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
                    EXPECT_NEAR(p[0], want.b, 12) << "quadrant " << q;
                    EXPECT_NEAR(p[1], want.g, 12) << "quadrant " << q;
                    EXPECT_NEAR(p[2], want.r, 12) << "quadrant " << q;
                } else {
                    // Video-range luma and the (Cb, Cr) pair of the colour.
                    const double Y = 16 + (65.481 * want.r + 128.553 * want.g + 24.966 * want.b) / 255;
                    // The factors are scaled for colours of 0 to 255. Pure red gives luma 16 +
                    // 65.5 = 81.5, Cb 128 - 37.8 = 90.2 and Cr 128 + 112 = 240; for white the
                    // chroma terms cancel to 128 and luma is 16 + 219 = 235. The BT.709 file is
                    // held to the same numbers, so its matrix has to be converted on the way.
                    const double Cb = 128 + (-37.797 * want.r - 74.203 * want.g + 112.0 * want.b) / 255;
                    const double Cr = 128 + (112.0 * want.r - 93.786 * want.g - 18.214 * want.b) / 255;
                    EXPECT_NEAR(f[static_cast<size_t>(y) * w + x], Y, 4) << "quadrant " << q;
                    // The chroma plane starts after w * hh luma bytes and has w / 2 pairs in a
                    // row. For x 48, y 12 in a 64 x 48 picture that is 3072 + (6 * 32 + 24) * 2 =
                    // 3504, with Cb there and Cr in the next byte.
                    const size_t uv = static_cast<size_t>(w) * hh + (static_cast<size_t>(y / 2) * (w / 2) + x / 2) * 2;
                    EXPECT_NEAR(f[uv], Cb, 6) << "quadrant " << q;
                    EXPECT_NEAR(f[uv + 1], Cr, 6) << "quadrant " << q;
                }
            }
        }
    }
}

TEST_F(AvfReaderTest, OddSizesDecodeInBothLayouts)
{
    // 33 x 17: the 4:2:0 layout keeps 16 x 8 chroma pairs; a full-range
    // (JPEG) white comes out as video-range white.
    for (int32_t mode : {0, 3}) {
        SCOPED_TRACE(mode);
        tagAVFReadObj* h = AVF_ReadOpen(F("odd.mov").c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 4096, mode), 1);
        const int64_t bytes = AvfFrameBytes(mode, 33, 17);
        // 2244 bytes in layout 0 and 561 + 256 = 817 in layout 3: luma keeps the odd column and
        // row, and chroma rounds both halves down.
        EXPECT_EQ(bytes, mode == 0 ? 33 * 17 * 4 : 33 * 17 + 16 * 8 * 2);
        const Drained d = DecodeAll(h, bytes, 4096);
        AVF_ReadClose(h);
        ASSERT_EQ(d.frameTimes.size(), 5u);
        const auto& f = d.frames[0];
        if (mode == 0) {
            // Row 16, column 32 is the odd row and column that a conversion working in pairs of
            // pixels could leave unwritten.
            EXPECT_NEAR(f[(16 * 33 + 32) * 4], 255, 3);  // last pixel
        } else {
            // Byte 560 is the last luma sample and the two bytes at the end of the buffer are the
            // last chroma pair, so these checks also show that the planes end where AvfFrameBytes
            // says.
            EXPECT_NEAR(f[33 * 17 - 1], 235, 3);
            EXPECT_NEAR(f[static_cast<size_t>(bytes) - 2], 128, 3);
            EXPECT_NEAR(f[static_cast<size_t>(bytes) - 1], 128, 3);
        }
    }
}

TEST_F(AvfReaderTest, TimesStartAtZeroAndCoverTheMovie)
{
    tagAVFReadObj* h = AVF_ReadOpen(F("av.mp4").c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 4096, 0), 1);
    const Drained d = DecodeAll(h, 320 * 240 * 4, 4096);
    double vSec = 0, aSec = 0;
    // Asked before the close and after the last block, so aSec is the end time of all the sound
    // delivered.
    AVF_GetDecodeStat(h, nullptr, nullptr, &vSec, &aSec);
    AVF_ReadClose(h);
    ASSERT_EQ(d.frameTimes.size(), 50u);
    for (size_t i = 0; i < d.frameTimes.size(); ++i) EXPECT_NEAR(d.frameTimes[i], i * 0.04, 1e-6);
    // Two seconds of 48 kHz stereo, the last block padded.
    const int64_t expected = 2 * 48000 * 4;
    // 384000 bytes are 93.75 blocks of 4096, so 94 blocks are expected, 385024 bytes. The padding
    // counts in aSec too, which comes to about 2.005 s and not 2.
    EXPECT_GE(static_cast<int64_t>(d.pcm.size()), expected);
    EXPECT_LT(static_cast<int64_t>(d.pcm.size()), expected + 4096);  // one padded block
    EXPECT_NEAR(aSec, d.pcm.size() / (48000.0 * 4), 1e-9);
    // A 440 Hz sine: sound from the first block on (no priming silence).
    int peak = 0;
    // The first block holds 1024 stereo sample frames, as long as one AAC frame. If the encoder's
    // priming were left in, this stretch would be near silence and the peak would stay low.
    for (size_t i = 0; i < 4096; i += 2) {
        int16_t s;
        std::memcpy(&s, &d.pcm[i], 2);
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    EXPECT_GT(peak, 1000);
}

// The PCM of the QuickTime fixture comes back exact in every sample size.
TEST_F(AvfReaderTest, PcmAtTheAskedSampleSize)
{
    struct Case {
        int32_t bits;
        int32_t channels;
    };
    // The last case asks for 4 bits, a size the reader does not offer, and expects 16 bits in its
    // place. The stereo case expects the mono sample unchanged on both sides.
    for (const Case c : {Case{16, 1}, Case{8, 1}, Case{24, 1}, Case{32, 1}, Case{16, 2}, Case{4, 1}}) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " channels " + std::to_string(c.channels));
        tagAVFReadObj* h = AVF_ReadOpen(F("mj.mov").c_str());
        ASSERT_NE(h, nullptr);
        // The rate of -1 keeps the track's own, without which a resampler would spoil the exact
        // comparison. With 255 as the layout no pictures are delivered, although mj.mov has some.
        ASSERT_EQ(AVF_StartDecode(h, -1, c.channels, c.bits, 1000, 255), 1);
        const Drained d = DecodeAll(h, 0, 1000);
        AVF_ReadClose(h);
        EXPECT_TRUE(d.frameTimes.empty());
        const int bytes = (c.bits == 4 ? 16 : c.bits) / 8;
        const size_t frameBytes = static_cast<size_t>(bytes) * c.channels;
        ASSERT_GE(d.pcm.size(), kPcmSamples * frameBytes);
        // Blocks of 1000 bytes do not divide evenly into 24-bit samples, so samples run across
        // block borders there: 66150 bytes of sound arrive as 67 blocks, 67000 bytes.
        ASSERT_LT(d.pcm.size(), kPcmSamples * frameBytes + 1000);
        int bad = 0;
        // Stops after a few mismatches; the test has failed by then and the rest would add
        // nothing.
        for (int i = 0; i < kPcmSamples && bad < 5; ++i) {
            const int32_t s = PcmSample(i);
            for (int ch = 0; ch < c.channels; ++ch) {
                const uint8_t* p = &d.pcm[i * frameBytes + ch * bytes];
                int32_t got = 0;
                int32_t want = 0;
                switch (bytes) {
                case 1:
                    got = p[0];
                    // 8-bit PCM is unsigned with silence at 128. The shift rounds down: -24849
                    // becomes -98, and so 30.
                    want = (s >> 8) + 128;
                    break;
                case 2:
                    got = static_cast<int16_t>(p[0] | p[1] << 8);
                    want = s;
                    break;
                case 3:
                    got = p[0] | p[1] << 8 | p[2] << 16;
                    // got is put together without a sign, so want is cut to the same 24 bits: a
                    // sample of -1 is expected as 0xFFFF00.
                    want = (s << 8) & 0xffffff;
                    break;
                default:
                    std::memcpy(&got, p, 4);
                    // A product and not a shift, since shifting a negative number left is not
                    // defined in older C++. The lowest sample, -32768, gives exactly the smallest
                    // int32_t, so it does not overflow.
                    want = s * 65536;
                    break;
                }
                if (got != want) ++bad;
            }
        }
        EXPECT_EQ(bad, 0);
        // The tail beyond the sound is silence.
        for (size_t i = kPcmSamples * frameBytes; i < d.pcm.size(); ++i) ASSERT_EQ(d.pcm[i], bytes == 1 ? 128 : 0);
    }
}

TEST_F(AvfReaderTest, SeekStartsAtTheAskedTime)
{
    tagAVFReadObj* h = AVF_ReadOpen(F("mj.mov").c_str());
    ASSERT_NE(h, nullptr);
    // The seek comes before the decoding starts, and both streams must then begin at that time.
    EXPECT_EQ(AVF_ReadSeek(h, 0.4), 1);
    ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 882, 0), 1);
    const Drained d = DecodeAll(h, kQW * kQH * 4, 882);
    AVF_ReadClose(h);
    ASSERT_FALSE(d.frameTimes.empty());
    EXPECT_NEAR(d.frameTimes[0], 0.4, 1e-6);
    EXPECT_EQ(d.frameTimes.size(), 9u);  // frames 6 to 14 of 15 at 15 fps
    // Sample 8820. The 13230 samples left are 26460 bytes, exactly 30 blocks of 882, and each is
    // compared with the generator shifted by this offset, so a start one sample early or late
    // fails.
    const int first = static_cast<int>(0.4 * kPcmRate);
    ASSERT_GE(d.pcm.size(), static_cast<size_t>(kPcmSamples - first) * 2);
    for (int i = 0; i < kPcmSamples - first; ++i) {
        int16_t s;
        std::memcpy(&s, &d.pcm[static_cast<size_t>(i) * 2], 2);
        ASSERT_EQ(s, PcmSample(first + i)) << "sample " << i;
    }

    // Compressed tracks: the first picture at the time, sound of the rest.
    h = AVF_ReadOpen(F("av.mp4").c_str());
    ASSERT_NE(h, nullptr);
    AVF_ReadSeek(h, 1.0);
    double vSec = 0, aSec = 0;
    // The values are not checked; the call just has to work on a handle that was sought but not
    // yet started.
    AVF_GetDecodeStat(h, nullptr, nullptr, &vSec, &aSec);  // before decoding: the handle's times
    AVF_StartDecode(h, -1, -1, -1, 4096, 3);
    const Drained d2 = DecodeAll(h, AvfFrameBytes(3, 320, 240), 4096);
    AVF_ReadClose(h);
    ASSERT_EQ(d2.frameTimes.size(), 25u);
    EXPECT_NEAR(d2.frameTimes[0], 1.0, 1e-6);
    // The second second of sound exactly, the padding after the end cut.
    EXPECT_GE(d2.pcm.size(), 48000u * 4);
    EXPECT_LT(d2.pcm.size(), 48000u * 4 + 4096);
}

// Sound read from a seek is the sound read through to that time, from its
// first sample on: a decoder started cold at the seek made AAC fade in from
// silence over its first frame (a gap where a dissolve or a split part
// starts) and MP3 miss its earlier frames' bytes. Within 8 of 32767: the
// AAC decoder's noise filling draws from a state of its own.
TEST_F(AvfReaderTest, SoughtSoundEqualsTheSoundReadThrough)
{
    for (const char* name : {"av.mp4", "s.m4a", "s.mp3", "mj.mov"}) {
        SCOPED_TRACE(name);
        uint32_t rate = 0, ch = 0;
        // Decodes the whole track on a fresh handle, from the start when seek is 0. It also sets
        // rate and ch, which are used after both calls. A failed open gives an empty vector, and
        // the size check below then ends the test.
        auto decode = [&](double seek) {
            tagAVFReadObj* h = AVF_ReadOpen(F(name).c_str());
            EXPECT_NE(h, nullptr);
            if (!h) return std::vector<int16_t>{};
            AVF_GetAudioParam(h, &rate, &ch, nullptr);
            // Blocks of one sample frame leave nothing to pad, so the lengths of the two decodes
            // can be compared exactly.
            const int32_t frameBytes = static_cast<int32_t>(ch) * 2;
            if (seek > 0) AVF_ReadSeek(h, seek);
            EXPECT_EQ(AVF_StartDecode(h, -1, -1, 16, frameBytes, 255), 1);
            const Drained d = DecodeAll(h, 0, frameBytes);
            AVF_ReadClose(h);
            std::vector<int16_t> pcm(d.pcm.size() / 2);
            std::memcpy(pcm.data(), d.pcm.data(), pcm.size() * 2);
            return pcm;
        };
        const std::vector<int16_t> whole = decode(0);
        const double at = 0.37;  // inside a compressed frame at each rate
        const std::vector<int16_t> part = decode(at);
        // The index counts single values, hence the factor ch: at 48 kHz stereo 0.37 s is sample
        // frame 17760 and index 35520. In AAC frames of 1024 that is 17.3, so the seek lands
        // inside a frame.
        const size_t first = static_cast<size_t>(std::lround(at * rate)) * ch;
        // Must come before the subtraction, which would wrap to a huge size_t if the first decode
        // were too short.
        ASSERT_GT(whole.size(), first);
        ASSERT_EQ(part.size(), whole.size() - first);
        int worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < part.size(); ++i) {
            const int diff = std::abs(part[i] - whole[first + i]);
            if (diff > worst) worst = diff, where = i / ch;
        }
        EXPECT_LE(worst, 8) << "at sample " << where << " after the seek";
    }
}

TEST_F(AvfReaderTest, SoundAtTheAskedRateAndChannels)
{
    struct Case {
        int32_t rate, channels, bits;
    };
    for (const Case c : {Case{44100, 1, 16}, Case{22050, 2, 8}, Case{96000, 2, 32}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        tagAVFReadObj* h = AVF_ReadOpen(F("av.mp4").c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(AVF_StartDecode(h, c.rate, c.channels, c.bits, 1024, 255), 1);
        const Drained d = DecodeAll(h, 0, 1024);
        double aSec = 0;
        AVF_GetDecodeStat(h, nullptr, nullptr, nullptr, &aSec);
        AVF_ReadClose(h);
        // The output format counts here, not the file's: 44.1 kHz mono in 16 bits is 88200 bytes a
        // second, so 176400 bytes are expected, give or take one block and 2 ms of sound.
        const double bytesPerSec = c.rate * c.channels * c.bits / 8.0;
        // Two seconds, give or take the resampler's edges and one block.
        EXPECT_NEAR(static_cast<double>(d.pcm.size()), 2 * bytesPerSec, 1024 + bytesPerSec * 0.002);
        EXPECT_NEAR(aSec, d.pcm.size() / bytesPerSec, 1e-9);
    }
}

// Every sample of the track, no more (encoder priming and padding cut), no
// less (nothing clipped by an estimated duration).
TEST_F(AvfReaderTest, SoundLengthMatchesTheTool)
{
    for (const char* name : {"av.mp4", "s.m4a", "s.mp3", "s.flac", "mj.mov", "six.m4a", "s.caf"}) {
        SCOPED_TRACE(name);
        tagAVFReadObj* h = AVF_ReadOpen(F(name).c_str());
        ASSERT_NE(h, nullptr);
        uint32_t ch = 0;
        AVF_GetAudioParam(h, nullptr, &ch, nullptr);
        // ch is the delivered count, at most two, so six.m4a is measured in stereo frames of 4
        // bytes. A one-frame block again rules out padding, which would hide an end that comes too
        // early.
        const int32_t frameBytes = static_cast<int32_t>(ch) * 2;
        ASSERT_EQ(AVF_StartDecode(h, -1, -1, 16, frameBytes, 255), 1);
        const Drained d = DecodeAll(h, 0, frameBytes);
        AVF_ReadClose(h);
        // The tool keeps the encoder's padding after an MPEG-4 track's
        // edited end; its stream duration gives where the sound ends.
        const Probe p = ProbeFile(F(name));
        const auto& a = *p.First("audio");
        const auto edited = static_cast<int64_t>(std::llround(std::atof(a.at("duration").c_str()) *
                                                              std::atoi(a.at("sample_rate").c_str())));
        // The smaller count is the right one: the tool's decode may run on past an edited end, and
        // the duration may be an estimate that goes beyond the samples really there.
        EXPECT_EQ(static_cast<int64_t>(d.pcm.size() / frameBytes), std::min(DecodedSamples(F(name)), edited));
    }
}

TEST_F(AvfReaderTest, SurroundIsMixedDownToStereo)
{
    tagAVFReadObj* h = AVF_ReadOpen(F("six.wav").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AVF_GetVideoParam(h, nullptr, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 4000, 0), 1);
    uint8_t vEnd = 0;
    // Asked once and without polling, so the flag has to be set by the time AVF_StartDecode
    // returns.
    AVF_GetDecodeStat(h, &vEnd, nullptr, nullptr, nullptr);
    EXPECT_EQ(vEnd, 1);  // no picture track: ended at once
    const Drained d = DecodeAll(h, 0, 4000);
    AVF_ReadClose(h);
    ASSERT_GE(d.pcm.size(), 24000u * 4);
    int left = 0, right = 0;
    for (size_t i = 0; i + 4 <= d.pcm.size(); i += 4) {
        int16_t l, r;
        std::memcpy(&l, &d.pcm[i], 2);
        std::memcpy(&r, &d.pcm[i + 2], 2);
        left = std::max(left, std::abs(static_cast<int>(l)));
        right = std::max(right, std::abs(static_cast<int>(r)));
    }
    // Bounds for a front left tone with a peak of 16000: it may be turned down in the mix but not
    // below a quarter, and not raised. The right side may hold no more than rounding noise, as
    // nothing else in the file sounds.
    EXPECT_GT(left, 16000 / 4);
    EXPECT_LE(left, 16001);
    EXPECT_LE(right, 2);
}

// Pictures on demand against the decode thread's conversion, for both
// layouts, a turned picture and odd sizes: the same bytes and times for
// the pictures asked for, the peeked times those of the next two pictures,
// and pictures taken without a frame skipped.
TEST_F(AvfReaderTest, PicturesOnDemandEqualTheThreadsConversion)
{
    struct Case {
        const char* file;
        int32_t rotationMode;
        int32_t mode;
    };
    const Case cases[] = {{"av.mp4", 0, 0},  {"av.mp4", 0, 3},  {"rot.mp4", 0, 0},
                          {"rot.mp4", 0, 3}, {"odd.mov", 0, 0}, {"odd.mov", 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", layout " + std::to_string(c.mode));
        g_RotationMode = c.rotationMode;
        tagAVFReadObj* h = AVF_ReadOpen(F(c.file).c_str());
        ASSERT_NE(h, nullptr);
        uint32_t w = 0, hh = 0;
        AVF_GetVideoParam(h, nullptr, &w, &hh, nullptr);
        const int64_t bytes = AvfFrameBytes(c.mode, static_cast<int32_t>(w), static_cast<int32_t>(hh));
        double next = 0, after = 0;
        // Peeking is refused with -1 as long as the handle has not been set to on-demand pictures.
        EXPECT_EQ(AVF_PeekVideo(h, &next, &after), -1);  // not on demand
        ASSERT_EQ(AVF_StartDecode(h, 0, -1, -1, 4096, c.mode), 1);
        // The limit of 1000 is above the picture count of these files, 50 at most, so all pictures
        // are kept and frames lines up with frameTimes.
        const Drained eager = DecodeAll(h, bytes, 4096, 1000);
        AVF_ReadClose(h);
        ASSERT_GE(eager.frameTimes.size(), 5u);

        h = AVF_ReadOpen(F(c.file).c_str());
        ASSERT_NE(h, nullptr);
        // Set before the start. The loop below then takes pictures alone and ends on the picture
        // flag, without asking for sound.
        AVF_SetPictureOnDemand(h, 1);
        ASSERT_EQ(AVF_StartDecode(h, 0, -1, -1, 4096, c.mode), 1);
        std::vector<double> times;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint8_t> frame(static_cast<size_t>(bytes));
        zemtest::PollUntilDone(
            [&] {
                uint8_t end = 0;
                AVF_GetDecodeStat(h, &end, nullptr, nullptr, nullptr);
                if (end) return zemtest::Poll::Done;
                // The three answers as used here: 0 means the times are not known yet, so try
                // again; 1 gives the next two pictures' times; -1 means that no second picture
                // follows. Peeking takes nothing, so i is still the index of the picture to come.
                const int32_t peek = AVF_PeekVideo(h, &next, &after);
                if (peek == 0) return zemtest::Poll::Idle;
                const size_t i = times.size();
                if (peek == 1 && i + 1 < eager.frameTimes.size()) {
                    EXPECT_EQ(next, eager.frameTimes[i]);
                    EXPECT_EQ(after, eager.frameTimes[i + 1]);
                }
                // Every third picture is skipped unconverted.
                const bool want = i % 3 != 1;
                // The buffer is reused, so without this fill bytes that the conversion left out
                // could still hold the last picture's and pass as right.
                std::fill(frame.begin(), frame.end(), uint8_t{0x5A});
                if (!AVF_GetVideo(h, want ? frame.data() : nullptr)) return zemtest::Poll::Idle;
                if (peek == -1) {
                    EXPECT_EQ(i + 1, eager.frameTimes.size()) << "only the last has no follower";
                }
                double sec = 0;
                AVF_GetDecodeStat(h, nullptr, nullptr, &sec, nullptr);
                times.push_back(sec);
                // An empty vector keeps the skipped picture's place, so both lists share their
                // indexes; the comparison below passes over it.
                frames.push_back(want ? frame : std::vector<uint8_t>{});
                return zemtest::Poll::Progress;
            },
            kWaitLimit, "the reader delivers every picture on demand");
        AVF_ReadClose(h);
        EXPECT_EQ(times, eager.frameTimes);
        ASSERT_EQ(frames.size(), eager.frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            if (!frames[i].empty()) {
                EXPECT_TRUE(frames[i] == eager.frames[i]) << "picture " << i;
            }
        }
    }
}

// The first picture of a file as libavcodec decodes it on one thread.
struct Decoded {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    std::vector<uint8_t> planes[3];
    int strides[3] = {};
};

// The reference for the conversion test, made with the FFmpeg libraries directly and without the
// reader. Failures give an empty result and no error of their own. Everything from the first
// allocation on is released at the single exit below, whose free functions accept null.
Decoded DecodeFirstPicture(const std::string& path)
{
    Decoded d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    // The comma expression sets thread_count before avcodec_open2 reads it; after the open it
    // would have no effect.
    if (dec && avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) >= 0 &&
        (dec->thread_count = 1, avcodec_open2(dec, codec, nullptr) >= 0)) {
        bool got = false;
        while (!got && av_read_frame(fmt, pkt) >= 0) {
            // The decoder keeps its own reference to the data, so the packet can be released right
            // after. A negative receive here usually means that more input is needed, and the loop
            // reads on.
            if (pkt->stream_index == index) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            got = avcodec_receive_frame(dec, fr) >= 0;
        }
        if (!got) {
            // The null packet tells the decoder that the input has ended, so it hands out a
            // picture it was still holding back. In a file of two pictures the first may come only
            // now.
            avcodec_send_packet(dec, nullptr);
            got = avcodec_receive_frame(dec, fr) >= 0;
        }
        if (got) {
            d.width = fr->width;
            d.height = fr->height;
            d.format = static_cast<AVPixelFormat>(fr->format);
            d.range = fr->color_range;
            d.space = fr->colorspace;
            for (int i = 0; i < 3; ++i) {
                // Chroma has half the rows, rounded up: 540 for 1080. This holds for the 4:2:0
                // formats that the callers then insist on.
                const int rows = i == 0 ? fr->height : (fr->height + 1) / 2;
                d.strides[i] = fr->linesize[i];
                d.planes[i].assign(fr->data[i], fr->data[i] + static_cast<size_t>(rows) * fr->linesize[i]);
            }
        }
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return d;
}

// A large picture is converted by several threads, each on rows of its own:
// every byte is the one a whole-picture conversion on one thread gives (the
// RGB32 layout with the source's range and matrix; the 4:2:0 layout of a
// video-range picture is its planes as decoded).
TEST_F(AvfReaderTest, LargePicturesConvertAsOneThreadDoes)
{
    {
        SCOPED_TRACE("full-range BT.709, RGB32");
        const Decoded d = DecodeFirstPicture(F("big709.mp4"));
        ASSERT_EQ(d.width, 1920);
        ASSERT_EQ(d.format, AV_PIX_FMT_YUVJ420P);
        ASSERT_EQ(d.space, AVCOL_SPC_BT709);
        // The format is given without the full-range J variant, and the range is passed separately
        // in the next call. The sizes are equal, so no picture scaling takes place beyond bringing
        // the chroma up to full size.
        SwsContext* s = sws_getContext(d.width, d.height, AV_PIX_FMT_YUV420P, d.width, d.height, AV_PIX_FMT_BGRA,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        // The 1 after the first table marks the source as full range. The last three values leave
        // the picture as it is: brightness 0, and contrast and saturation 1.0 written as 16.16
        // fixed point.
        sws_setColorspaceDetails(s, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                                 1 << 16, 1 << 16);
        std::vector<uint8_t> want(static_cast<size_t>(d.width) * d.height * 4);
        const uint8_t* src[4] = {d.planes[0].data(), d.planes[1].data(), d.planes[2].data(), nullptr};
        const int srcStride[4] = {d.strides[0], d.strides[1], d.strides[2], 0};
        uint8_t* dst[4] = {want.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {d.width * 4, 0, 0, 0};
        ASSERT_GT(sws_scale(s, src, srcStride, 0, d.height, dst, dstStride), 0);
        sws_freeContext(s);

        tagAVFReadObj* h = AVF_ReadOpen(F("big709.mp4").c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 4096, 0), 1);
        const Drained got = DecodeAll(h, AvfFrameBytes(0, d.width, d.height), 4096);
        AVF_ReadClose(h);
        ASSERT_FALSE(got.frames.empty());
        // Equality in every byte, with no tolerance, so a seam where two threads' rows meet cannot
        // hide.
        EXPECT_TRUE(got.frames[0] == want);
    }
    {
        SCOPED_TRACE("video range, 4:2:0");
        const Decoded d = DecodeFirstPicture(F("bigtv.mp4"));
        ASSERT_EQ(d.width, 1920);
        ASSERT_EQ(d.format, AV_PIX_FMT_YUV420P);
        std::vector<uint8_t> want;
        for (int y = 0; y < d.height; ++y) {
            // Rows are copied one at a time by width, since the decoder's stride may be longer
            // than the 1920 bytes of picture.
            const uint8_t* row = &d.planes[0][static_cast<size_t>(y) * d.strides[0]];
            want.insert(want.end(), row, row + d.width);
        }
        // Joins the two chroma planes into pairs, Cb first, which is the order layout 3 uses.
        for (int y = 0; y < d.height / 2; ++y)
            for (int x = 0; x < d.width / 2; ++x) {
                want.push_back(d.planes[1][static_cast<size_t>(y) * d.strides[1] + x]);
                want.push_back(d.planes[2][static_cast<size_t>(y) * d.strides[2] + x]);
            }
        tagAVFReadObj* h = AVF_ReadOpen(F("bigtv.mp4").c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(AVF_StartDecode(h, -1, -1, -1, 4096, 3), 1);
        const Drained got = DecodeAll(h, AvfFrameBytes(3, d.width, d.height), 4096);
        AVF_ReadClose(h);
        ASSERT_FALSE(got.frames.empty());
        // Guards the comparison below, which reads as many bytes as want has: 1920 * 1080 * 3 / 2
        // = 3110400.
        ASSERT_GE(got.frames[0].size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.frames[0].begin()));
    }
}

// The six rounds combine three ways to end with converted and on-demand pictures: rounds 0 and 3
// stop and close, 1 and 4 close while decoding, 2 and 5 close without a start. Odd rounds use
// av.mp4, even ones mj.mov.
TEST_F(AvfReaderTest, StopAndCloseMidStreamLeakNothing)
{
    // Stop with frames queued and sound in the ring, close without a stop,
    // and close an unstarted handle: AddressSanitizer checks the rest.
    for (int i = 0; i < 6; ++i) {
        tagAVFReadObj* h = AVF_ReadOpen(F(i % 2 ? "av.mp4" : "mj.mov").c_str());
        ASSERT_NE(h, nullptr);
        // Sized for the larger movie in the four-byte layout, so it is large enough for both files
        // and layouts.
        std::vector<uint8_t> frame(320 * 240 * 4);
        // Queued pictures on demand hold the decoder's buffers.
        AVF_SetPictureOnDemand(h, i >= 3 ? 1 : 0);
        if (i % 3 != 2) {
            AVF_StartDecode(h, 44100, 2, 16, 4096, i % 2 ? 3 : 0);
            // Decoding is under way once a first picture has come.
            EXPECT_TRUE(WaitUntil([&] { return AVF_GetVideo(h, frame.data()) != 0; }, kWaitLimit,
                                  "the first picture arrives"));
        } else {
            // Asks an unstarted handle for a picture. The answer is not checked; the call must
            // simply do no harm.
            AVF_GetVideo(h, frame.data());
        }
        if (i % 3 == 0) AVF_StopDecode(h);
        AVF_ReadClose(h);
    }
    // Both calls must accept null, so that callers can clean up after a failed open without a test
    // of their own.
    AVF_ReadClose(nullptr);
    AVF_StopDecode(nullptr);
}

}  // namespace
