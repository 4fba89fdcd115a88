#pragma once
// The delivery part's program-wide state: what the flat functions of
// ServerGlue.h, the server dialogs and the served movie handles reach
// without an owner that could hand it to them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "DeliveryService.h"
#include "ServerGlue.h"

namespace screnvo {

struct tagDeliveryState {
    // The controller's service, bound at launch and unbound after its last
    // stop (DeliveryService_Bind): the capture sources, the tool windows
    // and the server's own threads call in through the flat functions on
    // any thread. A caller holds its copy to the end of its call, so a
    // service the controller lets go ends after the last call into it.
    std::atomic<std::shared_ptr<DeliveryService>> bound;
    // The service of a run without a controller (tests, harness tools,
    // benchmarks): the flat functions use it while none is bound.
    std::shared_ptr<DeliveryService> standalone = std::make_shared<DeliveryService>();
    // Tests: the addresses the system reports (NULL: the machine's own).
    // Set before the servers start; read by the connection checks.
    std::atomic<LocalAddressSource> addressSource{nullptr};
    // Rotation flags of the ZEM server's and the delivery server's movie
    // handles: set from the settings and by the server dialogs' OK (main
    // thread), read at every open on the servers' threads.
    std::atomic<int32_t> zemRotation{0};
    std::atomic<int32_t> deliveryRotation{0};
    // The web-audio output format: written by the running server when it
    // starts and when settings are applied, read by its sound path, each
    // under the server's audio lock.
    tagWebAudioFormat webAudioFormat;

    // The delivery server's upload folder, which ZEM peers may write into:
    // copied from the settings on the main thread when the ZEM server
    // starts and when the delivery settings are applied, read on the ZEM
    // server's threads.
    void SetUploadFolder(std::string folder)
    {
        std::lock_guard<std::mutex> lock(m_UploadFolderMutex);
        m_UploadFolder = std::move(folder);
    }
    std::string UploadFolder() const
    {
        std::lock_guard<std::mutex> lock(m_UploadFolderMutex);
        return m_UploadFolder;
    }

private:
    mutable std::mutex m_UploadFolderMutex;
    std::string m_UploadFolder;
};

// The one delivery state of the run. Any thread.
tagDeliveryState& DeliveryState();

}  // namespace screnvo
