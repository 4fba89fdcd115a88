// The editor's pitch shifter: refusals, "keep pitch" through the exports'
// speed change at every speed, exact block sizes, the limits of every
// depth, and no thread left behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EditWave.h"
#include "ExportShaping.h"
#include "SoundCheck.h"
#include "TestSupport.h"
#include "winport.h"

using namespace zemcut;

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

// What an export does with "keep pitch": the source read in pieces of
// 0.1 s, each resampled for the speed, gathered into blocks of 4096 frames
// and each block shifted by 1 / speed. The tone comes out at its own pitch
// within 5 cents, and the sound is as long as the speed makes it (within a
// block).
TEST(EditWavePitch, KeepPitchThroughTheSpeedChangeAtEverySpeed)
{
    const double speeds[] = {0.1, 0.25, 0.5, 0.75, 1.25, 1.5, 2.0, 3.0, 4.0, 8.0};
    const double tones[] = {150, 500, 1000, 3000};
    constexpr int32_t kBlock = 4096 * 4;
    constexpr int32_t kRead = kRate / 10 * 4;
    for (double speed : speeds) {
        for (double hz : tones) {
            if (hz * std::max(speed, 1.0) > 0.4 * kRate) continue;
            SCOPED_TRACE(testing::Message() << hz << " Hz at speed " << speed);
            CEditWave w;
            PitchPtr p = MakePitch(w, 2, kRate, 16, 1.0 / speed, speed);
            ASSERT_NE(p, nullptr);
            // Enough source for a second of output.
            const auto frames = static_cast<int64_t>(std::ceil(kRate * speed)) + kRead / 4;
            const Bytes in = soundcheck::Tone16(2, frames, hz, kRate, {8000, 8000});
            Bytes out, block;
            for (size_t at = 0; at < in.size(); at += kRead) {
                const auto n = static_cast<int32_t>(std::min<size_t>(kRead, in.size() - at));
                const int32_t m = SpeedChangeOutBytes(n, speed);
                if (m < 4) continue;
                Bytes changed(static_cast<size_t>(m));
                MakeSpeedChangeData(2, speed, reinterpret_cast<const int16_t*>(in.data() + at), n,
                                    reinterpret_cast<int16_t*>(changed.data()), m);
                block.insert(block.end(), changed.begin(), changed.end());
                while (block.size() >= kBlock) {
                    Bytes shifted(kBlock);
                    ASSERT_EQ(w.Pitch(p.get(), block.data(), shifted.data(), kBlock), kBlock);
                    out.insert(out.end(), shifted.begin(), shifted.end());
                    block.erase(block.begin(), block.begin() + kBlock);
                }
            }
            const double want = static_cast<double>(in.size()) / speed;
            EXPECT_NEAR(static_cast<double>(out.size() + block.size()), want, kBlock);
            ASSERT_GE(out.size(), 32768u * 4);
            for (int c = 0; c < 2; ++c) {
                const std::vector<double> x = soundcheck::Channel16(out, 2, c,
                                                                    static_cast<int64_t>(out.size() / 4) - 32768,
                                                                    32768);
                EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, kRate, hz), hz), 0.0, 5.0) << "channel " << c;
            }
        }
    }
}

// The pitch factor alone (the audio change tool's semitones) moves a tone
// by exactly that factor.
TEST(EditWavePitch, MovesTonesByThePitchFactor)
{
    for (double pitch : {2.0, 0.5, 1.0833333, 0.9166667}) {
        SCOPED_TRACE(pitch);
        CEditWave w;
        PitchPtr p = MakePitch(w, 2, kRate, 16, pitch, 1.0);
        ASSERT_NE(p, nullptr);
        const Bytes in = soundcheck::Tone16(2, kRate * 2, 1000, kRate, {8000, 8000});
        const Bytes out = Shift(w, p.get(), in, 16384);
        ASSERT_EQ(out.size(), in.size());
        const std::vector<double> x = soundcheck::Channel16(out, 2, 1, kRate / 2, 32768);
        EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, kRate, 1000 * pitch), 1000 * pitch), 0.0, 5.0);
    }
}

TEST(EditWavePitch, LevelOfWhatIsKeptAndWhatIsDropped)
{
    struct Row {
        const char* what;
        double toneHz, pitch;
        double lowDb, highDb;  // output level against the input's
    };
    // 15 kHz x 4 lies far above half the rate: the read four times as fast
    // low-passes it away first.
    const Row rows[] = {{"pitch 1 keeps the level", 1000, 1.0, -0.2, 0.2},
                        {"what would land above half the rate is dropped", 15000, 4.0, -1000, -26}};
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

TEST(EditWavePitch, RecordsLeaveNoThreadBehind)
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
    // Were any thread started and detached, give it a moment to leave.
    int after = ThreadCount();
    for (int i = 0; i < 100 && after > before; ++i) {
        Sleep(10);
        after = ThreadCount();
    }
    EXPECT_EQ(after, before);
}

}  // namespace
