#pragma once
// Where the exports with the pitch kept put a burst of sound: a clip whose
// sound is silent but for two bursts, and the check that an export at a
// changed speed places both on time and keeps the one at the item's end
// whole. Shared by the export kinds' tests, which all shift the pitch the
// same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "avf_test_support.h"
// The converter's numbered-picture source; its zemconv runner is not used here.
#ifndef ZEMCONV_PATH
#define ZEMCONV_PATH "zemconv"
#endif
#include "../../../converter/tests/drivers_support.h"

namespace keptpitch {

// Two seconds of numbered pictures with PCM sound that is silent except for
// two 100 ms bursts of 1 kHz: one at 1.0 s, one in the clip's last 100 ms.
inline bool MakeBurstClip(const std::string& dir)
{
    return avftest::Ffmpeg(
        {"-f", "lavfi", "-i", drvtest::NumberedPictures(30, 60), "-f", "lavfi", "-i",
         "aevalsrc='0.5*sin(2*PI*1000*t)*(between(t,1,1.1)+between(t,1.9,2.0))':s=44100:c=stereo:d=2", "-c:v",
         "libx264", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-t", "2", dir + "/burst.mov"});
}

// The clip above, made once per run; empty when it could not be made.
inline std::string BurstClip()
{
    static const std::string dir = avftest::FixtureDir("export_pitch_fixtures_v1", MakeBurstClip);
    return dir.empty() ? "" : dir + "/burst.mov";
}

// The energy and its centre (seconds) of the first channel of 16-bit
// stereo at 44.1 kHz over [from, to) seconds.
struct Burst {
    double energy = 0.0;
    double centre = -1.0;
};
inline Burst FindBurst(const std::vector<uint8_t>& pcm, double from, double to)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const auto frames = static_cast<int64_t>(pcm.size() / 4);
    const int64_t a = std::max<int64_t>(0, std::llround(from * 44100));
    const int64_t b = std::min<int64_t>(frames, std::llround(to * 44100));
    Burst r;
    double moment = 0.0;
    for (int64_t i = a; i < b; ++i) {
        const double e = static_cast<double>(s[i * 2]) * s[i * 2];
        r.energy += e;
        moment += e * static_cast<double>(i);
    }
    if (r.energy > 0.0) r.centre = moment / r.energy / 44100.0;
    return r;
}

// The exported sound (16-bit stereo, 44.1 kHz) of the two-second burst
// layout at `speed`: the burst at 1.0 s lands at its time over the speed,
// the one at the end is there whole. The shifter spreads an event over its
// grains (a click comes out as overlapping copies a grain apart), so a
// burst is placed by its energy centre.
inline void ExpectBurstsPlaced(const std::vector<uint8_t>& pcm, double speed)
{
    const double len = 2.0 / speed;
    const Burst first = FindBurst(pcm, 0.0, 1.5 / speed);
    const Burst last = FindBurst(pcm, 1.5 / speed, len + 1.0);
    // Where the shifter's grains start moves within its range of starts
    // (8 ms wide, times the ratio above 1) around its latency, and with it
    // a burst: within half that range of its place.
    const double slack = 0.004 * std::max(1.0, 1.0 / speed);
    EXPECT_NEAR(first.centre, 1.05 / speed, slack);
    EXPECT_NEAR(last.centre, 1.95 / speed, slack);
    // The burst at the end is whole (the grains' joins make a burst's
    // energy vary by about a tenth).
    EXPECT_NEAR(last.energy / first.energy, 1.0, 0.2);
}

// Two seconds of numbered pictures with a steady 1 kHz tone.
inline bool MakeToneClip(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i", drvtest::NumberedPictures(30, 60), "-f", "lavfi", "-i",
                            "aevalsrc='0.5*sin(2*PI*1000*t)':s=44100:c=stereo:d=2", "-c:v", "libx264", "-g", "10",
                            "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-t", "2", dir + "/tone.mov"});
}

inline std::string ToneClip()
{
    static const std::string dir = avftest::FixtureDir("export_pitch_tone_v1", MakeToneClip);
    return dir.empty() ? "" : dir + "/tone.mov";
}

// The starts (ms) of the 1 ms windows of the first channel of 16-bit
// stereo at 44.1 kHz whose peak is below a tenth of the tone's: a steady
// tone through the shifter has none, at a cut or at the end.
inline std::string SilentMsWindows(const std::vector<uint8_t>& pcm)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const auto frames = static_cast<int64_t>(pcm.size() / 4);
    std::string silent;
    for (int64_t a = 0; a + 44 <= frames; a += 44) {
        int32_t peak = 0;
        for (int64_t i = a; i < a + 44; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(s[i * 2])));
        if (peak < 1638) silent += std::to_string(a * 1000 / 44100) + " ";
    }
    return silent;
}

// Runs `exportAt(speed)` at speed 2 and 0.5 with the pitch kept.
template <class App, class Export>
void ForEachSpeed(App& app, const Export& exportAt)
{
    for (const double speed : {2.0, 0.5}) {
        SCOPED_TRACE(speed);
        app.m_EncodeSpeedChange = true;
        app.m_EncodeSpeedPitch = true;
        app.m_EncodeSpeed = speed;
        exportAt(speed);
    }
}

}  // namespace keptpitch
