// The movie handle layer of CZEMPlayerJNI: probes against ffprobe, bad
// input, the slot table under take-over and under four threads, encoded
// packets through GetEncodedVideo, and ZE-ADPCM of the slot's PCM.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AFUtil.h"
#include "Adpcm.h"
#include "TestSupport.h"
#include "ZEMPlayerJNI.h"
#include "avf_test_support.h"
#include "handle_test_support.h"

using handletest::Fcc;
using handletest::Media;
using handletest::WriteZem;

namespace {

// Drives movie handles through their life: open a file, read its formats, start play or encoding,
// pull pictures, PCM or packets, then close. An open writes a handle, which later calls pass back
// and FindHandle turns into a slot, or -1 once the slot is closed or taken over. Slots belong to
// one CZEMPlayerJNI, so tests create their own and set its m_Speed before StartPlay. The results
// carry the verdicts: 3 from an open with sound, 1 for pictures alone, -1 for failure or the end
// of a stream. Inputs are shared ffmpeg fixtures or small ZEM movies in a temporary directory.
struct ProbeRow {
    const char* file;
    // Passed to SetRotationSetting before the open. With 0 the turned rot90.mp4 reports 96x160;
    // with 1 it keeps its coded 160x96.
    int32_t noRotation;
    // Expected result of Open. Files with sound alone also give 3, since they still deliver a
    // 640x360 picture.
    int32_t open;
    int32_t width;
    int32_t height;
    const char* fourcc;  // NULL = 0
    // Seconds per picture, not pictures per second: 25 fps gives 0.04, and a file without video
    // gives 0.
    double period;
    // Channels of the PCM handed out, which can be fewer than the source has: the 5.1 file has 6
    // and comes out as 2, while mono stays 1.
    int32_t outChannels;
    int32_t sourceChannels;
};

TEST(Handles, ProbesAgreeWithFfprobe)
{
    if (handletest::MediaFixtures().empty()) GTEST_SKIP() << "ffmpeg is missing";
    const ProbeRow rows[] = {
        {"clip.mp4", 0, 3, 320, 240, nullptr, 0.04, 2, 2}, {"mjpeg.mov", 0, 3, 160, 120, nullptr, 0.04, 2, 2},
        {"mono.m4a", 0, 3, 640, 360, "----", 0.0, 1, 1},   {"tone.mp3", 0, 3, 640, 360, "----", 0.0, 2, 2},
        {"levels.wav", 0, 3, 640, 360, "----", 0.0, 2, 2}, {"rot90.mp4", 0, 1, 96, 160, nullptr, 0.04, 0, 0},
        {"rot90.mp4", 1, 1, 160, 96, nullptr, 0.04, 0, 0}, {"surround.m4a", 0, 3, 640, 360, "----", 0.0, 2, 6},
    };
    CZEMPlayerJNI jni;
    for (const ProbeRow& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " rotation setting " + std::to_string(r.noRotation));
        const std::string path = Media(r.file);
        // Must come before the open, whose reported size depends on it.
        CAFUtil::SetRotationSetting(r.noRotation);
        int32_t h = -1;
        ASSERT_EQ(jni.Open(path.c_str(), &h), r.open);
        EXPECT_EQ(CZEMPlayerJNI::IsSupported(path.c_str()), 1);
        EXPECT_NEAR(CZEMPlayerJNI::GetFrameRate(path.c_str()), r.period, 1e-9);
        BITMAPINFOHEADER v{};
        // Starts at 1, as does the audio tag below, so an expected 0 proves that the call wrote
        // it.
        uint32_t fourcc = 1;
        ASSERT_EQ(jni.GetVideoFormat(h, &v, &fourcc), 1);
        // The unary plus gives the macro a promoted temporary, so it binds no reference to the
        // header's own field.
        EXPECT_EQ(+v.biWidth, r.width);
        EXPECT_EQ(+v.biHeight, r.height);
        EXPECT_EQ(+v.biBitCount, 32);
        EXPECT_EQ(fourcc, r.fourcc ? Fcc(r.fourcc) : 0u);
        WAVEFORMATEX a{};
        uint32_t tag = 1;
        ASSERT_EQ(jni.GetAudioFormat(h, &a, &tag), 1);
        EXPECT_EQ(tag, 0u);
        EXPECT_EQ(+a.nChannels, r.outChannels);
        EXPECT_EQ(jni.GetAudioChannels(h), r.sourceChannels);
        const avftest::Probe probe = avftest::ProbeFile(path);
        EXPECT_NEAR(jni.GetAllSec(h), std::stod(probe.format.at("duration")), 0.001);
        // GetVideoFrame32 is given no buffer size, so the buffer has to hold the full width x
        // height of 32-bit pixels.
        std::vector<uint32_t> pic(static_cast<size_t>(r.width) * r.height);
        EXPECT_EQ(jni.GetVideoFrame32(h, pic.data()), 1);
        jni.Close(h);
        EXPECT_EQ(jni.FindHandle(h), -1);
    }
    // The setting is static and outlives this player; later tests in the process expect rotation
    // to be applied.
    CAFUtil::SetRotationSetting(0);
}

TEST(Handles, BadFilesFailAndLeaveNoSlot)
{
    if (handletest::MediaFixtures().empty()) GTEST_SKIP() << "ffmpeg is missing";
    CZEMPlayerJNI jni;
    for (const char* name : {"text.mp4", "noise.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = Media(name);
        EXPECT_EQ(CZEMPlayerJNI::IsSupported(path.c_str()), 0);
        EXPECT_EQ(CZEMPlayerJNI::GetFrameRate(path.c_str()), 0.0);
        // Both ways to open must refuse the file: pass 0 uses Open, pass 1 OpenForStream.
        for (int stream = 0; stream < 2; ++stream) {
            int32_t h = 0;
            EXPECT_EQ(stream ? jni.OpenForStream(path.c_str(), &h) : jni.Open(path.c_str(), &h), -1);
            // h holds 0 or whatever the failed open stored; neither may lead to a slot.
            EXPECT_EQ(jni.FindHandle(h), -1);
        }
    }
    // A file cut in half plays to where it ends, and then the frames stop.
    int32_t h = -1;
    const int32_t r = jni.Open(Media("half.mp4").c_str(), &h);
    // Either outcome is accepted for the cut file: a refused open must leave no slot, and a
    // successful one must deliver some pictures and then stop.
    if (r > 0) {
        jni.m_Speed = 4.0;
        jni.StartPlay(h);
        std::vector<uint32_t> pic(320 * 240);
        int frames = 0;
        while (jni.GetVideoFrame(h, pic.data(), static_cast<int64_t>(pic.size()) * 4) == 1) ++frames;
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, 100);
        jni.Close(h);
    } else {
        EXPECT_EQ(jni.FindHandle(h), -1);
    }
}

TEST(Handles, AnEighteenthOpenTakesOverTheOldestIdleSlot)
{
    zemtest::TempDir dir;
    const std::string path = dir / "a.zem";
    ASSERT_TRUE(WriteZem(path, 1, 16, 16, 25.0, 10, 8000, 1));
    CZEMPlayerJNI jni;
    std::vector<int32_t> handles;
    // One open more than there are slots. None of these handles is started, so they all count as
    // idle and may be taken over.
    for (int i = 0; i < CZEMPlayerJNI::kHandleSlots + 1; ++i) {
        int32_t h = -1;
        ASSERT_EQ(jni.Open(path.c_str(), &h), 3) << "open " << i;
        handles.push_back(h);
        // Distinct allocation ticks, so "the oldest" is the first.
        const uint32_t tick = GetTickCount();
        zemtest::WaitUntil([&] { return GetTickCount() != tick; }, zemtest::kWaitLimit, "the next tick");
    }
    // The slot is in use again, yet the old handle no longer finds it: a handle stands for one
    // opening, not for a place in the table.
    EXPECT_EQ(jni.FindHandle(handles[0]), -1) << "the oldest was taken over";
    for (size_t i = 1; i < handles.size(); ++i) EXPECT_GE(jni.FindHandle(handles[i]), 0) << i;
    EXPECT_EQ(jni.GetAllSec(handles[0]), 0.0);
    // handles[0] is stale by now; closing it as well has to be harmless.
    for (int32_t h : handles) jni.Close(h);
    for (int32_t h : handles) EXPECT_EQ(jni.FindHandle(h), -1);
}

TEST(Handles, WithSeventeenBusyStreamsAnOpenFailsAndNoReaderIsDisturbed)
{
    zemtest::TempDir dir;
    const std::string path = dir / "v.zem";
    // Pictures only: GetAudio on it waits for sound that never comes.
    ASSERT_TRUE(WriteZem(path, 1, 16, 16, 25.0, 250, 0));
    CZEMPlayerJNI jni;
    std::vector<int32_t> handles;
    for (int i = 0; i < CZEMPlayerJNI::kHandleSlots; ++i) {
        int32_t h = -1;
        ASSERT_EQ(jni.Open(path.c_str(), &h), 1);
        // Playing is what protects a slot from take-over; the previous test left its handles idle
        // and lost the oldest.
        jni.StartPlay(h);
        handles.push_back(h);
    }
    // Written by the worker and read here. It starts at 0, so the -1 checked below can only come
    // from GetAudio.
    std::atomic<int32_t> got{0};
    zemtest::TestThread worker([&] {
        std::vector<uint8_t> pcm(4096);
        got = jni.GetAudio(handles[0], pcm.data(), static_cast<int32_t>(pcm.size()));
    });
    // The open below must run while the reader is inside GetAudio, or the test would not show that
    // a waiting reader keeps its slot.
    zemtest::WaitUntil([&] { return worker.BlockedOrEnded(); }, zemtest::kWaitLimit, "the worker in GetAudio");
    int32_t h = -1;
    EXPECT_EQ(jni.Open(path.c_str(), &h), -1);
    EXPECT_EQ(jni.FindHandle(h), -1);
    for (int32_t k : handles) EXPECT_GE(jni.FindHandle(k), 0);
    worker.Join(zemtest::kWaitLimit, "the worker");
    EXPECT_EQ(got.load(), -1) << "no sound: the wait ends after 2000 ms";
    // A stopped stream is idle again and can be taken over.
    jni.StopPlay(handles[0]);
    EXPECT_GT(jni.Open(path.c_str(), &h), 0);
    EXPECT_EQ(jni.FindHandle(handles[0]), -1);
    // Includes the stale handles[0]; the stream that replaced it is closed through h.
    for (int32_t k : handles) jni.Close(k);
    jni.Close(h);
}

// A movie that holds a picture for seconds (a recording of a still screen,
// a decoder that starts slowly among many) keeps the frame reader waiting
// past the 2000 ms bound while its source has pictures to come; after the
// last picture the reader still gives up after that bound.
TEST(Handles, TheFrameReaderWaitsThroughALongPictureAndEndsAfterTheLast)
{
    if (avftest::FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is missing";
    zemtest::TempDir dir;
    const std::string path = dir / "gap.mp4";
    // Two pictures, the second 3.5 s after the first.
    ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-t", "2", "-i", "testsrc=size=160x120:rate=1", "-vf", "setpts=PTS*3.5",
                                 "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                 "yuv420p", path}));
    CZEMPlayerJNI jni;
    int32_t h = -1;
    ASSERT_EQ(jni.Open(path.c_str(), &h), 1);
    std::vector<uint32_t> pic(160 * 120);
    const auto bytes = static_cast<int64_t>(pic.size()) * 4;
    jni.StartPlay(h);
    double time = 0;
    ASSERT_EQ(jni.GetVideoFrame(h, pic.data(), bytes, &time), 1);
    // Timed from the arrival of the first picture, so the next call has to sit out the gap in the
    // movie.
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(jni.GetVideoFrame(h, pic.data(), bytes, &time), 1) << "the reader gave up inside the movie";
    // 2500 ms lies between the 2000 ms bound and the 3.5 s gap: a reader that gave up at the bound
    // would fall short, while a late start of the clock still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(2500));
    EXPECT_GT(time, 2.5);
    const auto last = std::chrono::steady_clock::now();
    EXPECT_EQ(jni.GetVideoFrame(h, pic.data(), bytes, &time), -1);
    // Slightly under 2000 ms to leave room for timer and scheduling error.
    EXPECT_GE(std::chrono::steady_clock::now() - last, std::chrono::milliseconds(1900));
    jni.Close(h);
}

// The sound of a movie is rarely a whole number of the blocks a reader asks
// for: the last, shorter block still arrives, then the end, which every
// later read is told at once (a peer's stream reads past its movie's end,
// and its stop waits behind the answer; 30 reads waiting out the reader's
// 2000 ms bound would take a minute).
TEST(Handles, TheLastShortSoundBlockArrivesWhole)
{
    zemtest::TempDir dir;
    const std::string path = dir / "s.zem";
    // 25 frames of 320 stereo 16-bit samples: 32,000 bytes of sound.
    ASSERT_TRUE(WriteZem(path, 1, 16, 16, 25.0, 25, 8000, 2, 16));
    std::vector<uint8_t> want;
    for (int32_t i = 0; i < 25; ++i)
        for (size_t k = 0; k < 1280; ++k) want.push_back(static_cast<uint8_t>((k * 97 + i * 31) % 251));
    CZEMPlayerJNI jni;
    jni.m_Speed = 8.0;
    int32_t h = -1;
    ASSERT_EQ(jni.Open(path.c_str(), &h), 3);
    jni.StartPlay(h);
    std::vector<uint8_t> got;
    std::vector<int32_t> blocks;
    // 3000 does not divide 32,000: ten full blocks take 30,000 bytes and leave 2000 for the
    // eleventh.
    std::vector<uint8_t> block(3000);
    // The limit of 100 only stops a reader that never reports the end; 11 blocks are expected.
    for (int i = 0; i < 100; ++i) {
        const int32_t n = jni.GetAudio(h, block.data(), static_cast<int32_t>(block.size()));
        if (n < 0) break;
        blocks.push_back(n);
        got.insert(got.end(), block.begin(), block.begin() + n);
    }
    std::atomic<int32_t> pastEnd{0};
    // Runs on its own thread so that Join can limit it to 30 s. Reads answered at once with -1 add
    // up to -30.
    zemtest::TestThread reader([&] {
        for (int i = 0; i < 30; ++i) pastEnd += jni.GetAudio(h, block.data(), static_cast<int32_t>(block.size()));
    });
    reader.Join(std::chrono::seconds(30), "30 reads past the end of the sound");
    EXPECT_EQ(pastEnd.load(), -30);
    jni.Close(h);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    ASSERT_EQ(blocks.size(), 11u);
    EXPECT_EQ(blocks.back(), 2000);
}

TEST(Handles, FourThreadsOpenProbeAndClose) { handletest::RunHandleStorm(std::chrono::milliseconds(1500)); }

// Packets through GetEncodedVideo.
TEST(Handles, EncodedPacketsFitTheCallersBufferOrAreRefused)
{
    zemtest::TempDir dir;
    const std::string path = dir / "e.zem";
    ASSERT_TRUE(WriteZem(path, 1, 32, 16, 30.0, 300, 8000, 2));
    CZEMPlayerJNI jni;
    int32_t h = -1;
    ASSERT_EQ(jni.OpenForStream(path.c_str(), &h), 3);
    // Encoding is set up before StartPlay; the packets below come from the stream that StartPlay
    // sets going.
    ASSERT_EQ(jni.StartEncode(h, 1, 80, 0, 0), 1);
    jni.m_Speed = 4.0;
    jni.StartPlay(h);
    std::vector<uint8_t> buf(1 << 16);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int sinceKey = -1;
        // 40 packets exceed the longest allowed key distance, so a round must contain a second key
        // frame, at i = 30 at the latest.
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(jni.GetEncodedVideo(h, buf.data(), static_cast<int32_t>(buf.size())), 1);
            uint32_t kind = 0, size = 0;
            // A packet starts with a 12-byte header: the kind at byte 4 (1 = key frame), the
            // payload size at byte 8, which does not count the header.
            std::memcpy(&kind, buf.data() + 4, 4);
            std::memcpy(&size, buf.data() + 8, 4);
            EXPECT_LE(size + 12, buf.size());
            if (i == 0) {
                EXPECT_EQ(kind, 1u) << "first packet after a start or a seek";
            }
            // Packets since the last key frame: 0 on the key itself, then 1, 2 and so on. Staying
            // below 30 means at most 29 other packets between two keys.
            sinceKey = kind == 1 ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, 30);
        }
        // The next packet read must be a key frame, so packets made before the seek may not reach
        // the caller. After the second round the seek leads into the refusal check below.
        jni.SeekTo(h, 0.2);
    }
    // A packet larger than the buffer is refused and dropped; a key frame
    // follows at once (the packet already made, and the one the encode
    // thread may be making, come first).
    EXPECT_EQ(jni.GetEncodedVideo(h, buf.data(), 8), -1);
    bool key = false;
    // Three reads cover the two packets that may still come first, plus the key frame.
    for (int i = 0; i < 3 && !key; ++i) {
        ASSERT_EQ(jni.GetEncodedVideo(h, buf.data(), static_cast<int32_t>(buf.size())), 1);
        uint32_t kind = 0;
        std::memcpy(&kind, buf.data() + 4, 4);
        key = kind == 1;
    }
    EXPECT_TRUE(key);
    jni.Close(h);
    // The buffer is large enough here, so the -1 comes from the closed handle.
    EXPECT_EQ(jni.GetEncodedVideo(h, buf.data(), static_cast<int32_t>(buf.size())), -1);
}

TEST(Handles, AStreamWithoutAConsumerForTenSecondsEnds)
{
    zemtest::TempDir dir;
    const std::string path = dir / "n.zem";
    ASSERT_TRUE(WriteZem(path, 1, 16, 16, 30.0, 300, 0));
    CZEMPlayerJNI jni;
    int32_t h = -1;
    ASSERT_EQ(jni.OpenForStream(path.c_str(), &h), 1);
    // Installed before StartEncode, so the encode thread runs on this clock from its first
    // reading.
    handletest::EncodeClock clock;
    ASSERT_EQ(jni.StartEncode(h, 1, 80, 0, 0), 1);
    jni.StartPlay(h);
    std::vector<uint8_t> buf(1 << 16);
    // Two packets are taken first, to show that the stream was running before its consumer went
    // away.
    ASSERT_EQ(jni.GetEncodedVideo(h, buf.data(), static_cast<int32_t>(buf.size())), 1);
    ASSERT_EQ(jni.GetEncodedVideo(h, buf.data(), static_cast<int32_t>(buf.size())), 1);
    // Nobody takes the next packets; the encode thread's clock runs on.
    zemtest::WaitUntil(
        [&] {
            // Each poll moves the clock 500 ms ahead, so twenty polls pass the ten seconds without
            // waiting them out.
            clock.Jump(500);
            // The movie lasts 300 / 30 = 10 s, so a length of 0 means the source behind the handle
            // is gone.
            return jni.GetAllSec(h) == 0.0;
        },
        zemtest::kWaitLimit, "the source closed");
    EXPECT_EQ(jni.GetEncodedVideo(h, buf.data(), static_cast<int32_t>(buf.size())), -1);
    jni.Close(h);
}

// Sound format of the movie, which tells the slot how to read the PCM given to EncodeAudioADPCM.
struct AdpcmRow {
    int32_t channels;
    int32_t bits;
};

TEST(Handles, AdpcmCodesTheSlotsPcmAsTwoChannels)
{
    zemtest::TempDir dir;
    CZEMPlayerJNI jni;
    // The movie supplies only the format; the PCM that gets coded is made below.
    for (const AdpcmRow& r : {AdpcmRow{1, 8}, AdpcmRow{2, 8}, AdpcmRow{1, 16}, AdpcmRow{2, 16}}) {
        SCOPED_TRACE(std::to_string(r.channels) + " channels, " + std::to_string(r.bits) + " bits");
        const std::string path = dir / ("s" + std::to_string(r.channels) + std::to_string(r.bits) + ".zem");
        ASSERT_TRUE(WriteZem(path, 1, 16, 16, 25.0, 5, 8000, r.channels, r.bits));
        int32_t h = -1;
        ASSERT_EQ(jni.Open(path.c_str(), &h), 3);
        EXPECT_EQ(jni.GetAudioBits(h), r.bits);
        EXPECT_EQ(jni.GetAudioChannels(h), r.channels);
        std::vector<uint8_t> pcm(1000);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37 % 256);
        std::vector<int16_t> wide;
        const uint8_t* want = pcm.data();
        int32_t wantBytes = static_cast<int32_t>(pcm.size());
        if (r.bits == 8) {
            // 8-bit PCM is unsigned around 128, so it is centred and scaled to 16 bits: 0 becomes
            // -32768, 128 becomes 0, 255 becomes 32512.
            for (uint8_t b : pcm) wide.push_back(static_cast<int16_t>((b - 128) * 256));
            want = reinterpret_cast<const uint8_t*>(wide.data());
            wantBytes *= 2;
        }
        CAdpcm ref;
        std::vector<uint8_t> expect(4096), out(4096, 0xAA);
        // The reference coder is told 2 channels even for the mono rows, because the slot codes
        // its bytes as interleaved pairs whatever the source has.
        const int32_t n = ref.Encode(want, wantBytes, 2, expect.data());
        jni.StartPlay(h);  // a start resets the slot's coder
        // The last argument is the offset in out where the coded bytes start.
        EXPECT_EQ(jni.EncodeAudioADPCM(h, pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), 5), n);
        // Two 16-bit samples shrink to one byte, plus 8 bytes: 1000 / 4 + 8 = 258 for 16-bit
        // input, 2000 / 4 + 8 = 508 for 8-bit input after widening.
        EXPECT_EQ(n, wantBytes / 4 + 8);
        EXPECT_EQ(0, std::memcmp(out.data() + 5, expect.data(), static_cast<size_t>(n)));
        // The byte just before the offset keeps its fill value, so nothing was written ahead of
        // it.
        EXPECT_EQ(out[4], 0xAA);
        jni.Close(h);
    }
}

}  // namespace
