#pragma once
// What the delivery server needs of the rest of the program, handed in by
// the controller at launch (and by tests): the server settings and the two
// address lists it appends to, the message box of the address check, the
// resource folder holding WebData, and the recording and camera states the
// status texts describe. The delivery core links nothing of the controller.

#include <cstdint>
#include <functional>
#include <string>

struct tagServerSetting;

// The recording and camera states behind the status texts.
struct DeliveryStatus {
    bool hasController = false;
    int32_t displayNo = 0;  // of the recording mode; negative: a window
    bool areaSet = false;
    bool recording = false;
    bool recVideoMon = false;       // Basic_RecVideoMon
    bool deliveryVideoMon = false;  // Basic_DeliveryVideoMon
    bool hasCamera = false;
    std::string cameraName;
    bool cameraRecording = false;
    bool webCamera = false;       // Basic_WebCamera
    bool deliveryWebCam = false;  // Basic_DeliveryWebCam
};

struct DeliveryLinks {
    tagServerSetting* settings = nullptr;
    // Handling of an address on neither list (0 ask, 1 allow, 2 deny) and
    // the two lists of at most kServerAddrMax entries.
    int32_t* allowDenyMode = nullptr;
    int32_t* allowNum = nullptr;
    uint32_t* allow = nullptr;
    int32_t* denyNum = nullptr;
    uint32_t* deny = nullptr;
    // A modal message box on no parent: 1 for yes, 0 for no.
    std::function<int(const char* text, int buttons)> messageBox;
    // The folder holding "WebData" and "audio.png".
    std::function<std::string()> resourceFolder;
    std::function<DeliveryStatus()> status;
    // The command that puts the computer to sleep (Linux/SuspendCommand),
    // run for a ZEM peer's sleep request; empty: "systemctl suspend".
    std::function<std::string()> suspendCommand;
};

// Any thread; callers set it before the first start and clear it ({})
// after the last stop.
void DeliveryServer_SetLinks(const DeliveryLinks& links);
DeliveryLinks DeliveryServer_GetLinks();
