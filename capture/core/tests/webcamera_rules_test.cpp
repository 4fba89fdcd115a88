// The camera window's rules: titles and choices, the throttle on a test
// clock, the telop height and the sound levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "WebCameraRules.h"

using namespace screnvo;

namespace {

constexpr uint32_t kYUYV = 'Y' | 'U' << 8 | 'Y' << 16 | uint32_t('V') << 24;
constexpr uint32_t kMJPG = 'M' | 'J' << 8 | 'P' << 16 | uint32_t('G') << 24;

TEST(WebCameraRules, FormatTitlesAndTheFormatChoice)
{
    EXPECT_EQ(WebCam_FormatTitle(1280, 720, 30.0, kYUYV), "1280 x 720 30.0 FPS (YUYV)");
    EXPECT_EQ(WebCam_FormatTitle(1920, 1080, 15.0, kMJPG), "1920 x 1080 15.0 FPS (MJPG)");
    EXPECT_EQ(WebCam_FormatTitle(640, 480, 29.97, kYUYV), "640 x 480 30.0 FPS (YUYV)");

    auto fmt = [](int w, int h, const char* tag) {
        return tagWebCamFormatChoice{std::to_string(w) + "x" + std::to_string(h) + tag, w, h};
    };
    const std::vector<tagWebCamFormatChoice> all = {fmt(1280, 720, "a"), fmt(640, 480, "a"), fmt(1280, 720, "b"),
                                                    fmt(640, 480, "b"), fmt(320, 240, "a")};
    const std::vector<tagWebCamFormatChoice> no720 = {fmt(640, 480, "a"), fmt(640, 480, "b"), fmt(320, 240, "a")};
    const std::vector<tagWebCamFormatChoice> neither = {fmt(320, 240, "a"), fmt(160, 120, "a")};
    struct Row {
        const std::vector<tagWebCamFormatChoice>* formats;
        const char* stored;
        int expected;
    };
    const std::vector<tagWebCamFormatChoice> none;
    for (const Row& row : {Row{&all, "640x480a", 1}, Row{&all, "gone", 2}, Row{&no720, "gone", 1},
                           Row{&neither, "----", 1}, Row{&neither, "320x240a", 0}, Row{&none, "x", -1}})
        EXPECT_EQ(WebCam_ChooseFormat(*row.formats, row.stored), row.expected) << row.stored;

    EXPECT_EQ(WebCam_ChooseByTitle({"A", "B", "A"}, "A"), 2);
    EXPECT_EQ(WebCam_ChooseByTitle({"A", "B"}, "C"), 0);
}

TEST(WebCameraRules, SoundInputTitlesBoostAndFrameRateField)
{
    EXPECT_EQ(WebCam_AudioInputTitles({"N", "N", "N", "M"}), (std::vector<std::string>{"N", "N #1", "N #1", "M"}));
    EXPECT_EQ(WebCam_AudioInputTitles({"N", "N #1", "N"}), (std::vector<std::string>{"N", "N #1", "N #1 #2"}));
    const int32_t boosts[] = {1, 2, 4, 8, 16};
    for (int item = 0; item < 5; ++item) {
        EXPECT_EQ(WebCam_BoostFromItem(item), boosts[item]);
        EXPECT_EQ(WebCam_ItemFromBoost(boosts[item]), item);
    }
    EXPECT_EQ(WebCam_BoostFromItem(7), 1);
    EXPECT_EQ(WebCam_ItemFromBoost(3), 0);
    for (auto [in, out] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {24, 24}}) EXPECT_EQ(WebCam_ClampMaxFps(in), out);
}

// Frames of a source at `fps` arriving from `startMs` for `seconds`, with
// an optional gap; returns how many the throttle takes.
struct SourceRun {
    double sourceFps;
    bool limit;
    int32_t maxfps;
    uint32_t startMs;
    int seconds;
    int pauseFromMs;  // -1: no pause
    int pauseMs;
};

int Taken(const SourceRun& run, std::vector<int>* takenAt = nullptr)
{
    CWebCamThrottle t;
    t.reset(run.startMs);
    const double rate = CWebCamThrottle::EffectiveRate(run.sourceFps, run.limit, run.maxfps);
    int taken = 0;
    const int frames = int(run.sourceFps * run.seconds);
    for (int i = 0; i < frames; ++i) {
        int at = int(i * 1000.0 / run.sourceFps);
        if (run.pauseFromMs >= 0 && at >= run.pauseFromMs && at < run.pauseFromMs + run.pauseMs) continue;
        if (t.take(run.startMs + uint32_t(at), rate)) {
            ++taken;
            if (takenAt) takenAt->push_back(at);
        }
    }
    return taken;
}

TEST(WebCameraRules, ThrottleOnATestClock)
{
    struct Row {
        SourceRun run;
        int expected;
    };
    // A 15 fps limit is a 66 ms grid (1000 / 15 truncated): every second
    // frame of a 30 fps camera, and in 10 s the 152 grid points 0..9966.
    const Row rows[] = {
        {{30, true, 15, 1000, 10, -1, 0}, 152},        {{30, false, 15, 1000, 10, -1, 0}, 300},  // limit off
        {{30, true, 60, 1000, 10, -1, 0}, 300},         // limit above the camera
        {{30, true, 15, 0xFFFFF000u, 10, -1, 0}, 152},  // the clock wraps during the run
        {{30, true, 7, 1000, 10, -1, 0}, 71},           // 142 ms grid: 0, 142, ..., 9940
        {{30, true, 15, 1000, 10, 3000, 1000}, 152},    // catches up after a 1 s pause
    };
    for (const Row& row : rows) EXPECT_EQ(Taken(row.run), row.expected) << row.run.maxfps << " " << row.run.startMs;

    std::vector<int> at;
    Taken({30, true, 15, 0, 2, -1, 0}, &at);
    for (size_t k = 0; k < at.size(); ++k) EXPECT_EQ(at[k], int(k * 2 * 1000 / 30)) << k;
    at.clear();
    Taken({30, true, 7, 5, 1, -1, 0}, &at);
    ASSERT_GE(at.size(), 3u);
    EXPECT_EQ(at[1], 166);  // first frame at or after 142 ms
    // After the pause every frame is taken until the count is back on the grid.
    at.clear();
    Taken({30, true, 15, 1000, 10, 3000, 1000}, &at);
    const auto firstAfter = std::find_if(at.begin(), at.end(), [](int ms) { return ms >= 4000; });
    ASSERT_NE(firstAfter, at.end());
    for (int k = 0; k < 10; ++k) EXPECT_LE(firstAfter[k + 1] - firstAfter[k], 34) << k;
}

TEST(WebCameraRules, TelopHeightTextAndLevels)
{
    for (auto [w, f] : {std::pair{640, 12}, {1280, 24}, {1920, 36}, {100, 1}}) EXPECT_EQ(WebCam_TelopFontHeight(w), f);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(WebCam_TelopText(1797120000), "2026/12/13 00:00:00");

    int16_t pcm[] = {100, -3000, 32767, -5, -32768, 200, 5, 7};
    double l = -1, r = -1;
    WebCam_Levels(reinterpret_cast<const uint8_t*>(pcm), sizeof pcm, &l, &r);
    EXPECT_DOUBLE_EQ(l, 1.0);
    EXPECT_DOUBLE_EQ(r, 200 / 32767.0);
    int16_t negative[] = {-100, -200};
    WebCam_Levels(reinterpret_cast<const uint8_t*>(negative), sizeof negative, &l, &r);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
    WebCam_Levels(nullptr, 100, &l, &r);
    EXPECT_EQ(l + r, 0.0);
}

}  // namespace
