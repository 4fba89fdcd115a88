#include "DisplayPower.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "DisplayPowerPlan.h"

// DPMS when the server offers it and the user has it enabled (see
// PlanDisplayPower); otherwise (virtual servers, some remote displays, DPMS
// switched off) the core screen saver, which every X server has: activating
// it blanks the screen, resetting it wakes the screen.
bool DisplayPowerForce(bool on)
{
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(xcb_connect(nullptr, nullptr), xcb_disconnect);
    if (!conn || xcb_connection_has_error(conn.get()) != 0) return false;
    xcb_connection_t* c = conn.get();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_dpms_id);
    bool capable = false;
    bool enabled = false;
    if (ext != nullptr && ext->present != 0) {
        std::unique_ptr<xcb_dpms_capable_reply_t, void (*)(void*)> cap(
            xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr), free);
        capable = cap && cap->capable != 0;
        std::unique_ptr<xcb_dpms_info_reply_t, void (*)(void*)> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr),
                                                                     free);
        enabled = info && info->state != 0;
    }
    const tagDisplayPowerPlan plan = PlanDisplayPower(on, capable, enabled);
    switch (plan.dpms) {
    case tagDisplayPowerPlan::Dpms::ForceOn: xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON); break;
    case tagDisplayPowerPlan::Dpms::ForceStandby: xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_STANDBY); break;
    case tagDisplayPowerPlan::Dpms::Leave: break;
    }
    xcb_force_screen_saver(c, plan.activateSaver ? XCB_SCREEN_SAVER_ACTIVE : XCB_SCREEN_SAVER_RESET);
    // A round trip makes sure the server took the requests.
    std::unique_ptr<xcb_get_input_focus_reply_t, void (*)(void*)> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), free);
    return sync != nullptr && xcb_connection_has_error(c) == 0;
}
