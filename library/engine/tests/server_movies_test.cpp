// The library server with the engine's movie layer, and a client, on
// loopback: a ZEM movie with sound streamed as a peer plays it (open, frame
// period, encoder settings, sound, pictures at the peer's size) and a
// thumbnail of it fitted keeping its proportions.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "CFileObj.h"
#include "CQrvImage.h"
#include "CRemoteLibClient.h"
#include "CZEMServer.h"
#include "RingBuf.h"
#include "ServerMovies.h"
#include "VideoFile.h"
#include "handle_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

class ServedMovie : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
        RegisterPlayerEngineServices();
        char tmpl[] = "/tmp/zem_served_XXXXXX";
        lib = mkdtemp(tmpl);
        ASSERT_TRUE(handletest::WriteZem((lib / "m.zem").string(), 1, 640, 360, 25.0, 20, 44100, 2, 16));
        server.SetMovies(&movies);
        ASSERT_EQ(server.Start("server", "ZEMPlayer", 0, lib.c_str()), 1);
        const uint32_t addr = kLoopback;
        ASSERT_EQ(client.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
        const uint64_t end = GetTickCount64() + 5000;
        while (!client.FindLivePeer(kLoopback, server.GetPort(), &peer) && GetTickCount64() < end) Sleep(10);
        ASSERT_NE(peer.addr, 0u);
    }
    void TearDown() override
    {
        client.Logoff();
        server.Stop();
        fs::remove_all(lib);
    }
    fs::path lib;
    CServerMovies movies;
    CZEMServer server;
    CRemoteLibClient client;
    tagNetPlayerInfo peer = {};
};

TEST_F(ServedMovie, StreamsPicturesAndSound)
{
    EXPECT_EQ(client.GetMovieType(peer, "\\m.zem") & 15, 1);
    EXPECT_NEAR(client.GetFrameRate(peer, "\\m.zem"), 0.04, 1e-6);
    uint32_t sh = 0;
    ASSERT_EQ(client.OpenStream(peer, "\\m.zem", &sh), 3);
    EXPECT_NEAR(client.GetAllSec(peer, sh), 0.8, 0.001);
    uint8_t wf[18] = {};
    uint32_t tag = 0;
    ASSERT_EQ(client.GetAudioFormat(peer, sh, wf, &tag), 1);
    EXPECT_EQ(wf[2], 2);  // channels
    // Codec 2 (DCT+), size index 1, rate index 2: 240 rows, proportions kept.
    EXPECT_EQ(client.StartEncode(peer, sh, 2, 1, 2), 0);
    uint8_t bi[40] = {};
    uint32_t fourcc = 0;
    ASSERT_EQ(client.GetVideoFormat(peer, sh, bi, &fourcc), 1);
    int32_t w = 0;
    int32_t h = 0;
    std::memcpy(&w, bi + 4, 4);
    std::memcpy(&h, bi + 8, 4);
    EXPECT_EQ(std::abs(h), 240);
    EXPECT_NEAR(w, 426, 2);
    ASSERT_EQ(client.StartPlay(peer, sh, 1.0), 1);
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    const int32_t sound = client.GetAudio(peer, sh, &ring, 32768, 1);
    EXPECT_EQ(sound, 8 + 32768 / 4 + 8);
    CRingBuf video;
    video.AllocBuf(4 << 20);
    EXPECT_GT(client.GetEncodedVideo(peer, sh, &video, 4 << 20), 12);
    client.StopPlay(peer, sh);
    // The picture is taken at the encoder's size and scaled to the peer's.
    std::vector<uint32_t> px(16 * 16 + 4, 0xDEADBEEF);
    EXPECT_EQ(client.GetVideoFrame32(peer, sh, px.data(), 16, 16), 1);
    EXPECT_EQ(px[16 * 16], 0xDEADBEEFu);
    client.CloseStream(peer, sh);

    std::unique_ptr<CQrvImage> thumb(client.GetThumbnail(peer, "\\m.zem", 160, 160, -1));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetPackedWidth(), 160);
    EXPECT_EQ(thumb->GetPackedHeight(), 90);
}

// More streams than the movie layer has slots: the server keeps running and
// answering.
TEST_F(ServedMovie, EighteenStreamsLeaveTheServerRunning)
{
    for (int i = 0; i < 18; ++i) {
        uint32_t sh = 0;
        client.OpenStream(peer, "\\m.zem", &sh);
    }
    EXPECT_TRUE(server.IsRunning());
    uint64_t size = 0;
    uint32_t isDir = 1;
    ASSERT_EQ(client.Stat(peer, "\\m.zem", &size, &isDir), 1);
    EXPECT_EQ(size, fs::file_size(lib / "m.zem"));
}

}  // namespace
