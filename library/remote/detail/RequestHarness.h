#pragma once
// The server's request handling without sockets: requests go straight to
// HandleMessage from one logged-on peer, replies are recorded, workers run
// inline. For the tests and the fuzz target of this folder.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CZEMServer.h"

struct tagRecordedReply {
    uint32_t fromUser;
    uint32_t toUser;
    uint32_t type;
    uint32_t value;
    bool hasData;
    std::vector<uint8_t> data;
};

class CRequestHarness : public CZEMServer {
public:
    explicit CRequestHarness(const char* library, tagZEMServerVariant variant = {}) : CZEMServer(std::move(variant))
    {
        ready = SetLibrary(library);
    }

    // One request as the endpoint would post it; data NULL puts `value` in
    // the value field.
    std::vector<tagRecordedReply> Ask(uint32_t code, const void* data, uint32_t length, uint32_t value = 0)
    {
        tagNetPlayMsg msg = {};
        msg.code = code;
        msg.info.addr = 0x0100007F;
        msg.info.port = 55556;
        msg.value = data ? length : value;
        // Exactly `length` bytes, as the endpoint delivers them, so a read
        // past the end is caught by the sanitizer.
        std::unique_ptr<uint8_t[]> copy;
        if (data) {
            copy = std::make_unique<uint8_t[]>(length ? length : 1);
            std::memcpy(copy.get(), data, length);
            msg.data = copy.get();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            replies.clear();
        }
        HandleMessage(msg);
        std::lock_guard<std::mutex> lock(mutex);
        return replies;
    }

    void SetSleepRepeatMs(uint64_t ms) { m_SleepRepeatMs = ms; }

    bool ready = false;
    // Whether the peer acknowledged the answer to its logon.
    bool confirmed = true;
    std::mutex mutex;  // replies
    std::vector<tagRecordedReply> replies;

protected:
    int32_t Send(uint32_t fromUser, const tagNetPlayerInfo& to, uint32_t type, uint32_t length,
                 const void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        tagRecordedReply r{fromUser, to.playerId, type, length, data != nullptr, {}};
        if (data) r.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        replies.push_back(std::move(r));
        return 1;
    }
    bool IsLogonPeer(const tagNetPlayerInfo&) override { return true; }
    bool IsConfirmedPeer(const tagNetPlayerInfo&) override { return confirmed; }
    bool PeerUser(const tagNetPlayerInfo& info, uint32_t user, tagNetPlayerInfo* out) override
    {
        *out = info;
        out->playerId = user;
        return true;
    }
    void RunWorker(std::function<void()> work) override { work(); }
};
