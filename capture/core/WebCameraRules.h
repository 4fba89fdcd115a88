#pragma once
// The camera window's rules that need no window: the format titles and the
// choice of camera, format and sound input from the stored titles, the
// frame-rate throttle, the telop's font height and the sound levels.

#include <cstdint>
#include <string>
#include <vector>

namespace screnvo {

// "1280 x 720 30.0 FPS (YUYV)": size, the format's highest rate and its
// four-character code, first character in the code's lowest byte.
std::string WebCam_FormatTitle(int32_t width, int32_t height, double rate, uint32_t fourcc);

// The last title equal to `stored`, else 0 (also for an empty list).
int WebCam_ChooseByTitle(const std::vector<std::string>& titles, const std::string& stored);

struct tagWebCamFormatChoice {
    std::string title;
    int32_t width;
    int32_t height;
};
// The last format titled `stored`; else the last 1280 x 720; else the last
// 640 x 480; else the last one. -1 for an empty list.
int WebCam_ChooseFormat(const std::vector<tagWebCamFormatChoice>& formats, const std::string& stored);

// The sound-input list's device titles: a name already held by an earlier
// device becomes "name #1", and further "#n" while the title still equals
// an earlier device's plain name. Three devices named N read N, N #1, N #1:
// only the first two can be told apart, and the capture takes the last of
// equal names.
std::vector<std::string> WebCam_AudioInputTitles(const std::vector<std::string>& names);
constexpr const char* kWebCamDefaultAudioInput = "規定の入力デバイス";

// Boost list items "1.0倍" .. "16.0倍" and their factors.
int32_t WebCam_BoostFromItem(int item);
int WebCam_ItemFromBoost(int32_t ratio);
// The frame-rate limit as the field gives it: at least 1.
int32_t WebCam_ClampMaxFps(int32_t value);

// Takes frames on a grid of whole-millisecond intervals counted from the
// last reset; a source slower than the grid has every frame taken, and
// after a pause frames are taken at the source's rate until the count has
// caught up. Tick values are GetTickCount's and may wrap at 2^32.
class CWebCamThrottle {
public:
    void reset(uint32_t nowMs)
    {
        m_GotFrameNum = 0;
        m_SessionStartMSec = nowMs;
    }
    // Rate: the camera's, or maxfps when the limit is on and lower.
    static double EffectiveRate(double videoFps, bool limit, int32_t maxfps);
    // Whether the frame arriving at nowMs is taken (then counted).
    bool take(uint32_t nowMs, double rate);
    int64_t gotFrameNum() const { return m_GotFrameNum; }

private:
    int64_t m_GotFrameNum = 0;
    uint32_t m_SessionStartMSec = 0;
};

// The telop's font height for a frame `videoWidth` pixels wide (12 at 640,
// 24 at 1280, 36 at 1920); the band is the bottom 2F rows.
int32_t WebCam_TelopFontHeight(int32_t videoWidth);
// "%04d/%02d/%02d %02d:%02d:%02d" of the local time at `when` (seconds).
std::string WebCam_TelopText(int64_t when);

// 100 ms of 44100 Hz stereo 16-bit sound: the level meter's block.
constexpr int32_t kWebCamLevelBlockBytes = 17640;
// The largest left and right sample of interleaved stereo 16-bit sound,
// over 32767.0 (negative swings do not count); 0 and 0 for NULL.
void WebCam_Levels(const uint8_t* block, int32_t bytes, double* left, double* right);

}  // namespace screnvo
