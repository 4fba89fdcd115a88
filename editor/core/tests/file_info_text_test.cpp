// The file information texts: size and length, the ZEM header's picture and
// sound fields with the codec names, the clip reader's files, transitions
// and pictures, missing files, the repair offer, and the same-file check
// that guards the repair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "AviFile.h"
#include "FileInfoText.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

namespace fs = std::filesystem;

void Put32(uint8_t* p, uint32_t v)
{
    // Writes the lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The first character lands in the lowest byte, so "ZEM0" becomes 0x304D455A, the value its four
// bytes have when read as a little-endian number.
uint32_t Fcc(const char* s) { return s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24; }

// A header record as the ZEM reader gives it.
tagAviInfo Info(const char* fcc, uint32_t usPerFrame, int32_t w, int32_t h, uint16_t tag, uint16_t ch, uint32_t rate,
                uint16_t bits, uint32_t avgBytes)
{
    tagAviInfo info{};
    info.videoStreamNo = 0;
    // A tag of 0 stands for a file without sound, which the reader marks with stream number -1.
    info.audioStreamNo = tag ? 1 : -1;
    info.totalFrames = 10;
    // Offsets in the AVI main header: microseconds per frame at 0, width at 32, height at 36.
    Put32(info.avih + 0, usPerFrame);
    Put32(info.avih + 32, static_cast<uint32_t>(w));
    Put32(info.avih + 36, static_cast<uint32_t>(h));
    info.videoFormat.biCompression = Fcc(fcc);
    // Offsets follow WAVEFORMATEX: tag 0, channels 2, rate 4, average bytes per second 8, bits 14.
    // The block alignment at 12 stays zero.
    Put16(info.audioFormat + 0, tag);
    Put16(info.audioFormat + 2, ch);
    Put32(info.audioFormat + 4, rate);
    Put32(info.audioFormat + 8, avgBytes);
    Put16(info.audioFormat + 14, bits);
    return info;
}

// Creates an empty file and stretches it with truncate, so nothing is written. On a file system
// with sparse files the 5 GiB row therefore takes up almost no disk space.
std::string MakeSizedFile(const fs::path& dir, const char* name, off_t bytes)
{
    const std::string p = (dir / name).string();
    std::ofstream(p).close();
    EXPECT_EQ(truncate(p.c_str(), bytes), 0);
    return p;
}

// Gives each test a fresh temporary directory and removes it with its contents afterwards, so file
// names can repeat between tests.
class FileInfoFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string t = (fs::temp_directory_path() / "zemcut-info-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // writable buffer.
        dir = mkdtemp(t.data());
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(FileInfoFiles, SizeInWholeMebibytes)
{
    // Sizes are cut down to whole units of 1048576 bytes: 1048575 gives 0 and 3670016, which is
    // 3.5 units, gives 3. The last row does not fit in 32 bits, and its off_t{5} makes the shift
    // happen in the wider type.
    const struct {
        const char* name;
        off_t bytes;
        const char* shown;
    } rows[] = {
        {"empty", 0, "0MB"},       {"under", 1048575, "0MB"},           {"one", 1048576, "1MB"},
        {"three", 3670016, "3MB"}, {"large", off_t{5} << 30, "5120MB"},
    };
    for (const auto& r : rows) EXPECT_EQ(FileSizeText(MakeSizedFile(dir, r.name, r.bytes).c_str()), r.shown) << r.name;
    // A missing file, a directory and a null path all read as size zero instead of an error text.
    EXPECT_EQ(FileSizeText((dir / "missing").c_str()), "0MB");
    EXPECT_EQ(FileSizeText(dir.c_str()), "0MB");
    EXPECT_EQ(FileSizeText(nullptr), "0MB");
}

TEST(FileInfoText, LengthAsHoursMinutesSeconds)
{
    // The clock part cuts fractions off while the part in brackets rounds to two places, so 59.999
    // shows 59 seconds beside 60.00. 3725.5 is 1 x 3600 + 2 x 60 + 5.5. Hours may grow to three
    // digits, and values that are not finite count as zero.
    const struct {
        double s;
        const char* shown;
    } rows[] = {
        {3725.5, "01:02:05 (3725.50秒)"},
        {0.0, "00:00:00 (0.00秒)"},
        {59.999, "00:00:59 (60.00秒)"},
        {3600.0, "01:00:00 (3600.00秒)"},
        {360000.25, "100:00:00 (360000.25秒)"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00 (0.00秒)"},
        {std::numeric_limits<double>::infinity(), "00:00:00 (0.00秒)"},
    };
    for (const auto& r : rows) EXPECT_EQ(FileLengthText(r.s), r.shown) << r.s;
}

TEST(FileInfoText, CodecNames)
{
    // The digit in the code is not the format's generation: ZEM0 to ZEM3 are named ZEM2, and ZEM4
    // to ZEM8 are named ZEM3. Codes outside the table, such as ZEM9 and H264, come back as their
    // own four characters.
    const struct {
        const char* code;
        const char* shown;
    } rows[] = {
        {"ZEM0", "ZEM2-RGB"},  {"ZEM1", "ZEM2-YV12"}, {"ZEM2", "ZEM2-DCT"}, {"ZEM3", "ZEM2-DCT+"},
        {"ZEM4", "ZEM3-RGB"},  {"ZEM5", "ZEM3-YV12"}, {"ZEM6", "ZEM3-DCT"}, {"ZEM7", "ZEM3-DCT+"},
        {"ZEM8", "ZEM3-RGBA"}, {"3333", "ZEM1"},      {"ZEM9", "ZEM9"},     {"H264", "H264"},
    };
    for (const auto& r : rows) EXPECT_EQ(ZemCodecName(Fcc(r.code)), r.shown) << r.code;
}

TEST(FileInfoText, ZemHeaderFields)
{
    struct Row {
        const char* what;
        tagAviInfo info;
        std::vector<std::string> video;  // type, width, height, rate
        std::vector<std::string> audio;  // type, rate, channels, bits
        const char* kbps;                // "" when hidden
    };
    // Frame rates are 1000000 divided by the microseconds: 33367 gives 29.97 and 40000 gives
    // 25.00. Sound rates are bytes x 8 / 1000, so 45000 gives 360, and 0x40000000 gives 8589934
    // with the fraction dropped. ZE-ADPCM shows 4 bits although its header says 16.
    const Row rows[] = {
        {"ZE-ADPCM stereo",
         Info("ZEM6", 33367, 640, 480, 0xFFFE, 2, 44100, 16, 45000),
         {"ZEM3-DCT", "640", "480", "29.97FPS"},
         {"ZE-ADPCM", "44100Hz", "2Ch", "4Bit"},
         "360kbps"},
        {"PCM mono",
         Info("3333", 40000, 64, 48, 1, 1, 8000, 8, 8000),
         {"ZEM1", "64", "48", "25.00FPS"},
         {"PCM", "8000Hz", "1Ch", "8Bit"},
         "64kbps"},
        // Bytes per second times 8 in 64 bits: no wrap past 2^32 / 8.
        {"large rate",
         Info("ZEM4", 40000, 8, 8, 1, 2, 48000, 16, 0x40000000u),
         {"ZEM3-RGB", "8", "8", "25.00FPS"},
         {"PCM", "48000Hz", "2Ch", "16Bit"},
         "8589934kbps"},
        {"no sound",
         Info("ZEM1", 40000, 8, 8, 0, 0, 0, 0, 0),
         {"ZEM2-YV12", "8", "8", "25.00FPS"},
         {"----", "----", "----", "----"},
         ""},
    };
    for (const Row& r : rows) {
        tagFileInfoTexts t;
        ZemInfoTexts(r.info, &t);
        EXPECT_EQ((std::vector<std::string>{t.videoType, t.videoWidth, t.videoHeight, t.videoFPS}), r.video) << r.what;
        EXPECT_EQ((std::vector<std::string>{t.audioType, t.audioFreq, t.audioCh, t.audioBits}), r.audio) << r.what;
        EXPECT_FALSE(t.videoBitrateShown) << r.what;
        EXPECT_EQ(t.audioBitrateShown, *r.kbps != 0) << r.what;
        // A hidden bit rate has no promised text, so only the flag above is compared for it.
        if (*r.kbps) {
            EXPECT_EQ(t.audioBitrate, r.kbps) << r.what;
        }
    }
}

TEST(FileInfoText, RepairOfferedForAnUnfinishedRecording)
{
    tagAviInfo done = Info("ZEM6", 33367, 8, 8, 0, 0, 0, 0, 0);
    EXPECT_FALSE(ZemNeedsRepair(done));
    tagAviInfo noFrames = done;
    // Either sign is enough by itself: no frames counted, or the abnormal mark set to 1. A mark of
    // 2 does not offer the repair.
    noFrames.totalFrames = 0;
    EXPECT_TRUE(ZemNeedsRepair(noFrames));
    tagAviInfo abnormal = done;
    Put32(abnormal.avih + zemriff::kAvihAbnormalOffset, 1);
    EXPECT_TRUE(ZemNeedsRepair(abnormal));
    Put32(abnormal.avih + zemriff::kAvihAbnormalOffset, 2);
    EXPECT_FALSE(ZemNeedsRepair(abnormal));
}

// A ZEM file of 64 x 48 with ZE-ADPCM stereo sound, written by the writer.
bool WriteZem(const std::string& path)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), 64, 48, 25.0, 1, 80, 44100, 2, 16, 1, 0, 1)) return false;
    std::vector<uint32_t> f(64 * 48);
    // 1764 sample frames at 44100 Hz last 0.04 s, exactly one picture at 25 frames per second. Ten
    // rounds make the 0.4 s that the rotation test passes as fileSec.
    std::vector<int16_t> pcm(2 * 1764);
    for (int32_t i = 0; i < 10; ++i) {
        std::fill(f.begin(), f.end(), 0xFF000000u | static_cast<uint32_t>(i * 20));
        avi.WriteZEMVideo(f.data(), i == 0 ? 1 : 0);
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<int16_t>(std::sin(k * 0.05) * 8000);
        // The length is in bytes, two for each 16-bit sample.
        avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size() * 2));
    }
    return avi.CloseZEM() == 0;
}

TEST_F(FileInfoFiles, ZemFileWithRotation)
{
    const std::string zem = (dir / "a.zem").string();
    ASSERT_TRUE(WriteZem(zem));
    for (int32_t rotation : {0, 1, 2, 3, 4}) {
        tagFileInfoSource s;
        s.path = zem;
        s.fileType = 1;
        s.fileSec = 0.4;
        s.rotationMode = rotation;
        const tagFileInfoTexts t = MakeFileInfoTexts(s);
        // Modes 2 and 4 are the ones that exchange width and height, so 64 x 48 is shown as 48 x
        // 64; 0, 1 and 3 keep the order.
        const bool swapped = rotation == 2 || rotation == 4;
        EXPECT_EQ(t.videoWidth, swapped ? "48" : "64") << rotation;
        EXPECT_EQ(t.videoHeight, swapped ? "64" : "48") << rotation;
        EXPECT_EQ(t.videoFPS, "25.00FPS");
        EXPECT_EQ(t.audioType, "ZE-ADPCM");
        EXPECT_EQ(t.audioCh, "2Ch");
        EXPECT_EQ(t.audioBits, "4Bit");
        EXPECT_TRUE(t.audioBitrateShown);
        EXPECT_FALSE(t.repairShown);
        EXPECT_EQ(t.time, "00:00:00 (0.40秒)");
    }
}

bool MakeClips(const std::string& d)
{
    // The sine source is mono at 44100 Hz by default, which the movie row expects. The second file
    // spreads that one channel over six and stores 24-bit samples at 48000 Hz.
    return avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", d + "/clip.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=0.2:r=48000", "-af",
                            "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s24le", d + "/six.wav"});
}

TEST_F(FileInfoFiles, TypesOtherThanZem)
{
    const std::string clips = avftest::FixtureDir("zemcut_fileinfo", MakeClips);
    // Without a working ffmpeg there is nothing to read, so the test is skipped and not failed.
    if (clips.empty()) GTEST_SKIP() << "ffmpeg could not make the clips";
    struct Row {
        const char* what;
        std::string path;
        int32_t type;
        std::vector<std::string> fields;  // size, 4 picture, 4 sound
    };
    const std::string missing = (dir / "missing.mp4").string();
    // The type decides which texts are made. The picture row points at a movie, yet type 1000
    // takes its size from the source record, 320 x 240. A missing file of type 1 falls back to the
    // same picture texts, while a missing file of type 2 shows dashes.
    const Row rows[] = {
        {"movie",
         clips + "/clip.mp4",
         2,
         {"0MB", "一般映像形式", "64", "48", "25.00FPS", "一般音声形式", "44100Hz", "1Ch", "16Bit"}},
        {"24-bit 6 channels",
         clips + "/six.wav",
         2,
         {"0MB", "----", "----", "----", "----", "一般音声形式", "48000Hz", "6Ch", "24Bit"}},
        {"missing clip", missing, 2, {"0MB", "----", "----", "----", "----", "----", "----", "----", "----"}},
        {"missing ZEM", missing, 1, {"0MB", "一般静止画形式", "320", "240", "----", "----", "----", "----", "----"}},
        {"transition",
         "<トランジション(クロスフェード)>",
         100,
         {"0MB", "トランジション形式", "320", "240", "----", "----", "----", "----", "----"}},
        {"picture",
         clips + "/clip.mp4",
         1000,
         {"0MB", "一般静止画形式", "320", "240", "----", "----", "----", "----", "----"}},
    };
    for (const Row& r : rows) {
        tagFileInfoSource s;
        s.path = r.path;
        s.fileType = r.type;
        // Set for every row, so the clip rows also show that a picture size in the record does not
        // replace what the reader found.
        s.pictureCx = 320;
        s.pictureCy = 240;
        const tagFileInfoTexts t = MakeFileInfoTexts(s);
        EXPECT_EQ((std::vector<std::string>{t.size, t.videoType, t.videoWidth, t.videoHeight, t.videoFPS, t.audioType,
                                            t.audioFreq, t.audioCh, t.audioBits}),
                  r.fields)
            << r.what;
        EXPECT_FALSE(t.videoBitrateShown || t.audioBitrateShown || t.repairShown) << r.what;
        EXPECT_EQ(t.path, r.path);
    }
}

TEST_F(FileInfoFiles, SameFile)
{
    const std::string a = MakeSizedFile(dir, "a.zem", 10);
    const std::string b = MakeSizedFile(dir, "b.zem", 10);
    ASSERT_EQ(link(a.c_str(), (dir / "hard.zem").c_str()), 0);
    fs::create_symlink(a, dir / "soft.zem");
    // Joining paths does not normalise them, so the "/./" stays and the string differs from a's.
    const std::string dotted = (dir / "." / "a.zem").string();
    // The first four rows reach one file by different names, which comparing strings would miss. b
    // has the same size and content but is a separate file, and new.zem does not exist, so neither
    // counts as the same.
    const struct {
        std::string other;
        bool same;
    } rows[] = {
        {a, true},
        {dotted, true},
        {(dir / "hard.zem").string(), true},
        {(dir / "soft.zem").string(), true},
        {b, false},
        {(dir / "new.zem").string(), false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsSameFile(a.c_str(), r.other.c_str()), r.same) << r.other;
    EXPECT_FALSE(IsSameFile(nullptr, a.c_str()));
}

}  // namespace
