/*
 * Writes synthetic movies whose picture and sound can be computed again from the frame number,
 * then reads them back through CAviFile and checks them. MovingFrame makes the pictures;
 * WriteMovie feeds them to the writer and notes which source frame each index shows and which
 * sound went in. RoundTrip decodes in several orders and compares with those notes exactly, while
 * RoundTripDct accepts a loss against the source but demands the same pixels from every order and
 * thread count it tries.
 */
#include "codec_movie_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "Adpcm.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "avi_test_support.h"

namespace codectest {

// The result depends on w, h and i alone, so a checker can rebuild a frame instead of storing it.
// Over a gradient lie a moving box and a six-row band of noise; at 200x120, frame 10 has a 40x24
// box at (30, 20) and noise in rows 60 to 65.
std::vector<uint32_t> MovingFrame(int32_t w, int32_t h, int32_t i)
{
    // Frames 100..119 repeat frame 100: long runs of zero difference.
    const int32_t t = i >= 100 && i < 120 ? 100 : i;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    // Seeding from t rather than i gives the repeated frames the same noise too.
    uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t r = static_cast<uint32_t>(x * 255 / w), g = static_cast<uint32_t>(y * 255 / h), b = 64;
            // The corner wraps but the box does not: at the right or bottom edge it is cut off.
            // Below five pixels a side, w / 5 or h / 5 is 0 and there is no box.
            const int32_t bx = (t * 3) % w, by = (t * 2) % h;
            if (x >= bx && x < bx + w / 5 && y >= by && y < by + h / 5) {
                // Near the right edge r can pass 250 (253 at x = 199 of 200), and the unsigned
                // result wraps. Its low byte is still the red value, and the excess bits fall into
                // the fourth byte, which is 0xff anyway.
                r = 250 - r;
                b = 200;
            }
            if (y >= h / 2 && y < h / 2 + 6) {
                // The seed moves on once per band pixel, so the noise depends on the row-by-row
                // scan order.
                seed = seed * 1664525u + 1013904223u;
                g = seed >> 24;
            }
            f[static_cast<size_t>(y) * w + x] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
    return f;
}

// Appends one entry per index to shows, the source frame visible there, and with sound on one
// uncompressed chunk per index to pcm. Neither vector is cleared first.
bool WriteMovie(const std::string& path, const MovieOptions& s, std::vector<int32_t>* shows,
                std::vector<std::vector<uint8_t>>* pcm)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), s.w, s.h, 30.0, s.codec, 80, s.sound ? 8000 : 0, 2, 16, s.adpcm, s.inputMode,
                          s.singleThreaded))
        return false;
    if (s.transformStage && !avi.StartTransformStage()) return false;
    // 267 is one frame's share of 8000 samples at 30 frames a second, rounded up from 266.7.
    const int32_t samples = s.adpcm ? zemriff::AdpcmBlockSamples(8000) : 267;
    int32_t last = -1;
    for (int32_t i = 0; i < s.frames; ++i) {
        // The first frame is never empty, since there would be nothing to repeat. Empty wins over
        // a due key frame: with emptyEvery 7 and keyEvery 10, index 20 is empty, shows frame 19,
        // and no key frame is asked there.
        const bool empty = s.emptyEvery && i % s.emptyEvery == s.emptyEvery - 1 && last >= 0;
        if (empty) {
            avi.WriteZEMVideo(nullptr, 0);
        } else {
            auto f = MovingFrame(s.w, s.h, i);
            avi.WriteZEMVideo(f.data(), i % s.keyEvery == 0 ? 1 : 0);
            last = i;
        }
        shows->push_back(last);
        if (s.sound) {
            // Four bytes per sample: two channels of 16 bits, so k below runs over the interleaved
            // values of both.
            std::vector<uint8_t> p(static_cast<size_t>(samples) * 4);
            for (size_t k = 0; k < p.size() / 2; ++k) {
                // A sawtooth from -4000 to 3917, shifted by 31 steps per chunk so that
                // neighbouring chunks differ. The sum is done in size_t, so the subtraction wraps
                // and the cast to int16_t brings the negative value back.
                const int16_t v = static_cast<int16_t>(8000 * ((k + i * 31) % 97) / 97 - 4000);
                std::memcpy(p.data() + 2 * k, &v, 2);
            }
            if (!avi.WriteZEMAudio(p.data(), static_cast<int32_t>(p.size()))) return false;
            pcm->push_back(std::move(p));
        }
    }
    return avi.CloseZEM() == 0;
}

std::vector<uint32_t> Expected(int32_t codec, int32_t w, int32_t h, int32_t i)
{
    return ExpectedOf(codec, w, h, MovingFrame(w, h, i));
}

// Codecs 0 and 4 go through YV12, which loses colour detail, so the source takes the same trip
// before an exact comparison. Other codecs get the source back unchanged.
std::vector<uint32_t> ExpectedOf(int32_t codec, int32_t w, int32_t h, std::vector<uint32_t> f)
{
    if (codec == 0 || codec == 4) {
        std::vector<uint8_t> yv(static_cast<size_t>(w) * h * 2 + 16, 0);
        CBmpUtil::Raw_RGBtoYV12(f.data(), w, h, yv.data(), 0);
        CBmpUtil::Raw_RGBtoYV12Edge(f.data(), w, h, yv.data(), 0);
        std::vector<uint32_t> out(f.size());
        CBmpUtil::Raw_YV12toRGB(yv.data(), out.data(), w, h, 0);
        CBmpUtil::Raw_YV12EdgeToRGB(yv.data(), out.data(), w, h, 0);
        return out;
    }
    return f;
}

bool SamePicture(int32_t codec, const uint32_t* a, const uint32_t* b, size_t pixels)
{
    // The fourth byte is left out for these two codecs; the others must match in all 32 bits.
    if (codec == 1 || codec == 5) {
        for (size_t k = 0; k < pixels; ++k)
            if ((a[k] ^ b[k]) & 0x00ffffffu) return false;
        return true;
    }
    return std::memcmp(a, b, pixels * 4) == 0;
}

// Decodes frame i and compares it with what the movie shows there.
static void CheckFrame(CAviFile& avi, const Movie& m, Expect& ex, int32_t i, const char* how)
{
    // An ASSERT in this helper leaves only the helper, so the caller's loop goes on to the next
    // frame.
    std::vector<uint32_t> got(static_cast<size_t>(m.options.w) * m.options.h, 0);
    avi.m_VideoPlayIndexNo = i;
    ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1) << how << " frame " << i;
    const auto& want = ex.Of(m.shows[static_cast<size_t>(i)]);
    ASSERT_TRUE(codectest::SamePicture(m.options.codec, got.data(), want.data(), got.size())) << how << " frame " << i;
}

static void CheckSound(CAviFile& avi, const Movie& m)
{
    const int32_t a = avi.GetAudioStreamNo();
    ASSERT_GE(a, 0);
    ASSERT_EQ(avi.GetIndexNum(a), static_cast<int32_t>(m.pcm.size()));
    // One encoder serves all chunks in file order, so any state it carries runs on from chunk to
    // chunk.
    CAdpcm enc;
    for (size_t i = 0; i < m.pcm.size(); ++i) {
        uint32_t word = 0;
        ASSERT_TRUE(avi.ReadChunkToWorkBuf(a, static_cast<int32_t>(i), &word));
        std::vector<uint8_t> want = m.pcm[i];
        if (m.options.adpcm) {
            // Four bits per 16-bit value make a quarter of the size, with 8 bytes to spare; the
            // resize then trims the block to the length Encode returns.
            std::vector<uint8_t> block(want.size() / 4 + 8);
            block.resize(static_cast<size_t>(enc.Encode(want.data(), static_cast<int>(want.size()), 2, block.data())));
            want = block;
        }
        // Only the low 31 bits are compared as the byte count.
        ASSERT_EQ(word & 0x7fffffffu, want.size());
        ASSERT_EQ(0, std::memcmp(avi.m_WorkBuf, want.data(), want.size())) << "sound chunk " << i;
    }
}

void RoundTrip(const Variant& v)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("m.avi");
    Movie m;
    m.options.codec = v.codec;
    m.options.singleThreaded = v.single;
    m.options.adpcm = v.adpcm;
    m.options.w = v.w;
    m.options.h = v.h;
    m.options.frames = v.frames;
    ASSERT_TRUE(codectest::WriteMovie(path, m.options, &m.shows, &m.pcm));

    CAviFile avi;
    avi.SetHuffmanDecodeThreadWish(v.threads);
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
    EXPECT_EQ(avi.GetHuffmanDecodeThreadNum(), v.threads);
    ASSERT_EQ(avi.GetIndexNum(avi.GetVideoStreamNo()), v.frames);
    Expect ex(v.codec, v.w, v.h);
    // Forward decoding can build on the frame just decoded; the backward and random passes make
    // the reader reach a frame without its predecessor being the last one shown.
    for (int32_t i = 0; i < v.frames; ++i) CheckFrame(avi, m, ex, i, "forward");
    for (int32_t i = v.frames - 1; i >= 0; --i) CheckFrame(avi, m, ex, i, "backward");
    std::vector<int32_t> order(static_cast<size_t>(v.frames));
    for (int32_t i = 0; i < v.frames; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int32_t i : order) CheckFrame(avi, m, ex, i, "random");
    // An index outside the movie shows the last frame.
    std::vector<uint32_t> a(static_cast<size_t>(v.w) * v.h), b(a.size());
    avi.m_VideoPlayIndexNo = -1;
    ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(a.data())), 1);
    EXPECT_TRUE(codectest::SamePicture(v.codec, a.data(), ex.Of(m.shows.back()).data(), a.size()));
    CheckSound(avi, m);
}

// Compares the three low bytes of each pixel. Equal pictures give 99, which avoids dividing by
// zero; an error of one level everywhere gives about 48.1 dB.
static double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    double se = 0;
    for (size_t k = 0; k < a.size(); ++k)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>((a[k] >> (8 * c)) & 255) -
                             static_cast<double>((b[k] >> (8 * c)) & 255);
            se += d * d;
        }
    const double mse = se / (3.0 * static_cast<double>(a.size()));
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

static std::vector<std::vector<uint32_t>> Sequential(const std::string& path, int32_t frames, int32_t px,
                                                     int32_t threads)
{
    CAviFile avi;
    avi.SetHuffmanDecodeThreadWish(threads);
    std::vector<std::vector<uint32_t>> out;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A frame that
    // fails to decode is still added, so the indexes stay aligned.
    EXPECT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
    for (int32_t i = 0; i < frames; ++i) {
        std::vector<uint32_t> got(static_cast<size_t>(px));
        avi.m_VideoPlayIndexNo = i;
        EXPECT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1) << i;
        out.push_back(std::move(got));
    }
    return out;
}

// The coding is lossy, so the source only sets a quality floor. The in-order decode, once past
// that floor, becomes the exact reference for seeking and for threads.
void RoundTripDct(const DctCase& c)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("d.avi");
    codectest::Movie m;
    m.options.codec = c.codec;
    m.options.singleThreaded = c.single;
    m.options.adpcm = c.adpcm;
    m.options.frames = c.frames;
    m.options.w = c.w;
    m.options.h = c.h;
    ASSERT_TRUE(codectest::WriteMovie(path, m.options, &m.shows, &m.pcm));
    const int32_t w = m.options.w, h = m.options.h, px = w * h;
    const auto seq = Sequential(path, c.frames, px, 0);
    ASSERT_EQ(seq.size(), static_cast<size_t>(c.frames));
    double worst = 99;
    for (int32_t i = 0; i < c.frames; ++i)
        worst = std::min(worst, Psnr(seq[static_cast<size_t>(i)],
                                     codectest::MovingFrame(w, h, m.shows[static_cast<size_t>(i)])));
    // The worst frame decides, so one bad picture cannot hide in an average. 25 dB is a mean
    // square error of about 206, or some 14 levels per channel.
    EXPECT_GE(worst, 25.0);
    ::testing::Test::RecordProperty("worst_psnr", std::to_string(worst));

    CAviFile avi;
    avi.SetHuffmanDecodeThreadWish(8);
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
    std::vector<int32_t> order(static_cast<size_t>(c.frames));
    for (int32_t i = 0; i < c.frames; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    // Backward from the end (one frame back each time), then random.
    std::vector<int32_t> visits;
    // At most the last 40 frames are walked backward: 100 frames give 99 down to 60. The shuffled
    // order after it visits every frame once.
    for (int32_t i = c.frames - 1; i >= std::max(0, c.frames - 40); --i) visits.push_back(i);
    visits.insert(visits.end(), order.begin(), order.end());
    for (int32_t i : visits) {
        std::vector<uint32_t> got(static_cast<size_t>(px));
        avi.m_VideoPlayIndexNo = i;
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1) << i;
        // Both sides come from the decoder, so even the fourth byte must agree.
        ASSERT_EQ(got, seq[static_cast<size_t>(i)]) << "frame " << i;
    }
    // Huffman decode threads do not change the pictures.
    EXPECT_EQ(Sequential(path, c.frames, px, 4), seq);
}

// googletest wants unique names of letters, digits and underscores, so cases must differ in a
// field used here.
std::string DctCaseName(const ::testing::TestParamInfo<DctCase>& info)
{
    const DctCase& c = info.param;
    return "codec" + std::to_string(c.codec) + (c.single ? "_single" : "_threaded") + (c.adpcm ? "_adpcm" : "_pcm") +
           "_" + std::to_string(c.frames) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h);
}

// The frame count is not in the name, so two variants that differ only in it would clash.
std::string VariantName(const ::testing::TestParamInfo<Variant>& info)
{
    const Variant& v = info.param;
    return "codec" + std::to_string(v.codec) + (v.single ? "_single" : "_threaded") + (v.adpcm ? "_adpcm" : "_pcm") +
           "_" + std::to_string(v.w) + "x" + std::to_string(v.h) + "_dt" + std::to_string(v.threads);
}

}  // namespace codectest
