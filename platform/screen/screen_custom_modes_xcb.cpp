// Custom modes on an X server: xcb_randr_create_mode once per name, added to
// and deleted from outputs, destroyed when no output keeps it.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "ScreenDisplays.h"
#include "detail/XcbCustomModes.h"
#include "detail/XcbReply.h"

namespace zem::screen::detail {

namespace {

// Adds and removes the program's own RandR modes, using the mode's name as the only record of
// which ones are ours. Both directions read the screen resources, look the name up there and
// compare the mode id with what an output lists. Adding reuses a mode found by name or creates it,
// then attaches it to the output; removing first moves the output off the mode, then detaches it,
// then looks at the remaining outputs. No state is kept between calls, so the server's answer is
// the single source of truth.
Reply<xcb_randr_get_screen_resources_current_reply_t> Resources(xcb_connection_t* c, xcb_window_t root)
{
    return Own(xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                            nullptr));
}

// `ts` is the config_timestamp of the resources reply the output id is used with, so both answers
// refer to one configuration.
Reply<xcb_randr_get_output_info_reply_t> OutputInfo(xcb_connection_t* c, xcb_randr_output_t id, xcb_timestamp_t ts)
{
    return Own(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, id, ts), nullptr));
}

// The mode of that name in the screen's resources; null when none.
const xcb_randr_mode_info_t* FindNamed(const xcb_randr_get_screen_resources_current_reply_t* res,
                                       const std::string& name)
{
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
    const int n = xcb_randr_get_screen_resources_current_modes_length(res);
    const char* names = reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(res));
    const int namesLength = xcb_randr_get_screen_resources_current_names_length(res);
    // The names lie in one buffer without separators, in mode order, so each start is the sum of
    // the lengths before it: after "1920x1080" (9) the next name starts at 9.
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        const int len = modes[i].name_len;
        // A length that runs past the buffer ends the search before anything outside it is read.
        if (offset + len > namesLength) return nullptr;
        // The result points into `res`, so the reply must outlive it.
        if (std::string(names + offset, size_t(len)) == name) return &modes[i];
        offset += len;
    }
    return nullptr;
}

// Tells whether the output offers the mode, not whether it is showing it.
bool Lists(const xcb_randr_get_output_info_reply_t* info, xcb_randr_mode_t mode)
{
    const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(info);
    const int n = xcb_randr_get_output_info_modes_length(info);
    return std::find(ids, ids + n, mode) != ids + n;
}

// Waits for the server's verdict on a checked request; a null error means it was accepted.
bool Check(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    free(error);
    return error == nullptr;
}

}  // namespace

int XcbAddCustomMode(xcb_connection_t* c, xcb_window_t root, uint32_t output, uint32_t width, uint32_t height)
{
    CustomModeTiming t;
    if (!MakeCustomModeTiming(width, height, t)) return -1;
    auto res = Resources(c, root);
    // A failed resources reply leaves `info` null as well, so the one test below covers both.
    auto info = res ? OutputInfo(c, output, res->config_timestamp) : Own<xcb_randr_get_output_info_reply_t>(nullptr);
    if (!info) return -1;
    const std::string name = CustomModeName(width, height);
    xcb_randr_mode_t mode = 0;
    bool made = false;
    if (const xcb_randr_mode_info_t* have = FindNamed(res.get(), name)) {
        // Another size under our name would show the wrong picture.
        if (have->width != width || have->height != height) return -1;
        mode = have->id;
        // Adding the same size twice succeeds without another request.
        if (Lists(info.get(), mode)) return 0;
    } else {
        xcb_randr_mode_info_t mi{};
        mi.width = uint16_t(t.width);
        mi.height = uint16_t(t.height);
        mi.dot_clock = uint32_t(t.dotClock);
        mi.hsync_start = t.hsyncStart;
        mi.hsync_end = t.hsyncEnd;
        mi.htotal = t.htotal;
        mi.vsync_start = t.vsyncStart;
        mi.vsync_end = t.vsyncEnd;
        mi.vtotal = t.vtotal;
        // The name travels outside the struct; this length is what FindNamed later uses to cut it
        // out of the joined names.
        mi.name_len = uint16_t(name.size());
        // Each sync gets exactly one polarity flag, either positive or negative.
        mi.mode_flags = (t.hsyncPositive ? XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE : XCB_RANDR_MODE_FLAG_HSYNC_NEGATIVE) |
                        (t.vsyncPositive ? XCB_RANDR_MODE_FLAG_VSYNC_POSITIVE : XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE);
        xcb_generic_error_t* error = nullptr;
        auto reply = Own(xcb_randr_create_mode_reply(
            c, xcb_randr_create_mode(c, root, mi, uint32_t(name.size()), name.data()), &error));
        free(error);
        if (!reply) return -1;
        mode = reply->mode;
        // Remembers that this call created the mode. One found by name may belong to other outputs
        // and must survive a refusal below.
        made = true;
    }
    if (Check(c, xcb_randr_add_output_mode_checked(c, output, mode))) return 0;
    // Refused by the driver: leave no unused mode of ours behind.
    if (made) Check(c, xcb_randr_destroy_mode_checked(c, mode));
    return -1;
}

// `switchTo` takes an index into the output's own mode list and returns 0 on success. The result
// is 0 when the output no longer has the mode, including when it never existed, and -1 otherwise.
int XcbRemoveCustomMode(xcb_connection_t* c, xcb_window_t root, uint32_t output, uint32_t width, uint32_t height,
                        const std::function<int(int)>& switchTo)
{
    auto res = Resources(c, root);
    if (!res) return -1;
    const xcb_randr_mode_info_t* named = FindNamed(res.get(), CustomModeName(width, height));
    if (!named) return 0;
    // Copied out because `named` points into `res`, which is replaced further down.
    const xcb_randr_mode_t mode = named->id;
    auto info = OutputInfo(c, output, res->config_timestamp);
    if (!info) return -1;
    // An output without the mode skips the detaching, but the unused mode may still be destroyed
    // below.
    if (Lists(info.get(), mode)) {
        // A mode in use cannot be deleted: the output goes to its first
        // other mode (the preferred ones come first).
        if (info->crtc) {
            // No CRTC means the output shows nothing, so there is nothing to switch away from.
            auto crtc = Own(xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
            if (crtc && crtc->mode == mode) {
                const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(info.get());
                const int n = xcb_randr_get_output_info_modes_length(info.get());
                int other = -1;
                // With modes {77, 64, 65} and 77 being removed, `other` becomes 1.
                for (int i = 0; i < n && other < 0; ++i)
                    if (ids[i] != mode) other = i;
                // With no other mode, no callback or a failed switch, the mode stays attached and
                // in use.
                if (other < 0 || !switchTo || switchTo(other) != 0) return -1;
            }
        }
        if (!Check(c, xcb_randr_delete_output_mode_checked(c, output, mode))) return -1;
    }
    // Destroyed only when no output keeps it.
    res = Resources(c, root);
    // The resources are read again because the switch and the delete changed them. If that fails,
    // the output has still lost the mode, so the call succeeded.
    if (!res) return 0;
    const xcb_randr_output_t* outs = xcb_randr_get_screen_resources_current_outputs(res.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res.get()); ++i) {
        auto other = OutputInfo(c, outs[i], res->config_timestamp);
        if (other && Lists(other.get(), mode)) return 0;
    }
    // The outcome does not change the result; the check only collects a possible error.
    Check(c, xcb_randr_destroy_mode_checked(c, mode));
    return 0;
}

// On failure `width` and `height` are left untouched.
bool XcbScreenSizeMax(xcb_connection_t* c, xcb_window_t root, uint32_t& width, uint32_t& height)
{
    auto range = Own(xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, root), nullptr));
    if (!range) return false;
    width = range->max_width;
    height = range->max_height;
    return true;
}

}  // namespace zem::screen::detail
