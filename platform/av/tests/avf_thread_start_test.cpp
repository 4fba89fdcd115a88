// A decode thread the system refuses to start: AVF_StartDecode says so,
// both streams report their end at once (nobody waits for data that cannot
// come), and the handle decodes normally once threads start again.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "ThreadJoin.h"
#include "avf_test_support.h"
#include "winport.h"

using namespace avftest;

namespace {

constexpr int kRate = 8000;
constexpr int kSamples = 4000;  // half a second of mono 16-bit sound

// A canonical 16-bit mono WAV file, written here so that no tool is needed.
std::vector<uint8_t> MonoWav()
{
    const uint32_t data = kSamples * 2;
    std::vector<uint8_t> b(44 + data);
    auto put = [&b](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(b.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    std::memcpy(b.data() + 36, "data", 4);
    put(4, 36 + data, 4);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 1, 2);  // mono
    put(24, kRate, 4);
    put(28, kRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    put(40, data, 4);
    for (int i = 0; i < kSamples; ++i) put(44 + size_t(i) * 2, static_cast<uint32_t>((i * 37) & 0x7FFF), 2);
    return b;
}

TEST(AvfThreadStart, RefusedDecodeThreadEndsBothStreamsAtOnce)
{
    const std::string path = Scratch("thread_start.wav");
    WriteAll(path, MonoWav());
    tagAVFReadObj* h = AVF_ReadOpen(path.c_str());
    ASSERT_NE(h, nullptr) << AVF_GetLastError();

    uint8_t videoEnd = 0, audioEnd = 0;
    std::vector<uint8_t> block(1000);
    {
        CThreadStartRefusalForTest refusal(1);
        EXPECT_EQ(AVF_StartDecode(h, -1, -1, 16, 1000, 255), 0);
        EXPECT_NE(std::string(AVF_GetLastError()).find("thread"), std::string::npos) << AVF_GetLastError();
        AVF_GetDecodeStat(h, &videoEnd, &audioEnd, nullptr, nullptr);
        EXPECT_EQ(videoEnd, 1);
        EXPECT_EQ(audioEnd, 1);
        EXPECT_EQ(AVF_GetAudio(h, block.data(), 1000), 0);
        AVF_StopDecode(h);
    }

    // Threads start again: the same handle delivers the whole sound.
    ASSERT_EQ(AVF_StartDecode(h, -1, -1, 16, 1000, 255), 1);
    size_t got = 0;
    const uint64_t deadline = GetTickCount64() + 30000;
    for (;;) {
        if (AVF_GetAudio(h, block.data(), 1000)) {
            got += block.size();
            continue;
        }
        AVF_GetDecodeStat(h, nullptr, &audioEnd, nullptr, nullptr);
        if (audioEnd) break;
        ASSERT_LT(GetTickCount64(), deadline) << "no end of the sound after 30 s";
        Sleep(1);  // the decode thread has not caught up yet: look again
    }
    EXPECT_EQ(got, static_cast<size_t>(kSamples * 2));
    AVF_ReadClose(h);
}

// The decode thread is joined by the stop: it is not left to end on its
// own after the queue, ring and decoders it uses go.
TEST(AvfThreadStart, StopJoinsTheDecodeThread)
{
    const std::string path = Scratch("thread_join.wav");
    WriteAll(path, MonoWav());
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    tagAVFReadObj* h = AVF_ReadOpen(path.c_str());
    ASSERT_NE(h, nullptr) << AVF_GetLastError();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(AVF_StartDecode(h, -1, -1, 16, 1000, 255), 1) << "round " << round;
        AVF_StopDecode(h);
    }
    AVF_ReadClose(h);
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
}

}  // namespace
