// Fuzz target over the library server's request handling: the input is a
// run of requests, each [u8 code index][u8 value-or-payload][u16 length,
// little-endian][bytes], handed to CZEMServer::HandleMessage as from one
// logged-on peer (no sockets; replies recorded and dropped, workers run
// inline). The library is a small folder the target makes once; requests
// may write below it, never outside.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "RemoteLibRequests.h"
#include "RequestHarness.h"

namespace {

// Every request code, a reply code and an unknown one. The read-ahead
// request is left out: without the stream thread its cancel waits.
const uint32_t kCodes[] = {NETREQ_GETDIR,
                           NETREQ_OPENREAD,
                           NETREQ_OPENWRITE,
                           NETREQ_READ,
                           NETREQ_WRITE,
                           NETREQ_SEEK,
                           NETREQ_TELL,
                           NETREQ_CLOSE,
                           NETREQ_STAT,
                           NETREQ_READAT,
                           NETREQ_REMOVE,
                           NETREQ_MKDIR,
                           NETREQ_EXISTS,
                           NETREQ_RENAME,
                           NETREQ_MOVIETYPE,
                           NETREQ_THUMBNAIL,
                           NETREQ_READMULTI,
                           NETREQ_FRAMERATE,
                           NETREQ_OPENSTREAM,
                           NETREQ_AUDIOFORMAT,
                           NETREQ_VIDEOFORMAT,
                           NETREQ_STARTPLAY,
                           NETREQ_GETAUDIO,
                           NETREQ_GETVIDEO,
                           NETREQ_GETALLSEC,
                           NETREQ_GETCURSEC,
                           NETREQ_SEEKTO,
                           NETREQ_CLOSESTREAM,
                           NETREQ_GETFRAME,
                           NETREQ_AUDIOLEVEL,
                           NETREQ_STARTENCODE,
                           NETREQ_GETMAC,
                           NETREQ_LINKINFO,
                           NETREQ_OPENREADRAW,
                           NETREQ_MAKELINK,
                           NETREQ_READ + 1,
                           999};

CRequestHarness& Server()
{
    static CRequestHarness* server = [] {
        char tmpl[] = "/tmp/zem_request_fuzz_XXXXXX";
        const std::string root = mkdtemp(tmpl);
        std::ofstream(root + "/a.bin", std::ios::binary) << std::string(5000, 'a');
        std::ofstream(root + "/b.txt", std::ios::binary) << "bbb";
        return new CRequestHarness(root.c_str());
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRequestHarness& server = Server();
    size_t at = 0;
    for (int n = 0; n < 64 && at + 4 <= size; ++n) {
        const uint32_t code = kCodes[data[at] % (sizeof kCodes / sizeof kCodes[0])];
        const uint8_t small = data[at + 1];
        size_t length = data[at + 2] | static_cast<size_t>(data[at + 3]) << 8;
        at += 4;
        if (length > size - at) length = size - at;
        // Odd "small" bytes send a value without payload (the handle forms).
        if (small & 1)
            server.Ask(code, nullptr, 0, small >> 1);
        else
            server.Ask(code, data + at, static_cast<uint32_t>(length));
        at += length;
    }
    return 0;
}
