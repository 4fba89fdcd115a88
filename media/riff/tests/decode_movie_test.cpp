// ZEM movies written by the frame encoder and read back by the decoder:
// every lossless codec, both writer modes, PCM and ZE-ADPCM sound,
// sequential, backward and random access, decode thread counts, output
// modes, crop, empty chunks, damaged chunks; ffprobe as outside oracle.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "Adpcm.h"
#include "AviFile.h"
#include "AviFileDetail.h"
#include "BmpUtil.h"
#include "avi_test_support.h"
#include "codec_movie_support.h"

using codectest::MovieOptions;

namespace {

using codectest::Expect;
using codectest::Movie;
using codectest::Variant;

class DecodeMovie : public ::testing::TestWithParam<Variant> {};

TEST_P(DecodeMovie, RoundTripsInEveryAccessOrder) { codectest::RoundTrip(GetParam()); }

std::vector<Variant> Variants()
{
    // Per codec: 300 frames from one writer mode with one sound format, a
    // shorter movie from the other mode with the other sound, an odd size.
    std::vector<Variant> out;
    const int32_t threads[] = {0, 2, 4, 8};
    int k = 0;
    for (int32_t codec : {0, 1, 4, 5, 8}) {
        const int32_t a = codec % 2;
        out.push_back({codec, a, a, 96, 64, 300, threads[k++ % 4]});
        out.push_back({codec, 1 - a, 1 - a, 160, 120, 60, threads[k++ % 4]});
        out.push_back({codec, 0, 1, 33, 17, 40, threads[k++ % 4]});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeMovie, ::testing::ValuesIn(Variants()), codectest::VariantName);

// Every decode thread count gives the same pictures from one file.
TEST(DecodeThreads, CountsGiveEqualOutput)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("t.avi");
    Movie m;
    m.options.codec = 5;
    m.options.w = 320;
    m.options.h = 240;
    m.options.frames = 40;
    ASSERT_TRUE(codectest::WriteMovie(path, m.options, &m.shows, &m.pcm));
    std::vector<std::vector<uint32_t>> first;
    for (int32_t threads : {0, 2, 4, 8}) {
        CAviFile avi;
        avi.SetHuffmanDecodeThreadWish(threads);
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 3), CAviFile::kOpenOk);
        for (int32_t i = 0; i < m.options.frames; ++i) {
            std::vector<uint32_t> got(static_cast<size_t>(m.options.w) * m.options.h);
            avi.m_VideoPlayIndexNo = i;
            ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1);
            if (threads == 0)
                first.push_back(got);
            else
                ASSERT_EQ(got, first[static_cast<size_t>(i)]) << threads << " threads, frame " << i;
        }
    }
}

// Header fields and packets as ffprobe lists them: the codec tag, the frame
// count and the key flags of the index; empty chunks are no packets.
TEST(DecodeMovieProbe, FfprobeListsTagsFramesAndKeys)
{
    if (avitest::FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe not installed";
    const char* tags[] = {"ZEM1", "ZEM0", "ZEM2", "ZEM3", "ZEM5", "ZEM4", "ZEM6", "ZEM7", "ZEM8"};
    for (int32_t codec = 0; codec <= 8; ++codec) {
        SCOPED_TRACE(codec);
        avitest::TempDir dir;
        const std::string path = dir.Path("p.avi");
        Movie m;
        m.options.codec = codec;
        m.options.w = 64;
        m.options.h = 48;
        m.options.frames = 60;
        m.options.emptyEvery = 13;
        ASSERT_TRUE(codectest::WriteMovie(path, m.options, &m.shows, &m.pcm));
        std::vector<std::pair<std::string, std::string>> fields;
        ASSERT_TRUE(avitest::ProbeStreams(path, &fields));
        EXPECT_EQ(avitest::Field(fields, "s0.codec_tag_string"), tags[codec]);
        EXPECT_EQ(avitest::Field(fields, "s0.nb_frames"), "60");
        std::vector<avitest::ProbePacket> packets;
        ASSERT_TRUE(avitest::ProbePackets(path, false, &packets));
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        std::vector<bool> keys;
        for (int32_t i = 0; i < 60; ++i) {
            int64_t pos = 0;
            uint32_t word = 0;
            ASSERT_TRUE(avi.GetDataIndex(0, i, &pos, &word));
            if (word & 0x7fffffffu) keys.push_back(!(word & 0x80000000u));
        }
        std::vector<bool> probed;
        for (const auto& p : packets)
            if (p.stream == 0) probed.push_back(p.key);
        EXPECT_EQ(probed, keys);
        EXPECT_EQ(keys.size(), 60u - 60u / 13u);
    }
}

std::string WriteSmall(avitest::TempDir& dir, int32_t codec, int32_t single, int32_t frames)
{
    const std::string path = dir.Path("s" + std::to_string(codec) + ".avi");
    Movie m;
    m.options.codec = codec;
    m.options.w = 64;
    m.options.h = 48;
    m.options.frames = frames;
    m.options.emptyEvery = 0;
    m.options.singleThreaded = single;
    m.options.sound = 0;
    EXPECT_TRUE(codectest::WriteMovie(path, m.options, &m.shows, &m.pcm));
    return path;
}

// Output modes deliver the same picture in their layouts.
TEST(DecodeOutput, ModesTable)
{
    avitest::TempDir dir;
    const int32_t w = 64, h = 48;
    const size_t px = static_cast<size_t>(w) * h;
    for (int32_t codec : {0, 5, 8}) {
        SCOPED_TRACE(codec);
        const std::string path = WriteSmall(dir, codec, 0, 5);
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        avi.m_VideoPlayIndexNo = 3;
        std::vector<uint32_t> rgb(px), top(px), yv(px), want(px);
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(rgb.data())), 1);
        avi.SetOutputMode(3);
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(top.data())), 1);
        CBmpUtil::ReverseY_RGB32(want.data(), rgb.data(), w, h);
        EXPECT_TRUE(codectest::SamePicture(codec, top.data(), want.data(), px));
        // The same frame again in mode 3 is the held copy.
        std::vector<uint32_t> again(px);
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(again.data())), 1);
        EXPECT_EQ(again, top);
        avi.SetOutputMode(1);
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(yv.data())), 1);
        std::vector<uint8_t> yvWant(px * 4);
        if (codec == 0) {
            std::vector<uint8_t> content(px * 2);
            auto src = codectest::MovingFrame(w, h, 3);
            CBmpUtil::Raw_RGBtoYV12(src.data(), w, h, content.data(), 0);
            CBmpUtil::Raw_YV12toYV12S(content.data(), yvWant.data(), yvWant.data() + px, yvWant.data() + px * 5 / 4, w,
                                      h, 1);
        } else {
            std::vector<uint32_t> copy = rgb;
            CBmpUtil::RGBtoYV12(copy.data(), w, h, yvWant.data(), 1);
        }
        EXPECT_EQ(0, std::memcmp(yv.data(), yvWant.data(), px * 3 / 2));
    }
}

// Crop in the RGB32 modes: corners (0, 0) and (W-1, H-1) give the whole
// frame; a rectangle past the frame is filled with 0xff000000.
TEST(DecodeOutput, CropTable)
{
    avitest::TempDir dir;
    const int32_t w = 64, h = 48;
    const std::string path = WriteSmall(dir, 8, 1, 3);
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
    std::vector<uint32_t> full[2];
    for (int32_t mode : {0, 3}) {
        avi.SetOutputMode(mode);
        full[mode ? 1 : 0].resize(static_cast<size_t>(w) * h);
        avi.m_VideoPlayIndexNo = 2;
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(full[mode ? 1 : 0].data())), 1);
    }
    // Picture pixel (x, y) from the top: mode 3 row y, mode 0 row h - 1 - y.
    auto pix = [&](int32_t x, int32_t y) { return full[1][static_cast<size_t>(y) * w + x]; };
    struct Case {
        int32_t x0, y0, x1, y1;
    };
    const Case cases[] = {{0, 0, w - 1, h - 1}, {5, 7, 20, 30}, {50, 40, 70, 60}, {-3, -2, 4, 5}};
    for (const auto& c : cases) {
        for (int32_t mode : {0, 3}) {
            SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " mode " << mode);
            avi.SetOutputMode(mode);
            avi.SetTrimming(c.x0, c.y0, c.x1, c.y1);
            const int32_t cw = std::min(c.x1 - c.x0 + 1, w), ch = std::min(c.y1 - c.y0 + 1, h);
            std::vector<uint32_t> got(static_cast<size_t>(w) * h);
            ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1);
            for (int32_t r = 0; r < ch; ++r) {
                for (int32_t k = 0; k < cw; ++k) {
                    // Row r of the crop is picture row y0 + r (mode 3) or,
                    // bottom-up, y1 - r (mode 0).
                    const int32_t x = c.x0 + k, y = mode == 3 ? c.y0 + r : c.y1 - r;
                    const uint32_t want = x >= 0 && x < w && y >= 0 && y < h ? pix(x, y) : 0xff000000u;
                    ASSERT_EQ(got[static_cast<size_t>(r) * cw + k], want) << r << "," << k;
                }
            }
            if (c.x0 == 0 && c.y1 == h - 1) {
                EXPECT_EQ(got, full[mode ? 1 : 0]);
            }
        }
    }
    avi.ResetTrimming();
}

// Empty chunks: the picture before them, or a failure when asked for; a
// movie that starts with one shows a zero picture.
TEST(DecodeEmpty, RepeatsOrFails)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("e.avi");
    const int32_t w = 32, h = 16;
    for (int32_t single : {0, 1}) {
        {
            CAviFile avi;
            ASSERT_TRUE(avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 8, 80, 0, 0, 0, 0, 0, single));
            auto f1 = codectest::MovingFrame(w, h, 1), f2 = codectest::MovingFrame(w, h, 2);
            avi.WriteZEMVideo(nullptr, 0);                  // 0: empty first chunk
            EXPECT_EQ(avi.WriteZEMVideo(f1.data(), 0), 1);  // 1: no previous picture: a key frame
            avi.WriteZEMVideo(nullptr, 0);                  // 2
            avi.WriteZEMVideo(f2.data(), 0);                // 3: difference against frame 1
            ASSERT_EQ(avi.CloseZEM(), 0);
        }
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        const std::vector<uint32_t> zero(static_cast<size_t>(w) * h, 0);
        const auto f1 = codectest::MovingFrame(w, h, 1), f2 = codectest::MovingFrame(w, h, 2);
        const std::vector<uint32_t>* want[] = {&zero, &f1, &f1, &f2};
        for (int32_t i : {0, 1, 2, 3, 2, 1, 0, 3, 0, 2}) {
            std::vector<uint32_t> got(zero.size(), 7);
            avi.m_VideoPlayIndexNo = i;
            ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1) << i;
            EXPECT_EQ(got, *want[i]) << i;
        }
        avi.SetUseNullFrameError(1);
        for (int32_t i : {1, 2, 3, 0}) {
            std::vector<uint32_t> got(zero.size());
            avi.m_VideoPlayIndexNo = i;
            EXPECT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), i == 0 || i == 2 ? 0 : 1) << i;
        }
    }
}

// A frame asked for again (the same index, or an empty chunk after it) is
// the picture its first request gave, in every output mode, whatever the
// null-frame flag was in between.
TEST(DecodeEmpty, RepeatedRequestsGiveTheSamePicture)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("r.avi");
    const int32_t w = 32, h = 16;
    {
        CAviFile avi;
        ASSERT_TRUE(avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 8, 80, 0, 0, 0, 0, 0, 1));
        auto f1 = codectest::MovingFrame(w, h, 1), f2 = codectest::MovingFrame(w, h, 2);
        avi.WriteZEMVideo(f1.data(), 1);  // 0
        avi.WriteZEMVideo(f2.data(), 0);  // 1
        avi.WriteZEMVideo(nullptr, 0);    // 2: frame 1 again
        ASSERT_EQ(avi.CloseZEM(), 0);
    }
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    // Each frame in each mode from a reader that has seen nothing else.
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> fresh;
    for (int32_t mode : {0, 1, 3, 4})
        for (int32_t i : {0, 1, 2}) {
            CAviFile avi;
            ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, mode), CAviFile::kOpenOk);
            std::vector<uint8_t> got(bytes, 0);
            avi.m_VideoPlayIndexNo = i;
            ASSERT_EQ(avi.GetVideoFrame32(got.data()), 1);
            fresh[{mode, i}] = got;
        }
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
    struct Step {
        int32_t frame, mode, nullError;
    };
    const Step steps[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {1, 0, 0}, {1, 0, 0}, {2, 3, 0}, {2, 3, 0},
                          {1, 3, 0}, {1, 0, 0}, {1, 1, 0}, {1, 3, 0}, {1, 3, 0}, {0, 4, 0}, {0, 0, 0}, {0, 0, 0}};
    for (const Step& s : steps) {
        avi.SetOutputMode(s.mode);
        avi.SetUseNullFrameError(s.nullError);
        std::vector<uint8_t> got(bytes, 0);
        avi.m_VideoPlayIndexNo = s.frame;
        ASSERT_EQ(avi.GetVideoFrame32(got.data()), 1) << s.frame << " " << s.mode;
        const std::vector<uint8_t>& want = fresh[{s.mode, s.frame}];
        const size_t out = s.mode == 0 || s.mode == 3 ? bytes : static_cast<size_t>(w) * h * 3 / 2;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(out), want.begin()))
            << s.frame << " " << s.mode;
    }
}

// The DCT codecs repeat the last picture for an empty chunk even when the
// caller asked for repeats to fail; before the first key frame there is no
// picture.
TEST(DecodeEmpty, DctRepeatsAlways)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("e.avi");
    const int32_t w = 48, h = 32;
    for (int32_t codec : {2, 7}) {
        {
            CAviFile avi;
            ASSERT_TRUE(avi.WriteOpenZEM(path.c_str(), w, h, 25.0, codec, 80, 0, 0, 0, 0, 0, 0));
            auto f1 = codectest::MovingFrame(w, h, 1), f2 = codectest::MovingFrame(w, h, 2);
            avi.WriteZEMVideo(nullptr, 0);
            avi.WriteZEMVideo(f1.data(), 1);
            avi.WriteZEMVideo(nullptr, 0);
            avi.WriteZEMVideo(f2.data(), 0);
            ASSERT_EQ(avi.CloseZEM(), 0);
        }
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        avi.SetUseNullFrameError(1);
        std::vector<uint32_t> pic[4];
        for (int32_t i = 0; i < 4; ++i) {
            pic[i].assign(static_cast<size_t>(w) * h, 0);
            avi.m_VideoPlayIndexNo = i;
            EXPECT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(pic[i].data())), i == 0 ? 0 : 1)
                << codec << " " << i;
        }
        EXPECT_EQ(pic[2], pic[1]);
        EXPECT_NE(pic[3], pic[1]);
        // Out of order: the empty chunk after a jump is the same picture.
        std::vector<uint32_t> again(pic[2].size());
        for (int32_t i : {3, 2}) {
            avi.m_VideoPlayIndexNo = i;
            ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(again.data())), 1);
        }
        EXPECT_EQ(again, pic[1]) << codec;
    }
}

// A codec 4 or 5 difference that would code larger than the key-frame deltas
// is written as a key frame; after a noise frame, a smooth frame is one.
TEST(DecodeKeyCandidate, LargeDifferenceBecomesKey)
{
    avitest::TempDir dir;
    const int32_t w = 64, h = 48;
    // Codec 6 likewise recodes a large difference record as a key frame.
    for (int32_t codec : {4, 5, 6}) {
        for (int32_t single : {0, 1}) {
            const std::string path = dir.Path("k.avi");
            std::vector<uint32_t> noise(static_cast<size_t>(w) * h), smooth(noise.size());
            std::mt19937 rng(5);
            for (auto& p : noise) p = static_cast<uint32_t>(rng());
            for (size_t k = 0; k < smooth.size(); ++k)
                smooth[k] = 0xff000000u | static_cast<uint32_t>(k / 64 * 0x010101);
            {
                CAviFile avi;
                ASSERT_TRUE(avi.WriteOpenZEM(path.c_str(), w, h, 25.0, codec, 80, 0, 0, 0, 0, 0, single));
                avi.WriteZEMVideo(noise.data(), 1);
                avi.WriteZEMVideo(smooth.data(), 0);
                avi.WriteZEMVideo(smooth.data(), 0);  // no change: a difference
                ASSERT_EQ(avi.CloseZEM(), 0);
            }
            CAviFile avi;
            ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
            for (int32_t i = 0; i < 3; ++i) {
                int64_t pos = 0;
                uint32_t word = 0;
                ASSERT_TRUE(avi.GetDataIndex(0, i, &pos, &word));
                EXPECT_EQ((word & 0x80000000u) == 0, i < 2) << codec << " chunk " << i;
                ASSERT_TRUE(avi.ReadChunkToWorkBuf(0, i, &word));
                const uint32_t lw = zemriff::detail::Get32(avi.m_WorkBuf + 4);
                EXPECT_EQ((lw & 0x20000000u) != 0, i < 2);
                EXPECT_EQ((lw & 0x40000000u) != 0, codec == 4);
            }
            std::vector<uint32_t> got(noise.size());
            avi.m_VideoPlayIndexNo = 2;
            ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1);
            if (codec != 6) {
                EXPECT_TRUE(codectest::SamePicture(codec, got.data(), codectest::ExpectedOf(codec, w, h, smooth).data(),
                                                   got.size()));
            }
        }
    }
}

// A damaged chunk fails its frame and the frames that depend on it, never
// the process; the next key frame decodes again.
TEST(DecodeDamaged, ChunkFailsItsFramesOnly)
{
    avitest::TempDir dir;
    Movie m;
    m.options.codec = 4;
    m.options.w = 64;
    m.options.h = 48;
    m.options.frames = 60;
    m.options.sound = 0;
    m.options.emptyEvery = 0;
    const std::string path = dir.Path("d.avi");
    ASSERT_TRUE(codectest::WriteMovie(path, m.options, &m.shows, &m.pcm));
    auto bytes = avitest::ReadFileBytes(path);
    int64_t pos = 0;
    uint32_t word = 0;
    {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        ASSERT_TRUE(avi.GetDataIndex(0, 5, &pos, &word));
    }
    std::mt19937 rng(11);
    Expect ex(4, 64, 48);
    for (int round = 0; round < 20; ++round) {
        auto bad = bytes;
        const uint32_t size = word & 0x7fffffffu;
        for (int k = 0; k < 4; ++k)
            bad[static_cast<size_t>(pos) + rng() % std::min<uint32_t>(size, 64)] ^= 1u << (rng() % 8);
        const std::string p2 = dir.Path("bad.avi");
        ASSERT_TRUE(avitest::WriteFileBytes(p2, bad));
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(p2.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        std::vector<uint32_t> got(64 * 48);
        for (int32_t i = 0; i < 40; ++i) {
            avi.m_VideoPlayIndexNo = i;
            avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data()));
        }
        avi.m_VideoPlayIndexNo = 30;
        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1);
        EXPECT_TRUE(codectest::SamePicture(4, got.data(), ex.Of(30).data(), got.size()));
    }
}

}  // namespace

// Odd sizes: every pixel comes back, the last column and row included, in
// both RGB32 row orders of the writer and the reader. The picture is flat
// over 2x2 blocks, so the YV12 codecs give each pixel within the rounding
// of one encode and decode; the RGB codecs give it exactly; the DCT codecs
// give the last column and row as close as the rest of the picture.
TEST(DecodeOddSize, LastRowAndColumnTable)
{
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {3, 3}, {333, 211}, {17, 2}, {2, 17}};
    avitest::TempDir dir;
    for (int32_t codec : {0, 1, 2, 3, 4, 5, 6}) {
        const bool dct = codec == 2 || codec == 3 || codec == 6;
        const int32_t tol = codec == 0 || codec == 4 ? 3 : 0;
        for (const Size& s : sizes) {
            // The DCT codecs measure the edge against an inside of the picture.
            if (dct && s.w * s.h < 16) continue;
            for (int32_t inputMode : {0, 4}) {
                SCOPED_TRACE(testing::Message()
                             << "codec " << codec << " " << s.w << "x" << s.h << " input " << inputMode);
                const size_t px = static_cast<size_t>(s.w) * s.h;
                auto frame = [&](int32_t i) {
                    std::vector<uint32_t> f(px);
                    for (int32_t y = 0; y < s.h; ++y)
                        for (int32_t x = 0; x < s.w; ++x) {
                            const uint32_t a = static_cast<uint32_t>(x / 2 * 37 + y / 2 * 91 + i * 53);
                            f[static_cast<size_t>(y) * s.w + x] = (a * 7 & 255) | (a * 13 & 255) << 8 |
                                                                  (a * 29 & 255) << 16 | 0xff000000u;
                        }
                    return f;
                };
                const std::string path = dir.Path("odd.avi");
                {
                    CAviFile w;
                    ASSERT_TRUE(w.WriteOpenZEM(path.c_str(), s.w, s.h, 30.0, codec, 80, 0, 2, 16, 0, inputMode, 1));
                    for (int32_t i = 0; i < 3; ++i) {
                        auto f = frame(i);
                        if (inputMode == 4) {
                            std::vector<uint32_t> up(px);
                            CBmpUtil::ReverseY_RGB32(up.data(), f.data(), s.w, s.h);
                            f = up;
                        }
                        w.WriteZEMVideo(f.data(), i == 0 ? 1 : 0);
                    }
                    ASSERT_EQ(w.CloseZEM(), 0);
                }
                CAviFile avi;
                ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
                for (int32_t mode : {0, 3}) {
                    avi.SetOutputMode(mode);
                    for (int32_t i = 0; i < 3; ++i) {
                        std::vector<uint32_t> got(px, 0), want = frame(i);
                        avi.m_VideoPlayIndexNo = i;
                        ASSERT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1);
                        if (mode == 3) {
                            std::vector<uint32_t> top(px);
                            CBmpUtil::ReverseY_RGB32(top.data(), got.data(), s.w, s.h);
                            got = top;
                        }
                        int worst = 0;
                        // Inside, last column, last row (the corner in both).
                        double err[3] = {0, 0, 0}, count[3] = {0, 0, 0};
                        for (size_t k = 0; k < px; ++k) {
                            const bool col = int32_t(k % s.w) == s.w - 1, row = int32_t(k / s.w) == s.h - 1;
                            for (int b = 0; b < 24; b += 8) {
                                const int d = std::abs(int(got[k] >> b & 255) - int(want[k] >> b & 255));
                                worst = std::max(worst, d);
                                for (int part : {0, 1, 2}) {
                                    if ((part == 0 && !col && !row) || (part == 1 && col) || (part == 2 && row)) {
                                        err[part] += d;
                                        count[part] += 1;
                                    }
                                }
                            }
                        }
                        if (dct) {
                            const double inside = err[0] / count[0];
                            EXPECT_LE(err[1] / count[1], 2 * inside + 8) << "column, mode " << mode << " frame " << i;
                            EXPECT_LE(err[2] / count[2], 2 * inside + 8) << "row, mode " << mode << " frame " << i;
                        } else {
                            EXPECT_LE(worst, tol) << "mode " << mode << " frame " << i;
                        }
                    }
                }
            }
        }
    }
}

namespace {

// A picture flat over 2x2 blocks counted from the top-left, smooth inside,
// with a last column, a last row and a corner of colours of their own, so
// that a lost or borrowed edge shows. Frame i shifts the colours a little.
std::vector<uint32_t> EdgePicture(int32_t w, int32_t h, int32_t i)
{
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool col = x / 2 == (w - 1) / 2, row = y / 2 == (h - 1) / 2;
            uint32_t r = static_cast<uint32_t>(80 + x / 2 * 2 * 60 / w + i * 5),
                     g = static_cast<uint32_t>(100 + y / 2 * 2 * 50 / h), b = 130;
            if (col && row) {
                r = 100, g = 125, b = 115;
            } else if (col) {
                r = 110, g = 90, b = 135 + static_cast<uint32_t>(i) * 3;
            } else if (row) {
                r = 90, g = 115, b = 155 - static_cast<uint32_t>(i) * 3;
            }
            f[static_cast<size_t>(y) * w + x] = r | g << 8 | b << 16 | 0xff000000u;
        }
    return f;
}

// The pictures of a movie written by the table tests below, read back top
// row first.
std::vector<std::vector<uint32_t>> ReadPictures(const std::string& path, int32_t w, int32_t h, int32_t count)
{
    std::vector<std::vector<uint32_t>> pictures;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 3) != CAviFile::kOpenOk) {
        ADD_FAILURE() << "cannot open " << path;
        return pictures;
    }
    const size_t px = static_cast<size_t>(w) * h;
    for (int32_t i = 0; i < count; ++i) {
        std::vector<uint32_t> got(px, 0), top(px);
        avi.m_VideoPlayIndexNo = i;
        if (avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(top.data())) != 1) {
            ADD_FAILURE() << "frame " << i << " does not decode";
            break;
        }
        CBmpUtil::ReverseY_RGB32(got.data(), top.data(), w, h);
        pictures.push_back(std::move(got));
    }
    return pictures;
}

struct PartScore {
    double psnr = 99.0;
    int worst = 0;  // largest difference of one channel
    size_t worstAt = 0;
};

// The whole picture, its last column and its last row, each scored apart.
std::array<PartScore, 3> ScoreParts(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int32_t w,
                                    int32_t h)
{
    std::array<PartScore, 3> parts{};
    const size_t px = static_cast<size_t>(w) * h;
    for (int part : {0, 1, 2}) {
        double sum = 0, n = 0;
        for (size_t k = 0; k < px; ++k) {
            const bool in = part == 0 || (part == 1 && int32_t(k % w) == w - 1) ||
                            (part == 2 && int32_t(k / w) == h - 1);
            for (int b = 0; in && b < 24; b += 8) {
                const int d = int(got[k] >> b & 255) - int(want[k] >> b & 255);
                if (std::abs(d) > parts[part].worst) parts[part].worst = std::abs(d), parts[part].worstAt = k;
                sum += double(d) * d;
                n += 1;
            }
        }
        parts[part].psnr = sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / sum);
    }
    return parts;
}

}  // namespace

// Every codec the writer takes, every input layout, sizes down to one pixel:
// each pixel comes back within its codec's own tolerance, the last column
// and row included. Lossless RGB codecs give every pixel exactly; the YV12
// codecs, whose picture is flat over the 2x2 blocks, within the rounding of
// one conversion each way; the DCT codecs at quality 80 within the error
// they make on this smooth picture at large sizes.
TEST(DecodeOddSize, EveryCodecAndSizeToTheLastPixel)
{
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 1}, {1, 5}, {15, 2}, {17, 3}, {333, 211}};
    avitest::TempDir dir;
    for (int32_t codec = 0; codec <= 8; ++codec) {
        const bool dct = codec == 2 || codec == 3 || codec == 6 || codec == 7;
        const int32_t tol = codec == 0 || codec == 4 ? 3 : 0;
        for (const Size& s : sizes) {
            // Raw RGB32 is stored as the caller gives it, whatever the layout.
            for (int32_t inputMode : {0, 4}) {
                if (codec == 8 && inputMode == 4) continue;
                SCOPED_TRACE(testing::Message()
                             << "codec " << codec << " " << s.w << "x" << s.h << " input " << inputMode);
                const size_t px = static_cast<size_t>(s.w) * s.h;
                const std::string path = dir.Path("edge.avi");
                {
                    CAviFile w;
                    ASSERT_TRUE(w.WriteOpenZEM(path.c_str(), s.w, s.h, 30.0, codec, 80, 0, 2, 16, 0, inputMode, 0));
                    for (int32_t i = 0; i < 3; ++i) {
                        auto f = EdgePicture(s.w, s.h, i);
                        if (inputMode == 4) {
                            std::vector<uint32_t> up(px);
                            CBmpUtil::ReverseY_RGB32(up.data(), f.data(), s.w, s.h);
                            f = up;
                        }
                        w.WriteZEMVideo(f.data(), i == 0 ? 1 : 0);
                    }
                    ASSERT_EQ(w.CloseZEM(), 0);
                }
                const auto pictures = ReadPictures(path, s.w, s.h, 3);
                for (int32_t i = 0; i < static_cast<int32_t>(pictures.size()); ++i) {
                    const std::vector<uint32_t>& got = pictures[static_cast<size_t>(i)];
                    const std::vector<uint32_t> want = EdgePicture(s.w, s.h, i);
                    const auto parts = ScoreParts(got, want, s.w, s.h);
                    if (dct) {
                        for (int part : {0, 1, 2})
                            EXPECT_GE(parts[static_cast<size_t>(part)].psnr, 25.0) << "frame " << i << " part " << part;
                        continue;
                    }
                    const size_t at = parts[0].worstAt;
                    EXPECT_LE(parts[0].worst, tol) << "frame " << i << " at " << at % s.w << "," << at / s.w << " got "
                                                   << std::hex << got[at] << " want " << want[at];
                }
            }
        }
    }
}

namespace {

// A picture flat over 2x2 blocks whose colour differs only in brightness
// (one tint throughout, so each 4:2:0 chroma sample is the same and a last
// column or row without chroma of its own loses nothing), with a last
// column, a last row and a corner of their own levels. Frame i shifts it.
std::vector<uint32_t> TintPicture(int32_t w, int32_t h, int32_t i)
{
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool col = x / 2 == (w - 1) / 2, row = y / 2 == (h - 1) / 2;
            int32_t v = 70 + x / 2 * 2 * 70 / w + y / 2 * 2 * 40 / h + i * 4;
            if (col && row) {
                v = 130;
            } else if (col) {
                v = 190 - i * 3;
            } else if (row) {
                v = 45 + i * 3;
            }
            f[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(v + 20) | static_cast<uint32_t>(v) << 8 |
                                                static_cast<uint32_t>(v - 12) << 16 | 0xff000000u;
        }
    return f;
}

// The caller's picture of w x h in planar layout `mode` (1 YV12S, 2 YV12A,
// 3 YV12G), in the row order of a bottom-up RGB32 caller: the library's
// own conversion of a picture of whole pairs, cut to w x h (the planes'
// top-left). `want` gets the picture the cut shows, top row first.
std::vector<uint8_t> PlanarInput(int32_t mode, int32_t w, int32_t h, int32_t i, std::vector<uint32_t>& want)
{
    const int32_t W = w + (w & 1), H = h + (h & 1);
    const std::vector<uint32_t> top = TintPicture(W, H, i);
    std::vector<uint32_t> up(top.size());
    CBmpUtil::ReverseY_RGB32(up.data(), const_cast<uint32_t*>(top.data()), W, H);
    std::vector<uint8_t> full(static_cast<size_t>(W) * H * 2);
    if (mode == 1) CBmpUtil::RGBtoYV12(up.data(), W, H, full.data(), 0);
    if (mode == 2) CBmpUtil::RGBtoYV12A(up.data(), W, H, full.data(), 0);
    if (mode == 3) CBmpUtil::RGBtoYV12G(up.data(), W, H, full.data(), 0);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h + static_cast<size_t>(w / 2) * (h / 2) * 2);
    auto cut = [](const uint8_t* s, int32_t sw, uint8_t* d, int32_t dw, int32_t rows) {
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(d + static_cast<size_t>(r) * dw, s + static_cast<size_t>(r) * sw, static_cast<size_t>(dw));
    };
    cut(full.data(), W, out.data(), w, h);
    const uint8_t* sc = full.data() + static_cast<size_t>(W) * H;
    uint8_t* dc = out.data() + static_cast<size_t>(w) * h;
    if (mode == 2) {
        cut(sc, W, dc, 2 * (w / 2), h / 2);
    } else {
        cut(sc, W / 2, dc, w / 2, h / 2);
        cut(sc + static_cast<size_t>(W / 2) * (H / 2), W / 2, dc + static_cast<size_t>(w / 2) * (h / 2), w / 2, h / 2);
    }
    want.assign(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            want[static_cast<size_t>(y) * w + x] = top[static_cast<size_t>(y + H - h) * W + x];
    return out;
}

}  // namespace

// The planar input layouts at odd sizes: every pixel of the caller's
// picture comes back, the last column and row included, in the RGB and DCT
// codecs. The RGB codecs give each pixel within the rounding of the
// conversions; the DCT codecs the edge about as close as the inside.
TEST(DecodeOddSize, PlanarInputsToTheLastPixel)
{
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{2, 2}, {3, 3}, {5, 1}, {1, 5}, {15, 2}, {17, 3}, {333, 211}, {334, 212}};
    avitest::TempDir dir;
    for (int32_t codec : {1, 2, 3, 5, 6, 7}) {
        const bool dct = codec == 2 || codec == 3 || codec == 6 || codec == 7;
        for (const Size& s : sizes) {
            // A picture of one row or column has no chroma samples at all:
            // it comes back grey, as far from the tint as the layout allows;
            // a tiny one is coded as coarsely as its few samples allow.
            const double floor = s.w < 2 || s.h < 2 ? 22.0 : s.w * s.h < 16 ? 25.0 : 30.0;
            for (int32_t inputMode : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message()
                             << "codec " << codec << " " << s.w << "x" << s.h << " input " << inputMode);
                const std::string path = dir.Path("planar.avi");
                std::vector<uint32_t> want[3];
                {
                    CAviFile w;
                    ASSERT_TRUE(w.WriteOpenZEM(path.c_str(), s.w, s.h, 30.0, codec, 80, 0, 2, 16, 0, inputMode, 0));
                    for (int32_t i = 0; i < 3; ++i) {
                        std::vector<uint8_t> in = PlanarInput(inputMode, s.w, s.h, i, want[i]);
                        w.WriteZEMVideo(in.data(), i == 0 ? 1 : 0);
                    }
                    ASSERT_EQ(w.CloseZEM(), 0);
                }
                const auto pictures = ReadPictures(path, s.w, s.h, 3);
                for (int32_t i = 0; i < static_cast<int32_t>(pictures.size()); ++i) {
                    const auto parts = ScoreParts(pictures[static_cast<size_t>(i)], want[i], s.w, s.h);
                    for (int part : {0, 1, 2}) {
                        const PartScore& score = parts[static_cast<size_t>(part)];
                        if (dct) {
                            EXPECT_GE(score.psnr, floor) << "frame " << i << " part " << part;
                        } else {
                            EXPECT_LE(score.worst, s.w < 2 || s.h < 2 ? 24 : 4) << "frame " << i << " part " << part;
                        }
                    }
                }
            }
        }
    }
}
