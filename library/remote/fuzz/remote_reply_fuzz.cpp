// Fuzz target over the remote library client's reply handling: every
// request the client sends is answered at once, through HandleEvent, by a
// reply made from the input ([u8 form][u16 length][bytes]: form bit 0 a
// value-only reply, bit 1 a stray reply of another code first). Every
// client operation is called once per input; callers' buffers are exactly
// as large as the calls say, so a copy past them is caught by the sanitizer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CFileObj.h"
#include "CQrvImage.h"
#include "CRemoteLibClient.h"
#include "RemoteLibRequests.h"
#include "RingBuf.h"

namespace {

class FuzzClient : public CRemoteLibClient {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;

protected:
    int32_t Send(uint32_t, const tagNetPlayerInfo& to, uint32_t type, uint32_t, const void*) override
    {
        if (type == NETREQ_PREFETCH) return 1;
        if (type == NETREQ_FRAMERATE) Reply(NETREP_FRAMERATE_FINE, to);
        Reply(type + 1, to);
        return 1;
    }
    bool IsServerLogon(const tagNetPlayerInfo&) override { return true; }

private:
    void Reply(uint32_t code, const tagNetPlayerInfo& to)
    {
        if (at + 3 > size) return;
        const uint8_t form = data[at];
        size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        tagNetPlayMsg msg = {};
        msg.info = to;
        msg.code = (form & 2) ? NETREP_PREFETCH : code;
        std::unique_ptr<uint8_t[]> copy;
        if (form & 1) {
            msg.value = length > 0 ? data[at] | static_cast<uint32_t>(form) << 24 : form;
        } else {
            copy = std::make_unique<uint8_t[]>(length ? length : 1);
            std::memcpy(copy.get(), data + at, length);
            msg.data = copy.get();
            msg.value = static_cast<uint32_t>(length);
        }
        at += length;
        HandleEvent(msg);
        if (form & 2) {
            msg.code = code;
            HandleEvent(msg);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzClient client;
    client.SetReplyWaitMs(0);
    client.data = data;
    client.size = size;
    tagNetPlayerInfo peer = {};
    peer.addr = 0x0100007F;
    peer.port = 55655;
    peer.text[0] = 'C';
    uint64_t u64 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    char target[1024];
    CFileObj parent(&peer);
    CFileObj** list = nullptr;
    uint32_t count = 0;
    client.GetDir(peer, "\\", &parent, &list, &count);
    for (uint32_t i = 0; i < count; ++i) delete list[i];
    delete[] list;
    client.Stat(peer, "\\a", &u64, &u32);
    client.GetLinkInfo(peer, "\\a", &i32, &i32, target);
    delete client.GetThumbnail(peer, "\\a", 64, 48, -1);
    client.GetFrameRate(peer, "\\a");
    client.OpenStream(peer, "\\a", &u32);
    uint8_t format[40];
    client.GetAudioFormat(peer, 1, format, &u32);
    client.GetVideoFormat(peer, 1, format, &u32);
    std::vector<uint32_t> pixels(16 * 16);
    client.GetVideoFrame32(peer, 1, pixels.data(), 16, 16);
    client.GetCurAudioLevel(peer, 1, &u32, &u32);
    client.GetMacAddress(peer);
    CRingBuf ring;
    ring.AllocBuf(1 << 16);
    client.GetAudio(peer, 1, &ring, 100, 0);
    client.GetEncodedVideo(peer, 1, &ring, 100);
    int32_t h = -1;
    if (client.OpenRead(peer, "\\a", &h) == 1) {
        std::vector<uint8_t> buf(3000);
        client.ReadAt(peer, h, 0, buf.data(), 0, 3000, 0);
        client.ReadAt(peer, h, 0, buf.data(), 1000, 2000, 0);
        const uint8_t piece[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0};
        client.ReadMulti(peer, h, piece, 12, buf.data(), 16);
        client.Read(peer, h, buf.data(), 0, 0, 2000);
        client.Tell(peer, h);
        client.Write(peer, h, buf.data(), 0, 10);
        client.Close(peer, h);
    }
    return 0;
}
