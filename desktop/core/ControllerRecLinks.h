#pragma once
// The controller's side of its recording control: the machine (the display
// table, the sound server's answer, the desktop folder, the sleep command),
// the controller's menu, status item, settings and dialogs, the window
// recordings, the screen sound capture and the router's receivers, and the
// sound-input monitor. Owned by the controller, which makes its recording
// control over it; the capture threads reach the sound members.

#include <memory>

#include "ScreenRecControl.h"

class RecordEx;

namespace screnvo {

class AppDelegate;

class ControllerRecLinks final : public IRecMachine,
                                 public IRecController,
                                 public IRecWindowTarget,
                                 public IRecSound,
                                 public IRecMonitorSound {
public:
    explicit ControllerRecLinks(AppDelegate& app);
    ~ControllerRecLinks() override;
    ControllerRecLinks(const ControllerRecLinks&) = delete;
    ControllerRecLinks& operator=(const ControllerRecLinks&) = delete;

    // The recording control's links: every part points here.
    ScreenRecControlLinks links();

    // IRecMachine
    bool displayEntry(int32_t displayNo, tagDisplayTableItem& entry) override;
    int osMajorVersion() override;
    std::string desktopFolder() override;
    std::string suspendCommand() override;

    // IRecController
    void setupStatusItem() override;
    void updateMenu() override;
    void saveConfig() override;
    void recModeEdited() override;
    void updateMonitorTitle() override;
    bool recVideoMonEnabled() override;
    int recDialog(tagRecMode& mode) override;
    std::unique_ptr<IRecAreaOverlay> makeOverlay() override;
    RecAreaChoice areaSelDialog(IRecAreaOverlay* parent) override;
    int trimmingDialog(IRecAreaOverlay& overlay, double rect[4]) override;

    // IRecWindowTarget: the controller's WindowRec, once made.
    void setMouseClickMonitorforWindowCapture(bool on) override;
    bool startWindowRec() override;
    void endWindowRec() override;
    bool windowChanged() override;
    void clearWindowSoundOnly() override;
    void startWindowAreaRec(const double rect[4]) override;

    // IRecSound
    bool startScreenSound(const char* name, int32_t boost, int32_t volume) override;
    void stopScreenSound() override;
    bool startWindowSound(uint32_t window, int32_t boost, int32_t volume) override;
    void cameraWriteAudio(const void* pcm, uint32_t bytes) override;
    void deliveryPutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits) override;
    bool deliveryVideoMon() override;
    bool deliveryWebCam() override;

    // IRecMonitorSound
    bool recMonSelectOutDevByName(const char* name) override;
    int recMonStart(const char* inDevName) override;
    void recMonStop() override;
    bool recMonOn() override;
    std::string recMonInDevName() override;
    std::string recMonOutDevName() override;
    void recMonPutSound(const void* pcm, uint32_t bytes) override;

private:
    AppDelegate& m_App;
    std::unique_ptr<RecordEx> m_ScreenSound;
};

}  // namespace screnvo
