/*
 * Makes a test movie whose frames carry their own number in the picture, adds transitions, and
 * watches a play to report which frames the preview shows. The writer paints the number in binary
 * as light and dark stripes; the watch samples the preview buffer again and again while it handles
 * events itself. Each verb returns its event line, or an empty string when the name, the word
 * count or a checked value does not fit.
 */
#include "harness_playback.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "DialogThreads.h"
#include "PreviewRender.h"
#include "harness_preview.h"

using namespace zemcut;

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kRate = 44100;
// The sound rate divides evenly by this, 44100 / 25 = 1764 samples a frame, so sound and picture
// stay the same length; a rate with a remainder would let them drift.
constexpr int32_t kFps = 25;

// Bit k of frame i lights columns 8k..8k+7, at the levels a limited-range
// movie shows as black and white.
bool WriteNumberedToneZem(const char* path, int32_t frames, double hz)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path, kWidth, kHeight, kFps, 1, 90, kRate, 2, 16, 0, 0, 1)) return false;
    std::vector<uint32_t> picture(static_cast<size_t>(kWidth) * kHeight);
    std::vector<int16_t> pcm;
    // Counts on across frames, so the sine keeps its phase and has no jump where one frame's sound
    // meets the next.
    int64_t sample = 0;
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                // Eight stripes fit the width, so the picture holds the low eight bits of the
                // number: frame 5 (binary 101) lights columns 0 to 7 and 16 to 23.
                const bool lit = (i >> (x / 8)) & 1;
                picture[static_cast<size_t>(y) * kWidth + x] = lit ? 0xFFEBEBEBu : 0xFF101010u;
            }
        }
        if (avi.WriteZEMVideo(picture.data(), i % kFps == 0 ? 1 : 0) < 0) return false;
        pcm.clear();
        for (int32_t s = 0; s < kRate / kFps; ++s, ++sample) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(sample) / kRate));
            pcm.push_back(v);
            pcm.push_back(v);
        }
        // The size is in bytes: 1764 samples x 2 channels x 2 bytes = 7056 for each frame.
        if (avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size() * sizeof(int16_t))) < 0) return false;
    }
    return avi.CloseZEM() == 0;
}

// Lock held. True when a stripe of the middle row is half lit.
bool IsBlend(const PreviewBuffer& b)
{
    if (!b.m_RawData || b.m_RawDataCX < 8 || b.m_RawDataCY < 1) return false;
    const uint32_t* row = b.m_RawData.get() + static_cast<size_t>(b.m_RawDataCY / 2) * b.m_RawDataCX;
    // Looks at the green level near the middle of each stripe, away from its edges. Unmixed
    // stripes are near 16 or 235 and fall outside the limits, while an even mix of the two, about
    // 125, falls inside; a mix close to either end counts as no blend.
    for (int k = 0; k * 8 + 4 < b.m_RawDataCX && k < 30; ++k) {
        const uint32_t g = (row[k * 8 + 4] >> 8) & 0xFF;
        if (g > 48 && g < 208) return true;
    }
    return false;
}

}  // namespace

std::string RunPlaybackVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w[0] == "write-zem" && w.size() == 4) {
        const int frames = std::atoi(w[2].c_str());
        const double hz = std::strtod(w[3].c_str(), nullptr);
        // The condition on hz is written as a negated range so that "nan", which strtod accepts,
        // is refused too. The upper limit is half the sample rate, 22050, above which the tone
        // could not be represented.
        if (frames < 1 || frames > 10000 || !(hz > 0 && hz < kRate / 2)) return {};
        const bool ok = WriteNumberedToneZem(w[1].c_str(), frames, hz);
        return std::string("{\"ev\":\"write-zem\",\"ok\":") + (ok ? "true" : "false") + "}";
    }
    if (w[0] == "transition" && (w.size() == 2 || w.size() == 3)) {
        tagTransitionChoice choice;
        choice.seconds = std::strtod(w[1].c_str(), nullptr);
        choice.type = w.size() == 3 ? std::atoi(w[2].c_str()) : 0;
        const bool ok = ApplyTransitionAdd(app, choice, [](std::string&) { return false; });
        return std::string("{\"ev\":\"transition\",\"ok\":") + (ok ? "true" : "false") + "}";
    }
    if (w[0] == "play-watch" && w.size() == 2) {
        const double seconds = std::atof(w[1].c_str());
        if (!(seconds > 0 && seconds <= 120)) return {};
        PreviewBuffer& b = *app.previewBuffer();
        std::string frames;
        // No number that passes the test for n >= 0 equals this, so the first readable frame is
        // always listed.
        int lastNumber = -2;
        bool lastBlend = false;
        QElapsedTimer t;
        t.start();
        // An item change stops and restarts the play within one tick, so
        // only a stop that lasts ends the watch.
        QElapsedTimer stopped;
        while (t.elapsed() < seconds * 1000) {
            // Playing clears the stop clock, and a stop must last over 300 ms to end the watch. A
            // watch begun with nothing playing therefore ends after about that time too.
            if (app.m_PlayStat.load() == 1) {
                stopped.invalidate();
            } else if (!stopped.isValid()) {
                stopped.start();
            } else if (stopped.elapsed() > 300) {
                break;
            }
            // This loop holds up the caller, so events are handled here to let this thread's
            // timers and queued work go on; the 5 ms limit keeps the samples close together.
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            int32_t item = -1;
            app.editListSnapshot(&item);
            b.lockBuffer();
            // Number and blend are read under one lock, so both describe the same picture.
            const int n = PreviewFrameNumber(b);
            const bool blend = IsBlend(b);
            b.unlockBuffer();
            if (n >= 0 && (n != lastNumber || blend != lastBlend)) {
                // An entry is number, item, blend: [12,0,1] is frame 12 seen blended while item 0
                // was current.
                frames += (frames.empty() ? "[" : ",[") + std::to_string(n) + "," + std::to_string(item) + "," +
                          (blend ? "1" : "0") + "]";
            }
            // Updated for unreadable pictures as well, so a number that returns after one is
            // listed again.
            lastNumber = n;
            lastBlend = blend;
        }
        return "{\"ev\":\"play-watch\",\"frames\":[" + frames +
               "],\"playStat\":" + std::to_string(app.m_PlayStat.load()) + ",\"ms\":" + std::to_string(t.elapsed()) +
               "}";
    }
    return {};
}
