// Fuzz target: the records of a peer's movie stream as the playback engine
// takes them apart (pictures: u32 time, u32 key flag, u32 length, data;
// sound: u32, u32 coding, block). A scripted fake peer answers the stream
// calls; the input chooses the streams and formats and gives the bytes the
// peer writes into the engine's rings:
//   byte 0: open flags (bits 0-1), 8-bit sound (bit 2), ZE-ADPCM (bit 3),
//           stereo (bit 4), the peer stops answering at the end (bit 5);
//   bytes 1-2: picture width and height (1 + value);
//   u16: picture bytes; those bytes, cut to what is left, as one reply;
//   the rest: sound bytes, as one reply.
// The engine plays until it ends, reports an error or 2 s have passed.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CFileObj.h"
#include "DrawFrame.h"
#include "EngineSettings.h"
#include "FakeRemoteLibClient.h"
#include "RingBuf.h"
#include "VideoFile.h"

namespace {

const char* const kRoot = "/lib\\Study<0A01A8C0:D967";

// The transfer settings a program would register; the input sets the sound's coding.
tagTransferSettings g_Transfer{};
tagTransferSettings FuzzTransfer() { return g_Transfer; }

std::atomic<uint32_t> g_Now{0};
uint32_t RacingTick() { return g_Now += 5000; }

FakeRemoteLibClient& Client()
{
    static ScopedFakeClient* fake = [] {
        auto* f = new ScopedFakeClient();
        CFileObj::SetTopDir("/lib");
        f->client.livePeers.push_back(StudyPeer());
        f->client.files["\\movies\\m.zem"].data = "RIFF";
        f->client.stream.scripted = true;
        f->client.stream.length = 1.0;
        g_Transfer.m_TransZEM = 1;
        SetTransferSettingsSource(FuzzTransfer);
        CVideoFile::SetTickSourceForTest(RacingTick);
        return f;
    }();
    return fake->client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    FakeRemoteLibClient& client = Client();
    const uint8_t mode = data[0];
    auto& s = client.stream;
    s.openFlags = mode & 3;
    s.endAnswer = (mode & 0x20) ? -1 : 0;
    g_Transfer.m_TransCode = (mode & 8) ? 0 : 2;
    WAVEFORMATEX wf{};
    wf.nChannels = (mode & 0x10) ? 2 : 1;
    wf.wBitsPerSample = (mode & 4) ? 8 : 16;
    wf.nSamplesPerSec = 8000;
    std::memcpy(s.audioFormat, &wf, sizeof wf);
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = 1 + data[1];
    bih.biHeight = 1 + data[2];
    bih.biBitCount = 32;
    std::memcpy(s.videoFormat, &bih, sizeof bih);
    std::memcpy(&s.fourcc, "ZEM2", 4);
    size_t video = data[3] | static_cast<size_t>(data[4]) << 8;
    data += 5;
    size -= 5;
    if (video > size) video = size;
    s.video.clear();
    s.audio.clear();
    if (video > 0) s.video.emplace_back(data, data + video);
    if (size > video) s.audio.emplace_back(data + video, data + size);

    CQue draw;
    CRingBuf sound;
    sound.AllocBuf(1 << 20);
    auto engine = std::make_unique<CVideoFile>();
    CFileObj file((std::string(kRoot) + "\\movies\\m.zem").c_str());
    if (engine->Open(&file) == 0 && engine->StartPlay(&draw, &sound) == 1) {
        std::vector<uint8_t> sink(1 << 16);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!engine->IsPlayError() && engine->GetCurSec() < s.length && std::chrono::steady_clock::now() < end) {
            sound.Read(sink.data(), static_cast<int32_t>(sink.size()), 0);
            while (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0))) rec->pool->SetContent(rec);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engine->StopPlay();
        while (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0))) rec->pool->SetContent(rec);
    }
    engine->Close();
    return 0;
}
