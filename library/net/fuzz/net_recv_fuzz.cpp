// Fuzz target over an endpoint's receive path: the input is a run of
// datagrams, each [u8 source][u16 length, little-endian][bytes], handed to
// CNetClient::HandleDatagram as if received from one of four senders. The
// endpoint is not started (no sockets, no owner queue: events are freed),
// and its peers are removed after every input so that runs stay independent.

#include <cstddef>
#include <cstdint>

#include "CNetClient.h"

namespace {

CNetClient& Endpoint()
{
    static CNetClient* client = [] {
        auto* c = new CNetClient();
        c->SetUser("fuzz", "C", "ZEMPlayer", 4);
        return c;
    }();
    return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kSources[4] = {0x0100007F, 0x0500000A, 0x0901A8C0, 0x4D00007F};
    CNetClient& client = Endpoint();
    size_t at = 0;
    // At most 256 datagrams an input, so one input stays quick.
    for (int n = 0; n < 256 && at + 3 <= size; ++n) {
        const uint8_t source = data[at];
        size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        client.HandleDatagram(data + at, length, kSources[source & 3], static_cast<uint16_t>(40000 + (source >> 2)));
        at += length;
    }
    client.RemoveAllLogonPlayers();
    return 0;
}
