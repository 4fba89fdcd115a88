// Timing of a reader's play and decode threads.
//
//   bench_threads [seconds]   (default 60)
//
// Play thread: a 30 fps movie with ZE-ADPCM sound is played for the given
// time while a consumer takes frames at once and reads the sound at its
// real-time rate, like a sound device. Printed: frames shown and passed
// over, and how far each frame's arrival strays from its time on the wall
// clock (in frames; within one frame is the aim on an idle machine).
//
// Decode thread: frames per second through the decode thread beside the
// same frames taken one by one with GetVideoFrame32, and the ratio.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AviFile.h"
#include "VideoQue.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// RGB32 test picture with a moving bar.
void Picture(std::vector<uint32_t>& px, int32_t w, int32_t h, int32_t i)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = 0xff000000u | static_cast<uint32_t>((x + i) & 255) << 16 |
                                                 static_cast<uint32_t>(y & 255) << 8 |
                                                 (((x + 3 * i) % w) < 16 ? 255u : 0u);
}

bool WriteMovie(const std::string& path, int32_t frames, int32_t w, int32_t h)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 30.0, 1, 80, 44100, 2, 16, 1, 0, 0)) return false;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    std::vector<int16_t> pcm(1470 * 2);
    for (int32_t i = 0; i < frames; ++i) {
        Picture(px, w, h, i);
        avi.WriteZEMVideo(px.data(), i % 30 == 0);
        for (size_t k = 0; k < pcm.size(); ++k)
            pcm[k] = static_cast<int16_t>(std::sin((i * 1470.0 + k / 2) * 0.05) * 8000);
        avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size() * 2));
    }
    return avi.CloseZEM() == 0;
}

void PlayTiming(const std::string& path, double seconds)
{
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 0) != CAviFile::kOpenOk) return;
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(192000);
    const double period = avi.m_MicroSecPerFrame / 1e6;
    std::vector<double> stray;
    int32_t lastIndex = -1, passed = 0;
    std::vector<uint8_t> sound(192000);
    const Clock::time_point start = Clock::now();
    avi.StartPlay(&que, &ring, 1, 0, -1, -1, -1, 0, 0.0);
    double soundDue = 0;
    while (Seconds(start, Clock::now()) < seconds && !avi.IsDecodeEndOfFile()) {
        while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) {
            const double now = Seconds(start, Clock::now());
            const double t = q->time;
            stray.push_back((now - t) / period);
            const int32_t index = static_cast<int32_t>(std::lround(t / period));
            if (lastIndex >= 0) passed += index - lastIndex - 1;
            lastIndex = index;
            FreeVideoQue(q);
        }
        // The sound device takes 44.1 kHz stereo 16-bit in 10 ms pieces.
        const double now = Seconds(start, Clock::now());
        while (soundDue < now) {
            ring.Read(sound.data(), 1764, 0);
            soundDue += 0.01;
        }
        usleep(1000);
    }
    avi.StopPlay();
    while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
    if (stray.empty()) return;
    // The first frame sets the offset of the clock (thread start-up).
    const double base = stray.front();
    double worst = 0, sum = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < stray.size(); ++i) {
        const double s = std::fabs(stray[i] - base);
        if (s > worst) worstAt = i;
        worst = std::max(worst, s);
        sum += s;
    }
    std::vector<double> sorted;
    for (double s : stray) sorted.push_back(std::fabs(s - base));
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const size_t over = static_cast<size_t>(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), 1.0));
    std::printf("play thread: %.0f s at 30 fps: %zu frames shown, %d passed over; arrival strays from the clock "
                "by %.3f frames at most (frame %zu), %.3f at the 99th percentile, %.3f on average, %zu frames "
                "more than one frame off (start-up %.1f ms) -> %s\n",
                seconds, stray.size(), passed, worst, worstAt, p99, sum / stray.size(), over, base * period * 1000,
                worst <= 1.0 ? "within one frame" : "MORE than one frame");
}

void DecodeTiming(const std::string& path, int32_t frames, int32_t w, int32_t h)
{
    double threadSec = 0, apiSec = 0;
    {
        CAviFile avi;
        avi.ReadOpen(path.c_str(), 1 << 20, 2, 0);
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(192000);
        std::vector<uint8_t> sound(192000);
        const Clock::time_point t0 = Clock::now();
        avi.StartPlay(&que, &ring, 0, 0, 48000, 2, 16, 0, 0.0);
        int32_t got = 0;
        while (!(avi.IsDecodeEndOfFile() && que.GetContentNum() == 0 && ring.GetValidSize() == 0)) {
            bool any = false;
            while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) {
                FreeVideoQue(q);
                ++got;
                any = true;
            }
            if (ring.Read(sound.data(), static_cast<int32_t>(sound.size()), 0) > 0) any = true;
            if (!any) usleep(200);
        }
        threadSec = Seconds(t0, Clock::now());
        avi.StopPlay();
        if (got != frames) std::printf("decode thread delivered %d of %d frames\n", got, frames);
    }
    {
        CAviFile avi;
        avi.ReadOpen(path.c_str(), 1 << 20, 2, 0);
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        const Clock::time_point t0 = Clock::now();
        for (int32_t i = 0; i < frames; ++i) {
            avi.m_VideoPlayIndexNo = i;
            avi.GetVideoFrame32(px.data());
        }
        apiSec = Seconds(t0, Clock::now());
    }
    std::printf("decode thread: %d frames %dx%d with sound to 48 kHz in %.3f s (%.0f fps); per-frame API without "
                "sound %.3f s (%.0f fps); ratio %.2f\n",
                frames, w, h, threadSec, frames / threadSec, apiSec, frames / apiSec, threadSec / apiSec);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
    char dir[] = "/tmp/bench_threads_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/play.zem";
    const int32_t frames = static_cast<int32_t>(seconds * 30) + 30;
    const int32_t w = 320, h = 240;
    if (!WriteMovie(path, frames, w, h)) {
        std::printf("cannot write the movie\n");
        return 1;
    }
    PlayTiming(path, seconds);
    DecodeTiming(path, frames, w, h);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
