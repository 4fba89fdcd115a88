/*
 * Gives the screen recording control its way to the controller, the settings, the dialogs, the
 * window recorder and the sound outputs. Most calls are forwarded, but sound capture is held here:
 * one RecordEx serves both screen sound and window sound, and its blocks go to the same sink. Some
 * calls arrive on capture or sound threads, and those read published copies in place of the live
 * settings and display table.
 */
#include "ControllerRecLinks.h"

#include <algorithm>

#include "AppDelegate.h"
#include "ControllerCalls.h"
#include "DesktopFolder.h"
#include "InternalAudio.h"
#include "RecMon.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "SysUtil.h"

namespace screnvo {

ControllerRecLinks::ControllerRecLinks(AppDelegate& app) : m_App(app), m_ScreenSound(std::make_unique<RecordEx>()) {}

ControllerRecLinks::~ControllerRecLinks() = default;

// Five views of this same object, one for each interface; the struct owns nothing, so this object
// must outlive its users.
ScreenRecControlLinks ControllerRecLinks::links() { return {this, this, this, this, this}; }

// A window recording's capture thread asks too: the table as the last
// refresh published it.
bool ControllerRecLinks::displayEntry(int32_t no, tagDisplayTableItem& e)
{
    // Holding the shared pointer keeps this copy alive until the entry is copied out, even if a
    // refresh publishes a newer table meanwhile.
    const std::shared_ptr<const tagDisplayTableCopy> displays = g_Screnvo.DisplayTablePublished.Get();
    if (no < 0 || no >= displays->num) return false;
    // Callers count displays from 0 while the table's entries start at 1: with num 2, no 0 and 1
    // read table[1] and table[2], and no 2 is refused above with e left untouched.
    e = displays->table[no + 1];
    return true;
}

int ControllerRecLinks::osMajorVersion() { return m_App.m_OsMajorVersion; }

std::string ControllerRecLinks::desktopFolder() { return DesktopFolder(); }

std::string ControllerRecLinks::suspendCommand() { return m_App.m_Settings.suspendCommand(); }

void ControllerRecLinks::setupStatusItem() { m_App.setupStatusItem(false); }

void ControllerRecLinks::updateMenu() { m_App.updateMenu(); }

void ControllerRecLinks::saveConfig() { m_App.saveConfig(); }

// The edited mode lives in the settings; publishing it passes the change on to readers that do not
// look at the settings directly.
void ControllerRecLinks::recModeEdited() { PublishRecTarget(m_App.m_Settings.m_RecMode); }

void ControllerRecLinks::updateMonitorTitle() { m_App.m_RecVideoWindow->updateTitle(); }

bool ControllerRecLinks::recVideoMonEnabled() { return g_Screnvo.Basic.RecVideoMon != 0; }

int ControllerRecLinks::recDialog(tagRecMode& mode) { return AppPart(m_App.m_Calls.recDialogs).recDialog(mode); }

std::unique_ptr<IRecAreaOverlay> ControllerRecLinks::makeOverlay()
{
    return AppPart(m_App.m_Calls.recDialogs).makeOverlay();
}

RecAreaChoice ControllerRecLinks::areaSelDialog(IRecAreaOverlay* parent)
{
    return AppPart(m_App.m_Calls.recDialogs).areaSelDialog(parent);
}

int ControllerRecLinks::trimmingDialog(IRecAreaOverlay& overlay, double rect[4])
{
    return AppPart(m_App.m_Calls.recDialogs).trimmingDialog(overlay, rect);
}

void ControllerRecLinks::setMouseClickMonitorforWindowCapture(bool on)
{
    // The window recorder may be absent. Here and in the calls below a missing one makes commands
    // do nothing and questions answer false, so a start then reports failure.
    if (m_App.m_WindowRec) m_App.m_WindowRec->setMouseClickMonitorforWindowCapture(on);
}

bool ControllerRecLinks::startWindowRec() { return m_App.m_WindowRec && m_App.m_WindowRec->startWindowRec(); }

void ControllerRecLinks::endWindowRec()
{
    if (m_App.m_WindowRec) m_App.m_WindowRec->endWindowRec();
}

bool ControllerRecLinks::windowChanged() { return m_App.m_WindowRec && m_App.m_WindowRec->windowChanged(); }

void ControllerRecLinks::clearWindowSoundOnly()
{
    if (m_App.m_WindowRec) m_App.m_WindowRec->clearWindowSoundOnly();
}

void ControllerRecLinks::startWindowAreaRec(const double rect[4])
{
    if (m_App.m_WindowRec) m_App.m_WindowRec->screenRec_StartWindowAreaRec(rect);
}

bool ControllerRecLinks::startScreenSound(const char* name, int32_t boost, int32_t volume)
{
    // Window 0 stands for the screen's sound as opposed to one window's. An empty name is passed
    // on as null, so record sees a single form of no device named.
    return m_ScreenSound->record(0, name && *name ? name : nullptr, boost, volume, ScreenSoundSink, nullptr);
}

// Ends window sound as well, since both starts use the same recorder.
void ControllerRecLinks::stopScreenSound() { m_ScreenSound->stop(); }

bool ControllerRecLinks::startWindowSound(uint32_t window, int32_t boost, int32_t volume)
{
    return m_ScreenSound->record(window, nullptr, boost, volume, ScreenSoundSink, nullptr);
}

void ControllerRecLinks::cameraWriteAudio(const void* pcm, uint32_t bytes)
{
    m_App.m_WebCamera->writeAudio(pcm, bytes);
}

void ControllerRecLinks::deliveryPutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
{
    DeliveryServer_PutSound(source, pcm, bytes, rate, channels, bits);
}

// Read on the sound threads, at every block: the copies the settings'
// writers publish, never the settings the main thread writes.
bool ControllerRecLinks::deliveryVideoMon() { return g_Screnvo.RecSwitches.monitorDelivered(); }

bool ControllerRecLinks::deliveryWebCam() { return g_Screnvo.RecSwitches.deliveryWebCam; }

bool ControllerRecLinks::recMonSelectOutDevByName(const char* name)
{
    return AppPart(m_App.m_Calls.soundMonitor).recMonSelectOutDevByName(name);
}

int ControllerRecLinks::recMonStart(const char* inDevName)
{
    return AppPart(m_App.m_Calls.soundMonitor).recMonStart(inDevName);
}

// Starting goes through the sound monitor part, while stopping and feeding sound call the RecMon
// functions directly.
void ControllerRecLinks::recMonStop() { RecMon_Stop(); }

// Answers from the setting, not from whether the monitor is running now.
bool ControllerRecLinks::recMonOn() { return g_Screnvo.Basic.RecMon != 0; }

// Returned by value, so the caller's name stays the same if the setting is edited afterwards.
std::string ControllerRecLinks::recMonInDevName() { return g_Screnvo.Basic.RecMonInDevName; }

std::string ControllerRecLinks::recMonOutDevName() { return g_Screnvo.Basic.RecMonDevName; }

void ControllerRecLinks::recMonPutSound(const void* pcm, uint32_t bytes) { RecMon_PutSound(pcm, bytes); }

}  // namespace screnvo
