// The editor's pitch shifter: engine choice, refusals, where tones end up,
// exact block sizes, the limits of every depth and the worker threads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EditWave.h"
#include "SoundCheck.h"
#include "winport.h"

namespace {

using soundcheck::Bytes;

constexpr int kRate = 44100;

struct PitchDeleter {
    CEditWave* wave;
    void operator()(zemcut::tagPitchPara* p) const { wave->DelPitch(p); }
};
using PitchPtr = std::unique_ptr<zemcut::tagPitchPara, PitchDeleter>;

PitchPtr MakePitch(CEditWave& w, int ch, int rate, int bits, double pitch, double speed)
{
    return PitchPtr(w.SetPitch(ch, rate, bits, pitch, speed), PitchDeleter{&w});
}

// Runs a whole stream through the shifter in blocks of `block` bytes.
Bytes Shift(CEditWave& w, zemcut::tagPitchPara* p, const Bytes& in, size_t block)
{
    Bytes out;
    for (size_t pos = 0; pos < in.size(); pos += block) {
        const size_t len = std::min(block, in.size() - pos);
        Bytes a(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + len));
        Bytes o(len);
        EXPECT_EQ(w.Pitch(p, a.data(), o.data(), static_cast<int32_t>(len)), static_cast<int32_t>(len));
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST(EditWavePitch, SpeedPicksEngineAndFftSize)
{
    struct Row {
        double speed;
        bool overlapping;
        int32_t fftSize;
    };
    const Row rows[] = {{2.0, false, 2048}, {1.5, false, 4096}, {1.0, false, 4096},  {0.51, false, 4096},
                        {0.5, true, 8192},  {0.3, true, 8192},  {0.25, true, 16384}, {0.125, true, 32768}};
    CEditWave w;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.speed);
        PitchPtr p = MakePitch(w, 2, kRate, 16, 1.0 / r.speed, r.speed);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->fftSize, r.fftSize);
        EXPECT_EQ(p->ex != nullptr, r.overlapping);
        EXPECT_EQ(p->oversampling, 2);
        EXPECT_EQ(p->workRate, 2 * kRate);
        if (p->ex) {
            EXPECT_EQ(p->ex->fftSize, r.fftSize);
        }
    }
}

TEST(EditWavePitch, RefusesWhatNoEngineCanRun)
{
    struct Row {
        const char* what;
        int ch, rate, bits;
        double pitch, speed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"negative pitch", 2, kRate, 16, -1.0, 1.0},
        {"zero pitch", 2, kRate, 16, 0.0, 1.0},
        {"NaN pitch", 2, kRate, 16, nan, 1.0},
        {"infinite pitch", 2, kRate, 16, inf, 1.0},
        {"zero speed", 2, kRate, 16, 1.0, 0.0},
        {"NaN speed", 2, kRate, 16, 1.0, nan},
        {"negative speed", 2, kRate, 16, 1.0, -0.5},
        {"3 channels", 3, kRate, 16, 1.0, 1.0},
        {"0 channels", 0, kRate, 16, 1.0, 1.0},
        {"12 bits", 2, kRate, 12, 1.0, 1.0},
        {"rate 0", 2, 0, 16, 1.0, 1.0},
        {"negative rate", 1, -8000, 16, 1.0, 1.0},
    };
    CEditWave w;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(w.SetPitch(r.ch, r.rate, r.bits, r.pitch, r.speed), nullptr);
    }
    EXPECT_EQ(w.Pitch(nullptr, nullptr, nullptr, 16), 0);
    w.DelPitch(nullptr);
}

TEST(EditWavePitch, MovesTonesByThePitchFactor)
{
    struct Row {
        double toneHz, pitch, speed, expectHz;
    };
    // The last row: a 1 kHz tone slowed to half speed is a 500 Hz tone; the
    // overlapping engine at pitch 2 brings it back to 1 kHz.
    const Row rows[] = {
        {1000, 1.0, 1.0, 1000}, {1000, 2.0, 1.0, 2000}, {1000, 0.5, 1.0, 500},
        {1000, 1.5, 1.5, 1500}, {500, 2.0, 0.5, 1000},  {1000, 1.0, 2.0, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.toneHz << " Hz x " << r.pitch << " at speed " << r.speed);
        CEditWave w;
        PitchPtr p = MakePitch(w, 2, kRate, 16, r.pitch, r.speed);
        ASSERT_NE(p, nullptr);
        const Bytes in = soundcheck::Tone16(2, kRate * 2, r.toneHz, kRate, {8000, 8000});
        const Bytes out = Shift(w, p.get(), in, 16384);
        ASSERT_EQ(out.size(), in.size());
        for (int c = 0; c < 2; ++c) {
            const std::vector<double> x = soundcheck::Channel16(out, 2, c, kRate / 2, 32768);
            // Within one bin of the shifter's FFT (at the doubled rate).
            EXPECT_NEAR(soundcheck::PeakHz(x, kRate), r.expectHz, 2.0 * kRate / p->fftSize);
        }
    }
}

TEST(EditWavePitch, LevelOfWhatIsKeptAndWhatIsDropped)
{
    struct Row {
        const char* what;
        double toneHz, pitch;
        double lowDb, highDb;  // output level against the input's
    };
    // 15 kHz at the doubled rate is bin 0.17 N: x 4 lands past N/2. What
    // remains is the leakage of the unwindowed frames, far below the tone.
    const Row rows[] = {{"pitch 1 keeps the level", 1000, 1.0, -0.2, 0.2},
                        {"targets above the frame are dropped", 15000, 4.0, -200, -26}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CEditWave w;
        PitchPtr p = MakePitch(w, 2, kRate, 16, r.pitch, 1.0);
        ASSERT_NE(p, nullptr);
        const Bytes in = soundcheck::Tone16(2, kRate, r.toneHz, kRate, {10000, 10000});
        const Bytes out = Shift(w, p.get(), in, 16384);
        for (int c = 0; c < 2; ++c) {
            const double inRms = soundcheck::Rms(soundcheck::Channel16(in, 2, c, 8192, 16384));
            const double outRms = soundcheck::Rms(soundcheck::Channel16(out, 2, c, 8192, 16384));
            const double db = 20 * std::log10(std::max(outRms, 1e-9) / inRms);
            EXPECT_GE(db, r.lowDb);
            EXPECT_LE(db, r.highDb);
        }
    }
}

TEST(EditWavePitch, EightBitSilenceStartsWithoutAStep)
{
    for (double speed : {0.5, 0.25, 1.0}) {
        SCOPED_TRACE(speed);
        CEditWave w;
        PitchPtr p = MakePitch(w, 1, 22050, 8, 1.0 / speed, speed);
        ASSERT_NE(p, nullptr);
        const Bytes in(8192, 128);
        const Bytes out = Shift(w, p.get(), in, 4096);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 128, 2) << "sample " << i;
    }
}

TEST(EditWavePitch, WritesExactlyTheBlockAndNoMore)
{
    struct Row {
        int ch, bits;
        double pitch, speed;
    };
    const Row rows[] = {{2, 16, 1.0, 1.0}, {2, 16, 2.0, 0.5}, {1, 8, 0.8, 1.25}, {2, 24, 1.0, 1.0}, {1, 32, 1.5, 0.25}};
    for (const Row& r : rows) {
        CEditWave w;
        PitchPtr p = MakePitch(w, r.ch, kRate, r.bits, r.pitch, r.speed);
        ASSERT_NE(p, nullptr);
        for (int32_t bytes : {4, 4096, 16384, 16388, 6, 1}) {
            SCOPED_TRACE(testing::Message() << r.ch << " ch " << r.bits << " bits, " << bytes << " bytes");
            // Exactly sized heap buffers with guard bytes after out, which
            // must stay untouched (and the sanitizer sees any write beyond).
            std::vector<uint8_t> in(static_cast<size_t>(bytes));
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37);
            std::vector<uint8_t> out(static_cast<size_t>(bytes) + 16, 0xA5);
            EXPECT_EQ(w.Pitch(p.get(), in.data(), out.data(), bytes), bytes);
            for (size_t i = static_cast<size_t>(bytes); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
        }
    }
}

TEST(EditWavePitch, FullScaleStaysWithinEveryDepth)
{
    // A full-scale tone through pitch 1: the results touch the limits and
    // are stored at the symmetric ones, never wrapped to the negative end.
    for (int bits : {24, 32, 16, 8}) {
        SCOPED_TRACE(bits);
        CEditWave w;
        PitchPtr p = MakePitch(w, 1, kRate, bits, 1.0, 1.0);
        ASSERT_NE(p, nullptr);
        const int64_t limit = (int64_t{1} << (bits - 1)) - 1;
        const int bytesPer = bits / 8;
        const int64_t frames = 16384;
        Bytes in(static_cast<size_t>(frames * bytesPer));
        for (int64_t i = 0; i < frames; ++i) {
            // A square-ish wave at full scale overshoots after the shift.
            const int64_t v = (i / 50) % 2 ? limit : -limit;
            const auto u = static_cast<uint64_t>(bits == 8 ? v + 128 : v);
            for (int b = 0; b < bytesPer; ++b)
                in[static_cast<size_t>(i * bytesPer + b)] = static_cast<uint8_t>(u >> (8 * b));
        }
        const Bytes out = Shift(w, p.get(), in, in.size());
        int64_t most = 0;
        for (int64_t i = 0; i < frames; ++i) {
            uint64_t u = 0;
            for (int b = 0; b < bytesPer; ++b) u |= uint64_t{out[static_cast<size_t>(i * bytesPer + b)]} << (8 * b);
            int64_t v = bits == 8 ? static_cast<int64_t>(u) - 128
                                  : static_cast<int64_t>(u << (64 - bits)) >> (64 - bits);
            ASSERT_GE(v, -limit) << "frame " << i;
            ASSERT_LE(v, limit) << "frame " << i;
            most = std::max(most, v);
        }
        EXPECT_EQ(most, limit);
    }
}

TEST(EditWavePitch, WorkersEndWithTheirRecord)
{
    const int before = ThreadCount();
    CEditWave w;
    Bytes in = soundcheck::Tone16(2, 2048, 440, kRate, {3000, 3000});
    Bytes out(in.size());
    for (int i = 0; i < 100; ++i) {
        zemcut::tagPitchPara* p = w.SetPitch(2, kRate, 16, 2.0, 0.5);
        ASSERT_NE(p, nullptr);
        if (i % 10 == 0) w.Pitch(p, in.data(), out.data(), static_cast<int32_t>(in.size()));
        w.DelPitch(p);
    }
    // The workers are detached: give the last ones a moment to leave.
    int after = ThreadCount();
    for (int i = 0; i < 100 && after > before; ++i) {
        Sleep(10);
        after = ThreadCount();
    }
    EXPECT_EQ(after, before);
}

TEST(EditWavePitch, RefusedWorkerLeavesNothingBehind)
{
    CEditWave w;
    for (int afterStarts : {0, 1}) {
        SCOPED_TRACE(afterStarts);
        CThreadStartRefusalForTest refuse(1, afterStarts);
        EXPECT_EQ(w.SetPitch(2, kRate, 16, 2.0, 0.5), nullptr);
    }
    zemcut::tagPitchPara* p = w.SetPitch(2, kRate, 16, 2.0, 0.5);
    ASSERT_NE(p, nullptr);
    w.DelPitch(p);
}

}  // namespace
