#include "DisplayPower.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

bool DisplayPowerForce(bool on)
{
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(xcb_connect(nullptr, nullptr),
                                                                         xcb_disconnect);
    if (!conn || xcb_connection_has_error(conn.get()) != 0) return false;
    std::unique_ptr<xcb_dpms_capable_reply_t, void (*)(void*)> capable(
        xcb_dpms_capable_reply(conn.get(), xcb_dpms_capable(conn.get()), nullptr), free);
    if (!capable || capable->capable == 0) return false;
    if (on) {
        xcb_dpms_enable(conn.get());
        xcb_dpms_force_level(conn.get(), XCB_DPMS_DPMS_MODE_ON);
    } else {
        xcb_dpms_enable(conn.get());
        xcb_dpms_force_level(conn.get(), XCB_DPMS_DPMS_MODE_STANDBY);
    }
    return xcb_flush(conn.get()) > 0;
}
