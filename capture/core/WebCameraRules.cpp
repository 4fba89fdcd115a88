/*
 * Turns stored camera titles and settings into list choices, decides which arriving frames to
 * keep, and works out the telop's text and size and the meter levels. The choosers compare whole
 * strings, so a stored format is found again only if its title prints identically. Only the
 * throttle keeps state between calls, a frame count and a start tick, so it needs a reset when a
 * session begins.
 */
#include "WebCameraRules.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace screnvo {

std::string WebCam_FormatTitle(int32_t width, int32_t height, double rate, uint32_t fourcc)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d x %d %.1f FPS (%c%c%c%c)", width, height, rate, char(fourcc & 0xff),
                  char((fourcc >> 8) & 0xff), char((fourcc >> 16) & 0xff), char((fourcc >> 24) & 0xff));
    return buf;
}

int WebCam_ChooseByTitle(const std::vector<std::string>& titles, const std::string& stored)
{
    int found = 0;
    for (size_t i = 0; i < titles.size(); ++i)
        if (titles[i] == stored) found = int(i);
    return found;
}

int WebCam_ChooseFormat(const std::vector<tagWebCamFormatChoice>& formats, const std::string& stored)
{
    // The scan does not stop at a match, so a later one overwrites an earlier one; -1 is what lets
    // the next fallback run.
    auto last = [&](auto match) {
        int found = -1;
        for (size_t i = 0; i < formats.size(); ++i)
            if (match(formats[i])) found = int(i);
        return found;
    };
    int i = last([&](const tagWebCamFormatChoice& f) { return f.title == stored; });
    if (i < 0) i = last([](const tagWebCamFormatChoice& f) { return f.width == 1280 && f.height == 720; });
    if (i < 0) i = last([](const tagWebCamFormatChoice& f) { return f.width == 640 && f.height == 480; });
    if (i < 0) i = int(formats.size()) - 1;
    return i;
}

std::vector<std::string> WebCam_AudioInputTitles(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string title = names[i];
        int counter = 1;
        // Compares with the plain input names, not the titles already built. For N, "N #1", N the
        // third becomes "N #1", which the second device holds, and then "N #1 #2".
        auto earlier = [&] {
            for (size_t j = 0; j < i; ++j)
                if (names[j] == title) return true;
            return false;
        };
        while (earlier()) title += " #" + std::to_string(counter++);
        out.push_back(title);
    }
    return out;
}

int32_t WebCam_BoostFromItem(int item)
{
    static const int32_t kBoost[] = {1, 2, 4, 8, 16};
    return item >= 1 && item <= 4 ? kBoost[item] : 1;
}

int WebCam_ItemFromBoost(int32_t ratio)
{
    // A ratio outside the table, such as 3, gives item 0, which maps back to factor 1.
    for (int i = 1; i <= 4; ++i)
        if (WebCam_BoostFromItem(i) == ratio) return i;
    return 0;
}

int32_t WebCam_ClampMaxFps(int32_t value) { return value < 1 ? 1 : value; }

double CWebCamThrottle::EffectiveRate(double videoFps, bool limit, int32_t maxfps)
{
    return limit && maxfps < videoFps ? double(maxfps) : videoFps;
}

bool CWebCamThrottle::take(uint32_t nowMs, double rate)
{
    // Signed difference: a clock that wraps between reset and now still
    // gives the time since the reset.
    const int32_t elapsed = int32_t(nowMs - m_SessionStartMSec);
    // The fraction is cut: 30 fps gives 33 ms, not 33.3. A rate of zero or below gives 0, which
    // lets every frame through once elapsed is not negative.
    const int64_t interval = rate > 0 ? int64_t(1000.0 / rate) : 0;
    // Frame n is due n intervals after the reset, so the first is due at once; at 10 fps with
    // three taken, the next must wait until 300 ms.
    if (interval * m_GotFrameNum > int64_t(elapsed)) return false;
    ++m_GotFrameNum;
    return true;
}

int32_t WebCam_TelopFontHeight(int32_t videoWidth) { return int32_t(videoWidth * 24 / 1280.0); }

std::string WebCam_TelopText(int64_t when)
{
    const time_t t = time_t(when);
    tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

void WebCam_Levels(const uint8_t* block, int32_t bytes, double* left, double* right)
{
    int32_t l = 0;
    int32_t r = 0;
    if (block != nullptr) {
        // An incomplete last sample pair is left out, and the copy avoids reading 16-bit values
        // from an unaligned address.
        for (int32_t i = 0; i + 4 <= bytes; i += 4) {
            int16_t s[2];
            std::memcpy(s, block + i, sizeof s);
            if (s[0] > l) l = s[0];
            if (s[1] > r) r = s[1];
        }
    }
    *left = l / 32767.0;
    *right = r / 32767.0;
}

}  // namespace screnvo
