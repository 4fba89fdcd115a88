// -ss shows the picture on screen at that time, whatever the input kind:
// the same frames of a ZEM, a MOV and an MP4 give the same output and the
// same still for times on, just before, just after and between frame
// boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MovFrontEnd.h"
#include "ZemFrontEnd.h"
#include "drivers_support.h"
#include "winport.h"

namespace {

namespace fs = std::filesystem;
using drvtest::FrameNumbers;
using drvtest::RunConv;

struct Rate {
    const char* name;  // as ffmpeg takes it
    double fps;
};
constexpr Rate kRates[] = {{"24", 24.0}, {"25", 25.0}, {"30000/1001", 30000.0 / 1001}, {"30", 30.0}};
constexpr int kFrames = 12;

std::string FileName(int rate, const char* ext) { return "r" + std::to_string(rate) + "." + ext; }

// For each rate: an MP4 (H.264) and a MOV (Motion JPEG) of the same
// numbered pictures, and a ZEM made from the MOV by the converter.
bool MakeMovies(const std::string& dir)
{
    for (int i = 0; i < 4; ++i) {
        const std::string pictures = std::string("nullsrc=s=64x48:r=") + kRates[i].name +
                                     ",trim=end_frame=" + std::to_string(kFrames) +
                                     ",geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128";
        const std::string mov = dir + "/" + FileName(i, "mov");
        if (!avftest::Ffmpeg({"-f", "lavfi", "-i", pictures, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                              dir + "/" + FileName(i, "mp4")}) ||
            !avftest::Ffmpeg({"-f", "lavfi", "-i", pictures, "-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p",
                              mov}) ||
            RunConv({"-i", mov, "-vcodec", "ZEM2-YV12", dir + "/" + FileName(i, "zem")}).status != 0)
            return false;
    }
    return true;
}

std::string Movie(int rate, const char* ext)
{
    static const std::string dir = avftest::FixtureDir("seek_fixtures_v1", MakeMovies);
    return dir.empty() ? "" : dir + "/" + FileName(rate, ext);
}

std::string Seconds(double t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9f", t);
    return text;
}

// Frame numbers of every picture of a movie the converter reads (our ZEM
// outputs), read in this process: faster than a tool run per file.
std::vector<int> ReadFrameNumbers(const std::string& path)
{
    std::vector<int> numbers;
    tagMOVReadObj* h = MOV_ReadOpen(path.c_str());
    if (!h) return numbers;
    uint32_t codec = 0, w = 0, hh = 0;
    double fps = 0;
    if (MOV_GetVideoParam(h, &codec, &w, &hh, &fps) == 0 && w == 64 && hh == 48 && MOV_StartDecode(h, 0, 0, 0, 0, 0)) {
        std::vector<uint8_t> rgb(64 * 48 * 4);
        const uint64_t deadline = GetTickCount64() + 20000;
        for (;;) {
            if (MOV_GetVideo(h, rgb.data())) {
                int n = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    int sum = 0;
                    for (int y = 8; y < 40; ++y) sum += rgb[(static_cast<size_t>(y) * 64 + bit * 8 + 4) * 4 + 1];
                    if (sum / 32 > 128) n |= 1 << bit;
                }
                numbers.push_back(n);
                continue;
            }
            uint8_t end = 0;
            MOV_GetDecodeStat(h, &end, nullptr, nullptr, nullptr);
            if (end || GetTickCount64() > deadline) break;
            Sleep(1);
        }
        MOV_StopDecode(h);
    }
    MOV_ReadClose(h);
    return numbers;
}

class SeekAtRate : public testing::TestWithParam<int> {};

// Two output frames from -ss t show the pictures on screen at t and one
// frame later; the still at t shows the first of them. Picture k is on
// screen over [k / rate, (k + 1) / rate). Rows near the start and at the
// last picture.
TEST_P(SeekAtRate, EveryInputKindShowsThePictureOnScreen)
{
    if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "ZEM decode thread not in this build";
    const int rate = GetParam();
    const double fps = kRates[rate].fps;
    ASSERT_FALSE(Movie(rate, "zem").empty());
    const std::string dir = avftest::Scratch("seek" + std::to_string(rate));
    fs::create_directories(dir);
    const std::string out = dir + "/two.zem";
    struct Row {
        double t;
        int shown;  // picture on screen at t
    };
    std::vector<Row> rows;
    for (int k : {2, kFrames - 1}) {
        rows.push_back({k / fps - 0.001, k - 1});
        rows.push_back({k / fps, k});
        rows.push_back({k / fps + 0.001, k});
        rows.push_back({(k + 0.5) / fps, k});
    }
    // The stills are read back in one tool run, as a numbered sequence.
    int stills = 0;
    std::vector<int> wantStills;
    for (const char* ext : {"zem", "mov", "mp4"}) {
        const std::string in = Movie(rate, ext);
        for (const Row& row : rows) {
            const std::string label = std::string(ext) + " at " + Seconds(row.t);
            // The last picture has no successor: the output ends with it.
            std::vector<int> two{row.shown};
            if (row.shown + 1 < kFrames) two.push_back(row.shown + 1);
            ASSERT_EQ(RunConv({"-y", "-i", in, "-ss", Seconds(row.t), "-t", Seconds(2 / fps), "-r", Seconds(fps), "-an",
                               "-vcodec", "ZEM2-YV12", out})
                          .status,
                      0)
                << label;
            EXPECT_EQ(ReadFrameNumbers(out), two) << label;
            char still[32];
            std::snprintf(still, sizeof still, "/still_%03d.png", stills++);
            ASSERT_EQ(RunConv({"-y", "-i", in, "-ss", Seconds(row.t), dir + still}).status, 0) << label;
            wantStills.push_back(row.shown);
        }
    }
    EXPECT_EQ(FrameNumbers(dir + "/still_%03d.png"), wantStills);
}

std::string RateName(const testing::TestParamInfo<int>& info)
{
    static const char* const kNames[] = {"fps24", "fps25", "fps29_97", "fps30"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Rates, SeekAtRate, testing::Range(0, 4), RateName);

}  // namespace
