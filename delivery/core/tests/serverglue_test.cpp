/*
 * Exercises the flat functions around the delivery server: address parsing and listing, alias
 * paths, status texts, row packing, sound and frame routing, start and stop, the audio image and
 * the choice of the bound service. Several tests put their own address source or links into state
 * that outlives them, call the functions, and then reset it so that later tests start clean. The
 * fixture tests run a real server and follow its counters and port.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "DeliveryServer.h"
#include "DeliveryService.h"
#include "ImageEncode.h"
#include "ServerGlue.h"
#include "delivery_test_support.h"
#include "http_client_support.h"

using namespace screnvo;

using deliverytest::DeliveryServerTest;

// Each text is tried with and without a place for the result; the return value must be the same
// both ways.
TEST(ServerGlueAddress, StrToIPAddrReadsDottedAddresses)
{
    struct Case {
        const char* text;
        int ok;
        uint32_t word;
    };
    const Case cases[] = {
        {"192.168.0.10", 1, 192u | 168u << 8 | 0u << 16 | 10u << 24},
        {"1.2.3.4x", 1, 1u | 2u << 8 | 3u << 16 | 4u << 24},
        {"127.0.0.1", 0, 0},
        {"1.2.3", 0, 0},
        {"1.2.3.4.5", 0, 0},
        {"1.2.3.256", 0, 0},
        {"1.2.3.-1", 0, 0},
        {"::1", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // The marker shows that a refused text leaves the caller's word unwritten.
        uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(StrToIPAddr(c.text, &word), c.ok) << c.text;
        EXPECT_EQ(word, c.ok ? c.word : 0xDEADBEEF) << c.text;
        EXPECT_EQ(StrToIPAddr(c.text, nullptr), c.ok) << c.text;
    }
}

namespace {
constexpr uint32_t kA = 10u | 0u << 8 | 0u << 16 | 5u << 24;
constexpr uint32_t kB = 192u | 168u << 8 | 1u << 16 | 2u << 24;
std::vector<uint32_t> ScriptedSource() { return {0x0100007F, kA, kA, kB}; }
std::vector<uint32_t> ManySource()
{
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < 200; i++) all.push_back(10u | (i + 1) << 24);
    return all;
}
}  // namespace

TEST(ServerGlueAddress, LocalListSkipsLoopbackAndRepeats)
{
    char list[kLocalIPAddrMax][kLocalIPAddrChars];
    SetLocalAddressSource(ScriptedSource);
    ASSERT_EQ(GetLocalIPAddrList(list), 2);
    EXPECT_STREQ(list[0], "10.0.0.5");
    EXPECT_STREQ(list[1], "192.168.1.2");
    EXPECT_TRUE(IsLocalIPAddr(kA));
    EXPECT_TRUE(IsLocalIPAddr(kB));
    EXPECT_FALSE(IsLocalIPAddr(0x0100007F));
    EXPECT_FALSE(IsLocalIPAddr(0x0200007F));
    SetLocalAddressSource(ManySource);
    EXPECT_EQ(GetLocalIPAddrList(list), kLocalIPAddrMax);
    // Takes the scripted source away again; the next test compares the list with the machine's
    // real interfaces.
    SetLocalAddressSource(nullptr);
}

TEST(ServerGlueAddress, LocalListMatchesTheInterfaces)
{
    const std::string ip = zemtest::FindTool("ip");
    if (ip.empty()) GTEST_SKIP() << "ip is not installed";
    std::string out;
    // With -o the tool prints one address per line, which the loop below depends on.
    ASSERT_EQ(zemtest::RunTool({ip, "-4", "-o", "addr", "show", "up"}, &out), 0);
    std::vector<std::string> expected;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" inet ");
        if (at == std::string::npos) continue;
        std::string address = line.substr(at + 6, line.find('/', at) - at - 6);
        if (address != "127.0.0.1" && std::find(expected.begin(), expected.end(), address) == expected.end()) {
            expected.push_back(address);
        }
    }
    char list[kLocalIPAddrMax][kLocalIPAddrChars];
    const int count = GetLocalIPAddrList(list);
    std::vector<std::string> got(list, list + count);
    // The order must match too: addresses come in the order of the tool's output, a repeated one
    // at its first place.
    EXPECT_EQ(got, expected);
}

TEST(ServerGlue, AliasesAreSymbolicLinks)
{
    zemtest::TempDir temp;
    ASSERT_TRUE(zemtest::WriteFileText(temp / "target", "x"));
    std::filesystem::create_symlink(temp / "target", temp / "link");
    std::filesystem::create_symlink(temp / "nowhere", temp / "dangling");
    const char* resolved = ResolveAliasPath((temp / "link").c_str());
    ASSERT_NE(resolved, nullptr);
    // The expected path is made canonical as well, since the temporary folder may itself lie below
    // a link.
    EXPECT_EQ(std::string(resolved), std::filesystem::canonical(temp / "target").string());
    // A null result covers three cases: a plain file, a link whose target does not exist, and a
    // path that does not exist.
    EXPECT_EQ(ResolveAliasPath((temp / "target").c_str()), nullptr);
    EXPECT_EQ(ResolveAliasPath((temp / "dangling").c_str()), nullptr);
    EXPECT_EQ(ResolveAliasPath((temp / "missing").c_str()), nullptr);
}

TEST(ServerGlue, StatusTextsFollowRecordingAndCamera)
{
    DeliveryStatus state;
    DeliveryLinks links;
    // The link reads the local state by reference, so assigning a new status in the loop is enough
    // to change the next texts.
    links.status = [&state] { return state; };
    DeliveryServer_SetLinks(links);
    struct Case {
        DeliveryStatus st;
        const char* mode;
        const char* stat;
        const char* camMode;
        const char* camStat;
    };
    DeliveryStatus window;
    window.hasController = true;
    // A display number of -1 makes the mode text name a window; 2 in the next status names that
    // display.
    window.displayNo = -1;
    window.areaSet = true;
    window.recording = true;
    window.recVideoMon = true;
    window.hasCamera = true;
    window.cameraName = "USB Cam";
    window.webCamera = true;
    window.deliveryWebCam = true;
    DeliveryStatus display = window;
    display.displayNo = 2;
    display.areaSet = false;
    display.recording = false;
    display.recVideoMon = false;
    display.deliveryVideoMon = true;
    display.deliveryWebCam = false;
    // The camera name and the delivery switch stay set in this copy, yet the texts must show an
    // empty name and OFF.
    DeliveryStatus camOff = window;
    camOff.webCamera = false;
    camOff.hasCamera = false;
    // The web camera is still on here, so this checks that recording takes precedence over preview
    // in the text.
    DeliveryStatus camRec = window;
    camRec.cameraRecording = true;
    DeliveryStatus none;
    // Without a controller the other fields must not show through: display 3, the area and the
    // camera delivery read as display 0, no area and OFF.
    none.displayNo = 3;
    none.areaSet = true;
    none.deliveryWebCam = true;
    const Case cases[] = {
        {window, "対象: ウインドウ [領域指定]", "収録中 (モニター:ON/配信:OFF)", "対象: USB Cam",
         "プレビュー中 (配信ON)"},
        {display, "対象: ディスプレイ2", "待機中 (モニター:OFF/配信:ON)", "対象: USB Cam", "プレビュー中 (配信OFF)"},
        {camOff, "対象: ウインドウ [領域指定]", "収録中 (モニター:ON/配信:OFF)", "対象: ", "未動作 (配信OFF)"},
        {camRec, "対象: ウインドウ [領域指定]", "収録中 (モニター:ON/配信:OFF)", "対象: USB Cam", "収録中 (配信ON)"},
        {none, "対象: ディスプレイ0", "待機中 (モニター:OFF/配信:OFF)", "対象: ", "未動作 (配信OFF)"},
    };
    for (const Case& c : cases) {
        state = c.st;
        EXPECT_STREQ(GetScreenRecModeText(), c.mode);
        EXPECT_STREQ(GetScreenRecStatText(), c.stat);
        EXPECT_STREQ(GetCameraModeText(), c.camMode);
        EXPECT_STREQ(GetCameraStatText(), c.camStat);
    }
    // The link refers to a local variable of this test and must be gone before that variable is.
    DeliveryServer_SetLinks({});
}

TEST(ServerGlue, CaptureRowsArePackedOnlyWhenPadded)
{
    const int w = 1920;
    const int h = 4;
    std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < packed.size(); i++) packed[i] = static_cast<uint8_t>(i * 7);
    // A row of 1920 pixels takes 7680 bytes, equal to the stride, so the input pointer itself
    // comes back without a copy.
    EXPECT_EQ(PackCaptureRows(packed.data(), 7680, w, h), reinterpret_cast<const uint32_t*>(packed.data()));

    // Each row carries 64 extra bytes of 0xEE, which would break the comparison below if they were
    // copied along.
    std::vector<uint8_t> padded(static_cast<size_t>(7744) * h, 0xEE);
    for (int y = 0; y < h; y++)
        std::memcpy(&padded[static_cast<size_t>(y) * 7744], &packed[static_cast<size_t>(y) * 7680], 7680);
    const uint32_t* out = PackCaptureRows(padded.data(), 7744, w, h);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(static_cast<const void*>(out), static_cast<const void*>(padded.data()));
    EXPECT_EQ(std::memcmp(out, packed.data(), packed.size()), 0);
    EXPECT_EQ(PackCaptureRows(padded.data(), 7744, w, h), out);  // the buffer is kept while the size stays
    // A stride of 100 bytes cannot hold a row of 7680, so nothing is returned.
    EXPECT_EQ(PackCaptureRows(padded.data(), 100, w, h), nullptr);
}

TEST_F(DeliveryServerTest, SoundAndFramesReachTheirChannels)
{
    ASSERT_TRUE(StartServer());
    auto server = DeliveryServer_Get();
    const uint8_t pcm[16] = {};
    struct Case {
        int source;
        int channel;
    };
    // Sources and channels are numbered differently: source 2 feeds channel 0 and source 4 feeds
    // channel 3. The -1 matches no channel, so sources 0 and 5 must change no counter.
    const Case cases[] = {{0, -1}, {5, -1}, {1, 1}, {2, 0}, {3, 2}, {4, 3}};
    for (const Case& c : cases) {
        int before[kDeliverySoundChannels];
        for (int ch = 0; ch < kDeliverySoundChannels; ch++) before[ch] = server->GetSoundCount(ch);
        DeliveryServer_PutSound(c.source, pcm, sizeof(pcm), 44100, 2, 16);
        for (int ch = 0; ch < kDeliverySoundChannels; ch++) {
            EXPECT_EQ(server->GetSoundCount(ch), before[ch] + (ch == c.channel ? 1 : 0)) << c.source;
        }
    }
    // The remote capture's sink feeds channel 4.
    const uint32_t record[3] = {0, 8, 2};
    std::vector<uint8_t> surface(40 * 2, 1);
    DeliveryServer_PutCaptureFrame(record, surface.data(), 40, 0);
    EXPECT_EQ(server->GetFrameCount(4), 1);
    DeliveryServer_Stop();
    // The local pointer keeps the stopped server readable. Its count stays at the 1 from the loop,
    // as the flat call no longer reaches it.
    DeliveryServer_PutSound(2, pcm, sizeof(pcm), 44100, 2, 16);
    EXPECT_EQ(server->GetSoundCount(0), 1);
}

TEST_F(DeliveryServerTest, StartsOnceAndRecoversFromABusyPort)
{
    ASSERT_TRUE(StartServer());
    const unsigned port = Port();
    // A second start returns 0 and leaves the running server on its port, still answering.
    EXPECT_EQ(DeliveryServer_Start(), 0);
    EXPECT_EQ(Port(), port);
    EXPECT_EQ(httptest::StatusOf(Get("/")), 200);
    DeliveryServer_Stop();
    EXPECT_EQ(DeliveryServer_Get(), nullptr);

    // A port held by another socket: the start fails and leaves no server.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port was left at zero, so the system picks a free one; getsockname then tells which, for
    // the setting.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    m_Setting.portno = ntohs(address.sin_port);
    EXPECT_EQ(DeliveryServer_Start(), 0);
    EXPECT_EQ(DeliveryServer_Get(), nullptr);
    close(holder);
    // The same port works once its holder is closed, so the failed start has left nothing behind
    // that blocks a new one.
    EXPECT_EQ(DeliveryServer_Start(), 1);
    EXPECT_EQ(Port(), m_Setting.portno);
}

TEST_F(DeliveryServerTest, StartStopCyclesWhileProducersRun)
{
    std::atomic<bool> done{false};
    // The producer never asks whether a server exists, so its calls may fall during a start,
    // during a stop or in between.
    std::thread producer([&done] {
        const uint8_t pcm[64] = {};
        std::vector<uint32_t> frame(64 * 36, 0xFF102030);
        while (!done.load()) {
            DeliveryServer_PutSound(2, pcm, sizeof(pcm), 44100, 2, 16);
            DeliveryServer_PutFrame(0, frame.data(), 64, 36);
        }
    });
    for (int i = 0; i < 200; i++) {
        // EXPECT lets the loop go on after a failure; an early return would destroy a thread not
        // yet joined and end the program.
        EXPECT_EQ(DeliveryServer_Start(), 1);
        DeliveryServer_Stop();
    }
    done = true;
    producer.join();
}

TEST(ServerGlue, AudioImageLoadsWithAQuarterCopy)
{
    zemtest::TempDir temp;
    std::vector<uint32_t> pixels(640 * 360, 0xFF3366CC);
    uint8_t* png = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(EncodePngToMemory(pixels.data(), 640, 360, &png, &length), 1);
    ASSERT_TRUE(zemtest::WriteFileBytes(temp / "audio.png", std::vector<uint8_t>(png, png + length)));
    delete[] png;
    DeliveryLinks links;
    const std::string folder = temp.Dir();
    links.resourceFolder = [folder] { return folder; };
    DeliveryServer_SetLinks(links);
    // Loading finds audio.png through the resource folder link, so the links must be set first.
    DeliveryServer_LoadAudioImage();
    const DeliveryAudioImage image = DeliveryServer_GetAudioImage();
    ASSERT_NE(image.pixels, nullptr);
    ASSERT_NE(image.quarter, nullptr);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 360);
    EXPECT_EQ(image.quarterWidth, 160);
    EXPECT_EQ(image.quarterHeight, 90);
    EXPECT_EQ(image.pixels[1000], 0xFF3366CCu);
    // The stretch filters: its colour within a step or two.
    const uint32_t q = image.quarter[160 * 90 - 1];
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>(q >> shift & 255), static_cast<int>(0xFF3366CCu >> shift & 255), 2);
    DeliveryServer_SetLinks({});
}

TEST(ServerGlue, FlatFunctionsReachTheBoundServiceUntilItIsUnbound)
{
    // Which service's links a call reached, told by the camera name of its status.
    const auto named = [](const char* name) {
        DeliveryLinks links;
        links.status = [name] {
            DeliveryStatus st;
            st.hasCamera = true;
            st.cameraName = name;
            return st;
        };
        return links;
    };
    // Copies the text at once, so that later calls cannot change what was compared.
    const auto reached = [] { return std::string(GetCameraModeText()); };
    DeliveryServer_SetLinks(named("standalone"));
    // Nothing is bound yet, so the current service is the standalone one, which the links above
    // were given to.
    const std::shared_ptr<DeliveryService> standalone = DeliveryService_Current();
    auto owned = std::make_shared<DeliveryService>();
    auto other = std::make_shared<DeliveryService>();
    owned->SetLinks(named("owned"));
    other->SetLinks(named("other"));

    DeliveryService_Bind(owned);
    EXPECT_EQ(DeliveryService_Current(), owned);
    EXPECT_EQ(reached(), "対象: owned");
    // These links must go to the bound service; the last check of the test shows that the
    // standalone one kept its own.
    DeliveryServer_SetLinks(named("set through the flat function"));
    EXPECT_EQ(owned->GetLinks().status().cameraName, "set through the flat function");
    // Only the bound service is unbound: a controller that is not the
    // program's leaves the program's in place.
    DeliveryService_Unbind(other.get());
    EXPECT_EQ(DeliveryService_Current(), owned);
    DeliveryService_Unbind(owned.get());
    EXPECT_EQ(DeliveryService_Current(), standalone);
    EXPECT_EQ(reached(), "対象: standalone");
    DeliveryServer_SetLinks({});
}
