// The MPEG-4 export end to end: an edit list of numbered-picture clips
// (64 x 48, stripes carrying the frame number) made at test time, exported
// on the export's own thread and read back with ffprobe and ffmpeg.

#include "Mp4Export.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AviFile.h"
#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "avf_test_support.h"
#ifndef ZEMCONV_PATH
#define ZEMCONV_PATH "zemconv"
#endif
#include "../../../converter/tests/drivers_support.h"

using namespace zemcut;

namespace {

// A ZEM clip of numbered pictures, w x h, without sound.
bool NumberedZemClip(const std::string& path, int32_t w, int32_t h, double fps, int frames)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, fps, 1, 90, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[static_cast<size_t>(y) * w + x] = x < 64 && ((n >> (x / 8)) & 1) ? 0xFFEBEBEBu : 0xFF101010u;
        avi.WriteZEMVideo(f.data(), n % 10 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

// 128 x 64 in flat 16-pixel squares: the upper two rows a grey ramp (luma
// 16 to 226 in steps of 14), the lower two colours of luma 126 whose Cb
// steps across and whose Cr is 88 in the third row and 168 in the fourth,
// all inside what RGB can hold, so that the way through RGB keeps them.
bool MakeLevels(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i",
                            "nullsrc=s=128x64:r=30,trim=end_frame=15,geq="
                            "lum='if(lt(Y\\,32)\\,16+(floor(Y/16)*8+floor(X/16))*14\\,126)'"
                            ":cb='if(lt(Y\\,16)\\,128\\,88+floor(X/8)*11)'"
                            ":cr='if(lt(Y\\,16)\\,128\\,if(lt(Y\\,24)\\,88\\,168))'",
                            "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", dir + "/levels.mp4"});
}

bool MakeFixtures(const std::string& dir)
{
    return MakeLevels(dir) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", drvtest::NumberedPictures(30, 60), "-f", "lavfi", "-i",
                            "sine=frequency=1000:sample_rate=44100:d=2", "-ac", "2", "-c:a", "aac", "-c:v", "libx264",
                            "-g", "10", "-pix_fmt", "yuv420p", dir + "/s30.mp4"}) &&
           NumberedZemClip(dir + "/z30.zem", 64, 48, 30.0, 60) && NumberedZemClip(dir + "/odd.zem", 66, 49, 30.0, 30);
}

std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("mp4_export_fixtures", MakeFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

// The numbers of the 64 x h pictures of a movie, decoded by ffmpeg, read
// in row h / 2.
std::vector<int> DecodedNumbers(const std::string& movie, size_t h = 48)
{
    const std::string raw = movie + ".gray";
    if (!avftest::Ffmpeg({"-i", movie, "-f", "rawvideo", "-pix_fmt", "gray", raw})) return {};
    const std::vector<uint8_t> bytes = avftest::ReadFileBytes(raw);
    std::vector<int> numbers;
    for (size_t at = 0; at + 64 * h <= bytes.size(); at += 64 * h) {
        int n = 0;
        for (size_t b = 0; b < 8; ++b)
            if (bytes[at + h / 2 * 64 + b * 8 + 4] > 128) n |= 1 << b;
        numbers.push_back(n);
    }
    return numbers;
}

// Per 16-pixel square of a 128 x 64 movie's first picture: the mean luma of
// its middle 4 x 4 pixels, then the mean Cb and Cr of its middle 2 x 2
// chroma samples (the squares' edges meet their neighbours' blocks).
std::vector<int> SquareYuv(const std::string& movie)
{
    constexpr int kW = 128, kH = 64;
    static const std::string tool = avftest::FindTool("ffmpeg");
    std::string raw;
    avftest::RunTool({tool, "-v", "error", "-threads", "1", "-i", movie, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                      "yuv420p", "-"},
                     &raw);
    std::vector<int> levels;
    if (raw.size() < static_cast<size_t>(kW * kH * 3 / 2)) return levels;
    const auto at = [&raw](size_t i) { return static_cast<int>(static_cast<uint8_t>(raw[i])); };
    for (int sy = 0; sy < kH / 16; ++sy)
        for (int sx = 0; sx < kW / 16; ++sx) {
            int y = 0, cb = 0, cr = 0;
            for (int r = 6; r < 10; ++r)
                for (int c = 6; c < 10; ++c) y += at(static_cast<size_t>((sy * 16 + r) * kW + sx * 16 + c));
            for (int r = 3; r < 5; ++r)
                for (int c = 3; c < 5; ++c) {
                    const size_t i = static_cast<size_t>((sy * 8 + r) * (kW / 2) + sx * 8 + c);
                    cb += at(static_cast<size_t>(kW * kH) + i);
                    cr += at(static_cast<size_t>(kW * kH * 5 / 4) + i);
                }
            levels.insert(levels.end(), {(y + 8) / 16, (cb + 2) / 4, (cr + 2) / 4});
        }
    return levels;
}

class Mp4ExportTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        MakeDefaultConfig(EditorState().m_Config, 1024, 768);
        EditorState().m_Config.m_LoadLimit = 0;
        threads = std::make_unique<DialogThreads>(*app);
        exporter = std::make_unique<Mp4Export>(*app);
        exporter->install(threads.get());
        out = ::testing::TempDir() + "mp4_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mp4";
        std::remove(out.c_str());
    }
    void TearDown() override
    {
        exporter.reset();
        threads.reset();
        ControllerTest<>::TearDown();
    }
    void Add(const std::string& name)
    {
        const std::string path = Fixture(name);
        ASSERT_FALSE(path.empty());
        tagaddPlayListParam p{};
        ASSERT_TRUE(ProbeEditFile(path.c_str(), 1, &p));
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    // Through the output thread's entry, as the save panel starts it.
    static void Crop(bool on, int32_t x, int32_t y, int32_t cx, int32_t cy)
    {
        EditorState().m_Config.m_TrimmingUse = on ? 1 : 0;
        EditorState().m_Config.m_TrimmingX = x;
        EditorState().m_Config.m_TrimmingY = y;
        EditorState().m_Config.m_TrimmingCX = cx;
        EditorState().m_Config.m_TrimmingCY = cy;
    }

    void Export(int32_t type, const std::string& path)
    {
        EditorState().m_OutputType = type;
        ASSERT_TRUE(threads->startOutput(DlgThreadId::OutEncode, path.c_str()));
        exporter->join();
        host.RunPosted();
    }

    std::unique_ptr<DialogThreads> threads;
    std::unique_ptr<Mp4Export> exporter;
    std::string out;
};

TEST_F(Mp4ExportTest, TwoItemsBecomeOneMovieInOrder)
{
    Add("s30.mp4");
    Add("z30.zem");
    Export(1, out);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(app->m_InOperation.load(), 0u);

    const avftest::Probe probe = avftest::ProbeFile(out);
    const auto* v = probe.First("video");
    const auto* a = probe.First("audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(v->at("codec_name"), "h264");
    EXPECT_EQ(v->at("pix_fmt"), "yuv420p");
    EXPECT_EQ(v->at("width"), "64");
    EXPECT_EQ(v->at("height"), "48");
    EXPECT_EQ(a->at("codec_name"), "aac");
    EXPECT_EQ(a->at("sample_rate"), "48000");
    EXPECT_EQ(a->at("channels"), "2");
    EXPECT_NEAR(std::atof(probe.format.at("duration").c_str()), 4.0, 0.1);

    // The first clip's pictures; its last one held while its sound (a
    // little longer after the sound encoder's padding) ends; then the
    // second clip's pictures from its start.
    const std::vector<int> numbers = DecodedNumbers(out);
    ASSERT_GE(numbers.size(), 120u);
    ASSERT_LE(numbers.size(), 124u);
    size_t second = 60;
    while (second < numbers.size() && numbers[second] != 0) ++second;
    ASSERT_LE(second, 63u);
    for (size_t i = 60; i < second; ++i) EXPECT_EQ(numbers[i], 59) << i;
    ASSERT_EQ(numbers.size() - second, 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(numbers[static_cast<size_t>(i)], i) << i;
        EXPECT_EQ(numbers[second + static_cast<size_t>(i)], i) << second + i;
    }
}

TEST_F(Mp4ExportTest, PictureOnlyAndOddSizes)
{
    Add("odd.zem");
    Add("s30.mp4");
    Export(1 + 128, out);
    EXPECT_TRUE(host.Messages().empty());
    const avftest::Probe probe = avftest::ProbeFile(out);
    EXPECT_EQ(probe.Count("audio"), 0);
    const auto* v = probe.First("video");
    ASSERT_NE(v, nullptr);
    // 66 x 49 is written with even sides.
    EXPECT_EQ(v->at("width"), "66");
    EXPECT_EQ(v->at("height"), "48");
    EXPECT_NEAR(std::atof(probe.format.at("duration").c_str()), 3.0, 0.1);
}

TEST_F(Mp4ExportTest, FixedSizeAndRateFromTheSettings)
{
    Add("z30.zem");
    EditorState().m_Config.m_Mp4SizeUse = 1;
    EditorState().m_Config.m_Mp4Width = 129;
    EditorState().m_Config.m_Mp4Height = 97;
    EditorState().m_Config.m_Mp4FpsUse = 1;
    EditorState().m_Config.m_Mp4Fps = 15.0;
    Export(1, out);
    const avftest::Probe probe = avftest::ProbeFile(out);
    const auto* v = probe.First("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("width"), "128");
    EXPECT_EQ(v->at("height"), "96");
    EXPECT_NEAR(avftest::ParseRate(v->at("avg_frame_rate")), 15.0, 0.1);
    // No item with sound and no mixing: no sound track.
    EXPECT_EQ(probe.Count("audio"), 0);
}

TEST_F(Mp4ExportTest, CroppedPicturesComeThroughTheFullColourPath)
{
    Add("z30.zem");
    Crop(true, 0, 12, 64, 24);
    Export(1, out);
    EXPECT_TRUE(host.Messages().empty());
    const avftest::Probe probe = avftest::ProbeFile(out);
    const auto* v = probe.First("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("width"), "64");
    EXPECT_EQ(v->at("height"), "24");
    const std::vector<int> numbers = DecodedNumbers(out, 24);
    ASSERT_NEAR(static_cast<double>(numbers.size()), 60.0, 1.0);
    for (int i = 0; i < 59; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i) << i;
}

TEST_F(Mp4ExportTest, SpeedChangeShortensPictureAndSound)
{
    Add("s30.mp4");
    for (const bool keepPitch : {false, true}) {
        app->m_EncodeSpeedChange = true;
        app->m_EncodeSpeedPitch = keepPitch;
        app->m_EncodeSpeed = 2.0;
        Export(1, out);
        EXPECT_TRUE(host.Messages().empty());
        const avftest::Probe probe = avftest::ProbeFile(out);
        ASSERT_EQ(probe.Count("audio"), 1) << keepPitch;
        EXPECT_NEAR(std::atof(probe.format.at("duration").c_str()), 1.0, 0.1) << keepPitch;
        const std::vector<int> numbers = DecodedNumbers(out);
        ASSERT_GE(numbers.size(), 29u) << keepPitch;
        // Every other picture of the clip.
        for (int i = 0; i < 29; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], 2 * i) << keepPitch << " " << i;
    }
}

TEST_F(Mp4ExportTest, OutputInAMissingFolderIsReportedAndWritesNothing)
{
    Add("z30.zem");
    const std::string bad = ::testing::TempDir() + "no-such-folder/out.mp4";
    Export(1, bad);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, kMp4StartFailed);
    EXPECT_EQ(app->m_InOperation.load(), 0u);
    EXPECT_EQ(app->m_EncodeParam[0].running.load(), 0);
    FILE* fp = std::fopen(bad.c_str(), "rb");
    EXPECT_EQ(fp, nullptr);
    if (fp) std::fclose(fp);

    // The failure leaves nothing behind that stops the next export.
    Export(1, out);
    EXPECT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(avftest::ProbeFile(out).Count("video"), 1);
}

TEST_F(Mp4ExportTest, FullDiskIsReportedOnceAndEndsTheExport)
{
    // A file-size limit below the output stands for a full disk; it is set
    // in a child process of its own (started afresh, so no thread of this
    // process is copied into it).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Add("s30.mp4");
    Add("z30.zem");
    auto limitedExport = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        Export(1, out);
        int told = 0;
        for (const auto& [text, flags] : host.Messages()) told += text == kMp4WriteFailed ? 1 : 0;
        const bool ended = app->m_InOperation.load() == 0 && app->m_EncodeParam[0].running.load() == 0;
        _exit(told == 1 && host.Messages().size() == 1 && ended ? 0 : 10 + told);
    };
    EXPECT_EXIT(limitedExport(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Mp4ExportTest, GreysAndColoursKeepTheirLevels)
{
    // Each picture reaches the encoder in the convention and range it was
    // read in, as it is or converted to RGB and back once (a crop of the
    // whole picture takes the RGB way): every square's luma, Cb and Cr
    // within 2 of the source's either way.
    Add("levels.mp4");
    EditorState().m_Config.m_Mp4Quality = 100;
    EditorState().m_Config.m_Mp4BitrateUse = 0;
    const std::vector<int> want = SquareYuv(Fixture("levels.mp4"));
    ASSERT_EQ(want.size(), 32u * 3u);
    for (const bool crop : {false, true}) {
        SCOPED_TRACE(crop ? "through RGB" : "as decoded");
        Crop(crop, 0, 0, 128, 64);
        Export(1, out);
        EXPECT_TRUE(host.Messages().empty());
        const std::vector<int> got = SquareYuv(out);
        ASSERT_EQ(got.size(), want.size());
        static const char* const kPlane[3] = {"Y", "Cb", "Cr"};
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 2) << "square " << i / 3 << " " << kPlane[i % 3];
    }
    Crop(false, 0, 0, 0, 0);
}

TEST_F(Mp4ExportTest, LayoutIsTheDecodersYuvOnlyWhenNothingChangesThePicture)
{
    // The planar YV12S layout would darken every picture twice on its way
    // through: never chosen. The decoder's 4:2:0 goes to the encoder as it
    // is when every item of the range is a movie clip of the output size and
    // no step changes the picture; anything else is RGB.
    tagPlayList list[4]{};
    list[0].m_Kind = kItemZEM;
    list[1].m_Kind = kItemTransition;
    list[2].m_Kind = kItemMovie;
    list[3].m_Kind = kItemMovie;
    for (tagPlayList& it : list) {
        it.m_Width = 64;
        it.m_Height = 48;
    }
    list[3].m_Width = 66;
    const struct {
        int32_t start, end, cx, cy;
        bool changed;
        int32_t want;
    } cases[] = {
        {2, 2, 64, 48, false, kFrameYV12A},  // one movie clip as it is
        {2, 2, 64, 48, true, 3},             // a picture step needs RGB
        {0, 0, 64, 48, false, 3},            // a ZEM clip
        {0, 2, 64, 48, false, 3},            // a transition in the range
        {2, 3, 64, 48, false, 3},            // a clip of another size
        {2, 2, 32, 24, false, 3},            // a fixed output size
        {2, 2, 63, 48, false, 3},            // odd sides
    };
    tagEncodeParam slot;
    for (const auto& c : cases) {
        slot.startNo = c.start;
        slot.endNo = c.end;
        EXPECT_EQ(Mp4OutMode(list, 4, slot, c.cx, c.cy, c.changed), c.want)
            << c.start << "-" << c.end << " " << c.cx << "x" << c.cy << (c.changed ? " changed" : "");
    }
}

}  // namespace
