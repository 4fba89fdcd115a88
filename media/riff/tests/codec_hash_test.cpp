// Every ZEM codec's bytes and decoded pictures pinned by SHA-256: the files
// the writer makes from fixed moving pictures and sound, and the pictures
// the decoder gives back with one and with four decode threads. A changed
// hash means a changed output byte, which no speed work may cause; the
// values hold with any SIMD level (ZEM_SIMD=none included).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "AviFile.h"
#include "avi_test_support.h"
#include "codec_movie_support.h"
#include "zem_hash.h"

namespace {

struct HashCase {
    int32_t codec;
    int32_t single;
    int32_t adpcm;
    int32_t w, h;
    const char* file;      // SHA-256 of the written file, or of its content
    const char* pictures;  // SHA-256 of every decoded picture in order
};

std::string DecodedHash(const std::string& path, const HashCase& c, int32_t frames, int32_t threads)
{
    CAviFile avi;
    avi.SetHuffmanDecodeThreadWish(threads);
    if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 0) != CAviFile::kOpenOk) return "not opened";
    zemtest::Sha256 sha;
    std::vector<uint32_t> got(static_cast<size_t>(c.w) * c.h);
    for (int32_t i = 0; i < frames; ++i) {
        std::fill(got.begin(), got.end(), 0u);
        avi.m_VideoPlayIndexNo = i;
        if (avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())) != 1) return "frame not decoded";
        // The fourth byte of an RGB24 codec's picture carries nothing.
        if (c.codec == 1 || c.codec == 5)
            for (uint32_t& p : got) p &= 0x00ffffffu;
        sha.Add(got.data(), got.size() * 4);
    }
    return sha.Hex();
}

// The movie of a row: 24 frames, a key frame every 10, an empty chunk every 7.
codectest::MovieOptions HashMovie(const HashCase& c)
{
    codectest::MovieOptions o;
    o.codec = c.codec;
    o.w = c.w;
    o.h = c.h;
    o.frames = 24;
    o.keyEvery = 10;
    o.emptyEvery = 7;
    o.singleThreaded = c.single;
    o.adpcm = c.adpcm;
    return o;
}

class CodecHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(CodecHash, FileAndPicturesKeepTheirBytes)
{
    const HashCase& c = GetParam();
    avitest::TempDir dir;
    const std::string path = dir.Path("h.zem");
    const codectest::MovieOptions o = HashMovie(c);
    std::vector<int32_t> shows;
    std::vector<std::vector<uint8_t>> pcm;
    ASSERT_TRUE(codectest::WriteMovie(path, o, &shows, &pcm));
    // Only the single-threaded writer places its chunks the same way every run.
    EXPECT_EQ(c.single ? zemtest::Sha256Hex(zemtest::ReadFileBytes(path)) : zemtest::ZemContentHash(path), c.file);
    EXPECT_EQ(DecodedHash(path, c, o.frames, 1), c.pictures);
    EXPECT_EQ(DecodedHash(path, c, o.frames, 4), c.pictures) << "four decode threads";
}

const HashCase kCases[] = {
    {0, 0, 0, 200, 120, "97c71d46e2769af6a74811c530a89eaeed94a4324e60b2344d5ae2cb7b6f0ee1",
     "c0938463408d21794208169f81f0d6cca382d0c3d023c9146029cd92d3f9cee0"},
    {1, 0, 0, 200, 120, "ca4f7dcdd1ab4a819c21bffcbefd4fe518b102d038fe738854c9282c3c151baa",
     "39924b6eebbcf75ff22ff07e8d1b09c2b5191f7367cfa93ec83a0bdc6f86f788"},
    {2, 0, 0, 200, 120, "7bfcbb501fcc1618d5e2fa1b92be99a512b2055b3bc46995ebe1c37e3199f97f",
     "abdbbbc5a859d755ca677f822988ed4ec211a800dab4af59c38bc87d2e8164fa"},
    {3, 0, 0, 200, 120, "626e8ae3355129b9394cd417d14bae6b7c6f45a41c922e250ad32e5f558dbe38",
     "faf0aa4b73f3c0d63f980deb581fb737e7f51daf3819d188d9f07acccf0e6930"},
    {4, 0, 0, 200, 120, "59211c2edddd2acb172c53a492e9bb03a39ed361460bbf6acd4168c857e8eb13",
     "c0938463408d21794208169f81f0d6cca382d0c3d023c9146029cd92d3f9cee0"},
    {5, 0, 0, 200, 120, "4ec4ac00a08144c7530c9ca15435369772042a4ad517c5aa49264c807add9145",
     "39924b6eebbcf75ff22ff07e8d1b09c2b5191f7367cfa93ec83a0bdc6f86f788"},
    {6, 0, 0, 200, 120, "694151c26d8873901020ce9ccfea1a84443845dc90de7dfd35efbae6dcc37aeb",
     "abdbbbc5a859d755ca677f822988ed4ec211a800dab4af59c38bc87d2e8164fa"},
    {7, 0, 0, 200, 120, "55ca6702a3535bb816139ccf61ae4d5deb4573980f1a9cc386ecfaf6828eba63",
     "faf0aa4b73f3c0d63f980deb581fb737e7f51daf3819d188d9f07acccf0e6930"},
    {8, 0, 0, 200, 120, "38ed11577236efcb1160c0c48a7ea93c700714ae33aea01708634c81bb7501d4",
     "b89fcea9322854272fc42a0143d13cb22965b0f12a9ef2fc616c6c604afe6dc8"},
    // The single-threaded writer, ZE-ADPCM sound and sizes off the block grid.
    {0, 1, 1, 131, 77, "750e81638eadb0f914a9bab32f05cd2256341c6132aad3df03918eafa709a065",
     "0447720e19c2629e1c9a05300c23f3edaabc6e33432b06e26c7fd3a0c93824e3"},
    {4, 0, 1, 131, 77, "16a552039f92e0765fc6a380bd827d750628afae667c23062b07c2a315e7d8d3",
     "0447720e19c2629e1c9a05300c23f3edaabc6e33432b06e26c7fd3a0c93824e3"},
    {5, 1, 0, 131, 77, "acf6cff1315f5617fcf01635747c8731407862fc4f53cc12fce36db6609c286d",
     "5ddc0a2ecb2239585712f2b34591e564b70907b7d553fdfc1b58f05910437ba9"},
    {3, 1, 1, 131, 77, "72d70d0855a4e731c0346b94bddb6bd6a2abcd0d6976153158f4f2eb68328ed5",
     "e044e6ca746b3588cbc1117384597ccf0f0b3946014aaa449ebddba18c77c2a2"},
    {7, 0, 1, 352, 200, "46bc504a211628df8d6c6307e41fd6c1f2513dab1e8f69cfc5a5ff1d1d00b5ea",
     "aed45ef065339dfe253c9c20fda4bdce42691aa33239515b409b5b3a4e1b0bc3"},
    // From VGA on the DCT codecs work in bands on worker threads.
    {3, 0, 0, 656, 496, "d9de593a830cba4a643493b58824a3cc73c1a2d32eeafe972aea7d4c41c5e0b1",
     "9ad7e39989d848db78f8363362e07dc451e79d569d6da6736bae89f0aa0d56aa"},
    {6, 0, 0, 640, 480, "ce97e7bce04dca43ada78fab4b347319a58b16f2558a2505073b13e3d0f89646",
     "7da76e0ae074ce1a2398b662431a793d80fb761c1287041eba694bb991651fa6"},
    {7, 1, 0, 720, 480, "55b040112d39a18c5e456b1857b34ba95944cb514f2699290bcfda222e85afb1",
     "89adc5ad09869ca8ef8b49e666f42b40c8c6be88702471c929c2dcf891e32765"},
};

INSTANTIATE_TEST_SUITE_P(All, CodecHash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HashCase>& info) {
                             const HashCase& c = info.param;
                             return "codec" + std::to_string(c.codec) + (c.single ? "_single" : "") +
                                    (c.adpcm ? "_adpcm" : "") + "_" + std::to_string(c.w) + "x" + std::to_string(c.h);
                         });

// The DCT transform, or the other codecs' conversion, on its own stage
// thread writes the bytes of the work on the caller: every threaded row
// above keeps its hash, odd sizes and sound included.
TEST(CodecHashStage, StageKeepsEveryThreadedRow)
{
    for (const HashCase& c : kCases) {
        if (c.single) continue;
        SCOPED_TRACE("codec " + std::to_string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        avitest::TempDir dir;
        const std::string path = dir.Path("s.zem");
        codectest::MovieOptions o = HashMovie(c);
        o.transformStage = 1;
        std::vector<int32_t> shows;
        std::vector<std::vector<uint8_t>> pcm;
        ASSERT_TRUE(codectest::WriteMovie(path, o, &shows, &pcm));
        EXPECT_EQ(zemtest::ZemContentHash(path), c.file);
    }
}

// The conversion stage copies the caller's picture in every input layout
// (RGB32 and the 4:2:0 ones, odd sizes too) whole: its files are the
// caller's way's, for every lossless content kind.
TEST(CodecHashStage, CopyStageMatchesCallerInEveryInputMode)
{
    struct Size {
        int32_t w, h;
    };
    for (const int32_t codec : {0, 1, 4, 5, 8}) {
        for (const int32_t mode : {0, 1, 2, 3, 4}) {
            for (const Size size : {Size{131, 77}, Size{200, 120}, Size{2, 3}}) {
                SCOPED_TRACE("codec " + std::to_string(codec) + " input mode " + std::to_string(mode) + " " +
                             std::to_string(size.w) + "x" + std::to_string(size.h));
                std::string hashes[2];
                for (const int32_t stage : {0, 1}) {
                    avitest::TempDir dir;
                    const std::string path = dir.Path("c.zem");
                    codectest::MovieOptions o;
                    o.codec = codec;
                    o.w = size.w;
                    o.h = size.h;
                    o.frames = 12;
                    o.keyEvery = 5;
                    o.emptyEvery = 4;
                    o.sound = 0;
                    o.inputMode = mode;
                    o.transformStage = stage;
                    std::vector<int32_t> shows;
                    std::vector<std::vector<uint8_t>> pcm;
                    ASSERT_TRUE(codectest::WriteMovie(path, o, &shows, &pcm));
                    hashes[stage] = zemtest::ZemContentHash(path);
                }
                EXPECT_EQ(hashes[1], hashes[0]);
            }
        }
    }
}

// Pictures of noise leave the DCT+ coder no vectors, so it turns the asked
// differences into key frames on its own; a flush in the middle waits for
// the stage. The file is the plain way's, and asked key frames are told.
TEST(CodecHashStage, TransformStageMatchesCoderChosenKeys)
{
    const int32_t w = 656, h = 496;
    std::mt19937 rng(7);
    std::vector<std::vector<uint32_t>> frames;
    for (int32_t i = 0; i < 6; ++i) {
        frames.push_back(codectest::MovingFrame(w, h, i));
        if (i % 2) {
            for (uint32_t& p : frames.back()) p = 0xff000000u | (rng() & 0xffffffu);
        }
    }
    for (const int32_t codec : {3, 7}) {
        std::string hashes[2];
        for (const int32_t stage : {0, 1}) {
            SCOPED_TRACE("codec " + std::to_string(codec) + (stage ? " with the stage" : ""));
            avitest::TempDir dir;
            const std::string path = dir.Path("n.zem");
            CAviFile avi;
            ASSERT_TRUE(avi.WriteOpenZEM(path.c_str(), w, h, 30.0, codec, 80, 0, 2, 16, 0, 0, 0));
            if (stage) {
                ASSERT_EQ(avi.StartTransformStage(), 1);
            }
            for (size_t i = 0; i < frames.size(); ++i) {
                const int32_t asked = i == 4 ? 1 : 0;
                const int32_t made = avi.WriteZEMVideo(frames[i].data(), asked);
                // Without the stage the coder's own choice is told as well.
                if (asked || i == 0 || (!stage && i % 2)) {
                    EXPECT_EQ(made, 1) << "frame " << i;
                }
                if (i == 2) {
                    avi.WriteZEMVideo(nullptr, 0);
                    avi.FlushAll();
                }
            }
            ASSERT_EQ(avi.CloseZEM(), 0);
            hashes[stage] = zemtest::ZemContentHash(path);
        }
        EXPECT_EQ(hashes[1], hashes[0]) << "codec " << codec;
    }
}

}  // namespace
