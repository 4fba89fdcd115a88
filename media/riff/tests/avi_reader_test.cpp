// The reader on files of other tools (through idx1) and on ZEM files: chunk
// bytes against ffprobe, sound formats, seeking by time, the read cache,
// levels, and the refusal or containment of bad header fields.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "avi_test_support.h"

using avitest::TempDir;

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool MakeWithFfmpeg(const std::vector<std::string>& codecArgs, const std::string& out)
{
    const std::string ffmpeg = avitest::FindTool("ffmpeg");
    if (ffmpeg.empty()) return false;
    std::vector<std::string> argv = {ffmpeg, "-v",    "error", "-y",
                                     "-f",   "lavfi", "-i",    "testsrc=size=32x24:rate=25",
                                     "-f",   "lavfi", "-i",    "sine=frequency=440:sample_rate=44100",
                                     "-t",   "1"};
    argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
    argv.push_back(out);
    return avitest::RunTool(argv, nullptr) == 0;
}

// Every chunk of the file read through the reader equals ffprobe's packet
// bytes, video one to one (with key flags), sound as one byte string.
void ExpectChunksMatchProbe(CAviFile& r, const std::string& path)
{
    std::vector<avitest::ProbePacket> packets;
    ASSERT_TRUE(avitest::ProbePackets(path, true, &packets));
    std::vector<uint8_t> probedSound, readSound;
    int v = 0;
    for (const auto& p : packets) {
        if (p.stream == r.GetVideoStreamNo()) {
            uint32_t word = 0;
            // Empty chunks (repeat frames) are not packets.
            do {
                ASSERT_EQ(r.ReadChunkToWorkBuf(r.GetVideoStreamNo(), v++, &word), 1) << v;
            } while ((word & 0x7fffffffu) == 0);
            --v;
            ASSERT_EQ(word & 0x7fffffffu, p.data.size()) << v;
            EXPECT_EQ((word & 0x80000000u) == 0, p.key) << v;
            EXPECT_EQ(std::memcmp(r.m_WorkBuf, p.data.data(), p.data.size()), 0) << v;
            ++v;
        } else {
            probedSound.insert(probedSound.end(), p.data.begin(), p.data.end());
        }
    }
    EXPECT_EQ(v, r.GetIndexNum(r.GetVideoStreamNo()));  // no chunk left over (the last is not empty)
    const int a = r.GetAudioStreamNo();
    for (int i = 0; i < r.GetIndexNum(a); ++i) {
        uint32_t word = 0;
        ASSERT_EQ(r.ReadChunkToWorkBuf(a, i, &word), 1);
        readSound.insert(readSound.end(), r.m_WorkBuf, r.m_WorkBuf + (word & 0x7fffffffu));
    }
    EXPECT_EQ(readSound, probedSound);
}

TEST(AviReader, FfmpegRawvideoPcmOpensThroughIdx1)
{
    TempDir dir;
    const std::string path = dir.Path("raw.avi");
    if (!MakeWithFfmpeg({"-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}, path))
        GTEST_SKIP() << "ffmpeg not installed";
    // The same file with absolute idx1 offsets.
    auto bytes = avitest::ReadFileBytes(path);
    const std::string absPath = dir.Path("abs.avi");
    {
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        const int64_t base = r.m_MoviList->filePos + 8;
        const int64_t idx1 = r.m_Idx1->filePos;
        for (uint32_t n = 0; n < r.m_Idx1->size / 16; ++n) {
            uint8_t* e = bytes.data() + idx1 + 8 + 16 * n;
            Put32(e + 8, static_cast<uint32_t>(Le32(e + 8) + base));
        }
        ASSERT_TRUE(avitest::WriteFileBytes(absPath, bytes));
    }
    for (const std::string& p : {path, absPath}) {
        SCOPED_TRACE(p);
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(p.c_str(), 65536, 4, 0), 0);
        EXPECT_EQ(r.m_IsAvi2, 0u);
        EXPECT_EQ(r.GetVideoStreamNo(), 0);
        EXPECT_EQ(r.GetAudioStreamNo(), 1);
        EXPECT_EQ(r.m_BitmapInfoHeader->biHeight, -24);  // top-down rows
        EXPECT_EQ(r.m_FrameHeight, 24);
        EXPECT_FALSE(CAviFile::IsZEM(r.m_BitmapInfoHeader->biCompression));
        // A 16-byte PCM format chunk, zero-filled behind its end.
        ASSERT_NE(r.m_WaveFormatEx, nullptr);
        WAVEFORMATEX wf;
        std::memcpy(&wf, r.m_WaveFormatEx, sizeof(wf));
        EXPECT_EQ(wf.wFormatTag, 1);
        EXPECT_EQ(wf.nChannels, 1);
        EXPECT_EQ(wf.nSamplesPerSec, 44100u);
        EXPECT_EQ(wf.wBitsPerSample, 16);
        EXPECT_EQ(wf.cbSize, 0);
        EXPECT_DOUBLE_EQ(r.GetFrameRate(), 25.0);
        EXPECT_NEAR(r.GetAllSec(), 1.0, 1e-9);
        ExpectChunksMatchProbe(r, p);
        // A tree handed back in (as the repair and the follow-up player do)
        // keeps the idx1 walk working.
        r.SetItems(r.CopyItems());
        ExpectChunksMatchProbe(r, p);
        // Sound seeks in its own byte base.
        double start = -1;
        const int a = r.GetIndexPos(1, 0.5, 0, &start);
        ASSERT_GE(a, 0);
        EXPECT_LE(start, 0.5);
        EXPECT_GT(start, 0.4);
    }
    EXPECT_EQ(CAviFile::IsZEMFile(path.c_str()), 0);
    EXPECT_EQ(CAviFile::IsAviFile(path.c_str()), 1);
}

// ZE-ADPCM sound is placed by the sample frames its blocks hold, not by its
// header's whole-byte rate: far into the stream (chunk 1500, over two
// minutes) a seek still finds chunk N at exactly N blocks of samples, and the
// seek offset leads to the sample asked for.
TEST(AviReader, AdpcmSoundSeeksBySamples)
{
    TempDir dir;
    struct {
        int32_t rate, channels;
    } const rows[] = {{44100, 2}, {48000, 1}, {22050, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        SCOPED_TRACE(row.channels);
        const std::string path = dir.Path("adpcm.zem");
        const int32_t block = zemriff::AdpcmBlockSamples(row.rate);
        const int chunks = 1500;
        {
            CAviFile w;
            ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 10.0, 4, row.rate, row.channels, 16, 1), 1);
            const std::vector<uint8_t> pcm(static_cast<size_t>(block) * row.channels * 2, 0);
            for (int i = 0; i < chunks; ++i) {
                if (i % 10 == 0) {
                    const auto v = avitest::ChunkBytes(0, i, 16);
                    ASSERT_EQ(w.WriteStream(0, 1, 16, v.data()), 1);
                }
                ASSERT_EQ(w.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size())), 1);
            }
            ASSERT_EQ(w.Close(), 0);
        }
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        ASSERT_EQ(r.m_AudioStrNo, 1);
        for (int n : {0, 1, 100, 999, 1499}) {
            SCOPED_TRACE(n);
            const int64_t first = static_cast<int64_t>(n) * block;
            for (int64_t sample : {first, first + 1, first + block / 2, first + block - 1}) {
                // Mid-sample, so that no rounding of the time moves it.
                const double t = (static_cast<double>(sample) + 0.5) / row.rate;
                double start = -1;
                // The chunk holding the sample's predecessor: the reader skips
                // from the chunk's start to the sample asked for.
                const int64_t holder = (sample - 1) / block;
                ASSERT_EQ(r.GetIndexPos(1, t, 0, &start), holder) << sample;
                EXPECT_DOUBLE_EQ(start * row.rate, static_cast<double>(holder * block)) << sample;
                r.SeekTo(t);
                EXPECT_EQ(r.m_AudioPlayIndexNo, holder) << sample;
                EXPECT_EQ(static_cast<int64_t>(r.m_AudioSeekOffset * row.rate + 1e-6), sample - holder * block)
                    << sample;
            }
        }
        EXPECT_EQ(r.GetIndexPos(1, static_cast<double>(chunks) * block / row.rate + 0.01, 0, nullptr), -1);
    }
}

TEST(AviReader, FfmpegMjpegMp3ReportsSoundAndDisablesSoundSeeking)
{
    TempDir dir;
    const std::string path = dir.Path("mj.avi");
    if (!MakeWithFfmpeg({"-c:v", "mjpeg", "-c:a", "libmp3lame"}, path)) GTEST_SKIP() << "ffmpeg not installed";
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
    ASSERT_NE(r.m_WaveFormatEx, nullptr);
    EXPECT_EQ(r.m_WaveFormatEx[0] | (r.m_WaveFormatEx[1] << 8), 0x55);
    EXPECT_EQ(CAviFile::IsZEM(r.m_BitmapInfoHeader->biCompression), 0);
    ExpectChunksMatchProbe(r, path);
    double start = 0;
    EXPECT_EQ(r.GetIndexPos(1, 0.5, 0, &start), -1);  // sample size 0
    r.SeekTo(0.5);
    EXPECT_EQ(r.m_VideoPlayIndexNo, 12);
    EXPECT_EQ(r.m_AudioPlayIndexNo, -1);
    uint8_t buf[4096];
    EXPECT_GT(r.GetAudioData(sizeof(buf), buf), 0);  // raw MP3 bytes still flow
}

// Seeking to a frame's own time, its ideal time, 1 ms after it or mid-frame
// lands on that frame at the common rates; 1 ms before it on the frame
// before.
TEST(AviReader, SeekingLandsOnEachFrame)
{
    TempDir dir;
    for (double fps : {24.0, 25.0, 29.97, 30.0, 60.0}) {
        SCOPED_TRACE(fps);
        const std::string path = dir.Path("s.zem");
        const int frames = 400;
        const uint32_t soundChunk = 4 * static_cast<uint32_t>(44100 / fps);
        {
            CAviFile w;
            ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, fps, 4, 44100, 2, 16, 0), 1);
            for (int i = 0; i < frames; ++i) {
                const auto v = avitest::ChunkBytes(0, i, 16);
                ASSERT_EQ(w.WriteStream(0, i % 30 == 0, 16, v.data()), 1);
                const auto s = avitest::ChunkBytes(1, i, soundChunk);
                ASSERT_EQ(w.WriteStream(1, 1, soundChunk, s.data()), 1);
            }
            ASSERT_EQ(w.Close(), 0);
        }
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        const int us = static_cast<int>(1000000.0 / fps);
        for (int k = 0; k < frames; ++k) {
            const double own = k * static_cast<double>(us) / 1e6;  // the frame's time as the reader states it
            struct {
                double t;
                int frame;
            } const rows[] = {{k / fps, k}, {own + 0.001, k}, {own + us / 2e6, k}, {own - 0.001, k - 1}, {own, k}};
            for (const auto& row : rows) {
                if (row.frame < 0) continue;
                r.SeekTo(row.t);
                ASSERT_EQ(r.m_VideoPlayIndexNo, row.frame) << "k " << k << " at " << row.t;
            }
            // The sound chunk holds the time, and the offset points inside it.
            ASSERT_GE(r.m_AudioPlayIndexNo, 0);
            EXPECT_GE(r.m_AudioSeekOffset, 0.0);
            EXPECT_LE(r.m_AudioSeekOffset, soundChunk / (44100.0 * 4) + 1e-9);
            double keyStart = 0;
            EXPECT_EQ(r.GetIndexPos(0, own, 1, &keyStart), k / 30 * 30);
        }
        r.SeekTo(frames * us / 1e6 + 0.01);
        EXPECT_EQ(r.m_VideoPlayIndexNo, -1);  // beyond the last frame
        r.SeekToNextFrame(0);
        EXPECT_EQ(r.m_VideoPlayIndexNo, 1);
        r.SeekToBeforeFrame(0);
        EXPECT_EQ(r.m_VideoPlayIndexNo, 0);
        EXPECT_NEAR(r.GetAllSec(), frames * us / 1e6, 1e-9);
    }
}

// A request that ends exactly at a cache block's end is read from the file.
// Blocks are larger than the stream buffer of the file layer, so a refill
// really reads the file.
TEST(AviReader, CacheServesOnlyRequestsInsideABlock)
{
    TempDir dir;
    const std::string path = dir.Path("c.zem");
    const uint32_t block = 65536;
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 30, 8, 0, 0, 0, 0), 1);
        const auto v = avitest::ChunkBytes(0, 0, 3 * block);
        ASSERT_EQ(w.WriteStream(0, 1, 3 * block, v.data()), 1);
        ASSERT_EQ(w.Close(), 0);
    }
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), block, 1, 0), 0);
    const int64_t at = 66092 + 8;
    std::vector<uint8_t> a(block), b(block);
    ASSERT_EQ(r.GetFileData(at, 100, a.data()), 1);        // fills the block [at, at + block)
    ASSERT_EQ(r.GetFileData(at, block - 1, a.data()), 1);  // served from it
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        std::vector<uint8_t> z(2 * block, 0xEE);
        std::fwrite(z.data(), 1, z.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(r.GetFileData(at + 10, block - 11, b.data()), 1);  // ends one byte before the end: cached
    EXPECT_EQ(std::memcmp(b.data(), a.data() + 10, block - 11), 0);
    ASSERT_EQ(r.GetFileData(at + 10, block - 10, b.data()), 1);  // ends exactly at the end: read again
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(b[block - 11], 0xEE);
    EXPECT_EQ(r.GetFileData(int64_t(1) << 40, 10, b.data()), 0);  // far beyond the file
}

// Bad header fields: refused where a ZEM picture depends on them, contained
// elsewhere.
TEST(AviReader, BadHeaderFields)
{
    TempDir dir;
    const std::string good = dir.Path("good.zem");
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(good.c_str(), 64, 48, 30, 0, 44100, 2, 16, 0), 1);
        for (int i = 0; i < 20; ++i) {
            const auto v = avitest::ChunkBytes(0, i, 64);
            ASSERT_EQ(w.WriteStream(0, i % 5 == 0, 64, v.data()), 1);
            const auto s = avitest::ChunkBytes(1, i, 5880);
            ASSERT_EQ(w.WriteStream(1, 1, 5880, s.data()), 1);
        }
        ASSERT_EQ(w.Close(), 0);
    }
    const auto base = avitest::ReadFileBytes(good);
    struct Case {
        const char* name;
        size_t offset;  // 32-bit word to patch
        uint32_t value;
        int32_t openResult;
    } cases[] = {
        {"huge ZEM width", 164 + 8 + 4, 100000, CAviFile::kOpenBadVideo},
        {"negative ZEM height", 164 + 8 + 8, 0xFFFFFFD0u, CAviFile::kOpenBadVideo},
        {"no avih period, no strh rate", 24 + 8, 0, 0},
        {"sound sample size 0", 33024 + 8 + 44, 0, 0},
        {"sound scale 0", 33024 + 8 + 20, 0, 0},
        {"super index claims 5000 entries", 212 + 8 + 4, 5000, CAviFile::kOpenBadIndex},
        {"standard index claims 100000 entries", 66194 + 8 + 4, 100000, 0},
        {"standard index position beyond the file", 212 + 8 + 24, 0x7fff0000u, CAviFile::kOpenBadIndex},
        {"three streams", 24 + 8 + 24, 3, 0},
        {"no video stream", 100 + 8, 0x73647561u /* "auds" */, CAviFile::kOpenNoVideo},
        {"standard index base far beyond the file", 66194 + 8 + 16, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = base;
        Put32(bytes.data() + c.offset, c.value);
        if (std::string(c.name) == "no avih period, no strh rate") Put32(bytes.data() + 100 + 8 + 24, 0);
        const std::string path = dir.Path("bad.zem");
        ASSERT_TRUE(avitest::WriteFileBytes(path, bytes));
        CAviFile r;
        EXPECT_EQ(r.ReadOpen(path.c_str(), 4096, 2, 0), c.openResult);
        if (c.openResult != 0) continue;
        // Whatever opened can be asked anything without harm.
        double start = 0;
        r.SeekTo(0.3);
        r.GetIndexPos(1, 0.3, 1, &start);
        r.GetFrameRate();
        r.GetAllSec();
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < r.GetIndexNum(s); ++i) r.ReadChunkToWorkBuf(s, i, nullptr);
        uint32_t l = 0, rr = 0;
        r.GetCurAudioLevel(&l, &rr);
        uint8_t buf[8192];
        r.GetAudioData(sizeof(buf), buf);
        if (c.offset == 66194 + 8 + 16) {
            EXPECT_EQ(r.ReadChunkToWorkBuf(0, 0, nullptr), 0);
        }
    }
    // Specific answers of the contained cases.
    {
        auto bytes = base;
        Put32(bytes.data() + 24 + 8, 0);
        Put32(bytes.data() + 100 + 8 + 24, 0);
        const std::string path = dir.Path("rate.zem");
        ASSERT_TRUE(avitest::WriteFileBytes(path, bytes));
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        EXPECT_EQ(r.GetFrameRate(), 0.0);
        EXPECT_EQ(r.GetIndexPos(0, 0.1, 0, nullptr), -1);
    }
    {
        auto bytes = base;
        Put32(bytes.data() + 33024 + 8 + 44, 0);
        const std::string path = dir.Path("ss.zem");
        ASSERT_TRUE(avitest::WriteFileBytes(path, bytes));
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        EXPECT_EQ(r.GetIndexPos(1, 0.1, 0, nullptr), -1);
        EXPECT_EQ(r.GetIndexPos(0, 0.1, 0, nullptr), 3);
    }
    {
        auto bytes = base;
        Put32(bytes.data() + 24 + 8 + 24, 3);
        const std::string path = dir.Path("three.zem");
        ASSERT_TRUE(avitest::WriteFileBytes(path, bytes));
        EXPECT_EQ(CAviFile::GetAviInfo(path.c_str()), nullptr);
    }
    CAviFile r;
    EXPECT_EQ(r.ReadOpen(dir.Path("missing.zem").c_str(), 0, 0, 0), CAviFile::kOpenNoFile);
    EXPECT_EQ(r.ReadOpen(std::string(1100, 'a').c_str(), 0, 0, 0), CAviFile::kOpenNoFile);
    const std::string junk = dir.Path("junk.avi");
    ASSERT_TRUE(avitest::WriteFileBytes(junk, std::vector<uint8_t>(100, 0x41)));
    EXPECT_EQ(r.ReadOpen(junk.c_str(), 0, 0, 0), CAviFile::kOpenBadFile);
    tagAviInfo* info = CAviFile::GetAviInfo(good.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->videoStreamNo, 0);
    EXPECT_EQ(info->audioStreamNo, 1);
    EXPECT_EQ(info->totalFrames, 20u);
    EXPECT_EQ(info->videoFormat.biWidth, 64);
    delete info;
    EXPECT_EQ(CAviFile::IsZEMFile(good.c_str()), 1);
}

TEST(AviReader, AudioOnlyFileOfAnotherToolHasNoVideo)
{
    TempDir dir;
    const std::string path = dir.Path("a.avi");
    const std::string ffmpeg = avitest::FindTool("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(avitest::RunTool({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "0.2",
                                "-c:a", "pcm_u8", path},
                               nullptr),
              0);
    CAviFile r;
    EXPECT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenNoVideo);
    EXPECT_EQ(r.m_FileOpen, 0u);
}

// ZE-ADPCM is announced as 16-bit PCM; levels come from the decoded block.
// PCM levels come from the samples; the raw feed hands out chunk bytes.
TEST(AviReader, SoundFormatsLevelsAndRawFeed)
{
    TempDir dir;
    const int n = 4096;
    std::vector<int16_t> pcm(2 * n);
    for (int i = 0; i < n; ++i) {
        pcm[2 * i] = static_cast<int16_t>(16000 * std::sin(i * 0.05));
        pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
    }
    struct Case {
        const char* name;
        int adpcm, bits;
        uint32_t left, right;  // expected levels, percent
    } cases[] = {{"adpcm", 1, 16, 48, 24}, {"pcm16", 0, 16, 48, 24}, {"pcm8", 0, 8, 100, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("a.zem");
        std::vector<uint8_t> chunk;
        {
            CAviFile w;
            ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 30, 0, 44100, 2, c.bits, c.adpcm), 1);
            if (c.adpcm) {
                CAdpcm coder;
                coder.InitAdpcm();
                chunk.resize(static_cast<size_t>(CAdpcm::BlockBytes(n, 2)));
                coder.Encode(pcm.data(), 4 * n, 2, chunk.data());
            } else if (c.bits == 16) {
                chunk.assign(reinterpret_cast<uint8_t*>(pcm.data()), reinterpret_cast<uint8_t*>(pcm.data()) + 4 * n);
            } else {
                for (int i = 0; i < n; ++i) {
                    chunk.push_back(static_cast<uint8_t>(128 + (i % 2 ? 64 : 127) * std::sin(i * 0.05)));
                    chunk.push_back(static_cast<uint8_t>(128 + 64 * std::sin(i * 0.05)));
                }
            }
            const auto v = avitest::ChunkBytes(0, 0, 8);
            ASSERT_EQ(w.WriteStream(0, 1, 8, v.data()), 1);
            ASSERT_EQ(w.WriteStream(1, 1, static_cast<uint32_t>(chunk.size()), chunk.data()), 1);
            ASSERT_EQ(w.WriteStream(1, 1, static_cast<uint32_t>(chunk.size()), chunk.data()), 1);
            ASSERT_EQ(w.Close(), 0);
        }
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        WAVEFORMATEX wf;
        std::memcpy(&wf, r.m_WaveFormatEx, sizeof(wf));
        EXPECT_EQ(wf.wBitsPerSample, c.adpcm ? 16 : c.bits);
        EXPECT_EQ(wf.nBlockAlign, c.adpcm ? 4 : 2 * c.bits / 8);
        uint32_t l = 0, rr = 0;
        r.m_AudioPlayIndexNo = 1;
        ASSERT_EQ(r.GetCurAudioLevel(&l, &rr), 1);
        EXPECT_NEAR(l, c.left, 1);
        EXPECT_NEAR(rr, c.right, 1);
        r.m_AudioPlayIndexNo = 2;  // no such chunk
        EXPECT_EQ(r.GetCurAudioLevel(&l, &rr), 0);
        std::vector<uint8_t> feed(chunk.size() * 3);
        EXPECT_EQ(r.GetAudioData(static_cast<int32_t>(feed.size()), feed.data()),
                  static_cast<int32_t>(2 * chunk.size()));
        EXPECT_EQ(std::memcmp(feed.data(), chunk.data(), chunk.size()), 0);
        EXPECT_EQ(std::memcmp(feed.data() + chunk.size(), chunk.data(), chunk.size()), 0);
    }
}

}  // namespace
