// Displays of the X server over RandR (1.3 or later): outputs, modes and
// EDID from the current screen resources, mode and on/off switching with
// xcb_randr_set_crtc_config, the screen size fitted to the active CRTCs the
// way xrandr does it, and the change events watched on a second connection.

#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "ScreenBackends.h"
#include "ScreenCapture.h"
#include "detail/ScreenGrabber.h"
#include "detail/XcbCustomModes.h"
#include "detail/XcbReply.h"

namespace zem::screen {

namespace {

using detail::Own;
using detail::Reply;

// Connected, or driving a CRTC: the server's cached connection state is
// refreshed only by a probe, and some drivers report an output that still
// shows a picture as disconnected until then. Its part of the screen is in
// use either way.
bool Online(const xcb_randr_get_output_info_reply_t* info)
{
    // A null reply counts as offline, which lets callers pass the result of a failed query
    // straight in.
    return info && (info->connection == XCB_RANDR_CONNECTION_CONNECTED || info->crtc);
}

// xcb_connect returns an object even when connecting fails, and that one has to be released with
// xcb_disconnect too.
struct ConnDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnDeleter>;

// Placement of an output at the moment SwitchOff took it off its CRTC, used by SwitchOn to put it
// back.
struct Remembered {
    int16_t x = 0;
    int16_t y = 0;
    xcb_randr_mode_t mode = 0;
    uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
};

// Edges measured from the screen's origin, so right and bottom are also the screen size needed.
struct Box {
    int32_t right = 0;
    int32_t bottom = 0;
};

class CXcbDisplays final : public IScreenDisplays {
public:
    // The screen structure is copied because it lies in memory owned by the connection.
    // Millimetres per pixel are taken once, from the size at connect time, and a zero pixel size
    // gives 0 instead of a division by zero.
    CXcbDisplays(Connection conn, xcb_screen_t* screen)
        : m_conn(std::move(conn)), m_screen(*screen),
          m_mmPerPixelX(screen->width_in_pixels ? double(screen->width_in_millimeters) / screen->width_in_pixels : 0),
          m_mmPerPixelY(screen->height_in_pixels ? double(screen->height_in_millimeters) / screen->height_in_pixels : 0)
    {
    }

    // The watcher thread uses this object's pipe, so it has to be joined before the members are
    // destroyed.
    ~CXcbDisplays() override { StopWatcher(); }

    std::unique_ptr<detail::IScreenGrabber> OpenGrabber(int32_t x, int32_t y, int32_t w, int32_t h, bool cursor,
                                                        std::string* error) override
    {
        return detail::OpenXcbGrabber(x, y, w, h, cursor, error);
    }

    bool CanExcludeOwnWindows() override { return detail::XcbCanExcludeOwnWindows(); }

    std::unique_ptr<detail::IScreenGrabber> OpenExcludingGrabber(int32_t x, int32_t y, int32_t w, int32_t h,
                                                                 std::string* error) override
    {
        return detail::OpenXcbExcludingGrabber(x, y, w, h, error);
    }

    std::unique_ptr<IRectCapture> OpenRectCapture(bool cursor, std::string* error) override
    {
        return detail::OpenXcbRectCapture(cursor, error);
    }

    std::vector<ScreenOutput> ListOutputs() override
    {
        std::vector<ScreenOutput> list;
        auto res = Resources();
        if (!res) return list;
        xcb_randr_output_t primary = 0;
        if (auto p = Own(xcb_randr_get_output_primary_reply(
                m_conn.get(), xcb_randr_get_output_primary(m_conn.get(), m_screen.root), nullptr)))
            primary = p->output;
        const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(res.get());
        const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
        // The limit applies to the outputs listed, not to those looked at, so offline ones take no
        // place.
        for (int i = 0; i < n && list.size() < size_t(kMaxOutputs); ++i) {
            auto info = OutputInfo(ids[i], res->config_timestamp);
            if (!Online(info.get())) continue;
            ScreenOutput o;
            o.id = ids[i];
            o.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                          xcb_randr_get_output_info_name_length(info.get()));
            // Set for everything that passes Online, so an output reported as disconnected but
            // still driving a CRTC is listed as connected.
            o.connected = true;
            o.primary = ids[i] == primary;
            o.edid = Edid(ids[i]);
            xcb_randr_mode_t current = 0;
            if (info->crtc) {
                if (auto crtc = CrtcInfo(info->crtc, res->config_timestamp); crtc && crtc->mode) {
                    o.active = true;
                    o.x = crtc->x;
                    o.y = crtc->y;
                    // The CRTC's size is already the rotated one, unlike the mode's: 1920x1080
                    // turned by 90 degrees is 1080x1920 here.
                    o.width = o.pixelWidth = crtc->width;
                    o.height = o.pixelHeight = crtc->height;
                    current = crtc->mode;
                }
            }
            const xcb_randr_mode_t* modeIds = xcb_randr_get_output_info_modes(info.get());
            const int modeCount = std::min(int(xcb_randr_get_output_info_modes_length(info.get())), kMaxModes);
            for (int m = 0; m < modeCount; ++m) {
                const xcb_randr_mode_info_t* mi = FindMode(res.get(), modeIds[m]);
                if (!mi) continue;
                // A mode listed twice (a user mode equal to a probed one) is
                // current at its first place.
                if (modeIds[m] == current && o.currentMode < 0) o.currentMode = int(o.modes.size());
                o.modes.push_back(Describe(*mi));
            }
            list.push_back(std::move(o));
        }
        return list;
    }

    // Changes the mode of an output that is on, keeping its position and rotation. A negative
    // modeNo selects the first mode; an output without a CRTC, or a number past the end of its
    // modes, gives -1.
    int SetMode(uint32_t id, int modeNo) override
    {
        auto res = Resources();
        auto info = res ? OutputInfo(id, res->config_timestamp) : Own<xcb_randr_get_output_info_reply_t>(nullptr);
        if (!info || !info->crtc) return -1;
        auto crtc = CrtcInfo(info->crtc, res->config_timestamp);
        modeNo = std::max(modeNo, 0);
        if (!crtc || modeNo >= xcb_randr_get_output_info_modes_length(info.get())) return -1;
        const xcb_randr_mode_t mode = xcb_randr_get_output_info_modes(info.get())[modeNo];
        // The request replaces the CRTC's whole output list, so the outputs mirrored on it have to
        // be named again or they would lose their picture.
        std::vector<xcb_randr_output_t> outs(xcb_randr_get_crtc_info_outputs(crtc.get()),
                                             xcb_randr_get_crtc_info_outputs(crtc.get()) +
                                                 xcb_randr_get_crtc_info_outputs_length(crtc.get()));
        return Configure(res.get(), info->crtc, crtc->x, crtc->y, mode, crtc->rotation, outs);
    }

    // Both directions return 0 when the output is already in the wanted state, and -1 when it is
    // offline or the change fails.
    int SetEnabled(uint32_t id, bool on) override
    {
        auto res = Resources();
        auto info = res ? OutputInfo(id, res->config_timestamp) : Own<xcb_randr_get_output_info_reply_t>(nullptr);
        if (!Online(info.get())) return -1;
        return on ? SwitchOn(res.get(), id, info.get()) : SwitchOff(res.get(), id, info.get());
    }

    std::vector<uint32_t> SwitchedOffByUs() override
    {
        std::vector<uint32_t> ids;
        auto res = Resources();
        // m_off alone is not enough: another program may have switched the output on again, or it
        // may have been unplugged. Only those still connected and without a CRTC are reported.
        for (const auto& [id, r] : m_off) {
            auto info = res ? OutputInfo(id, res->config_timestamp) : Own<xcb_randr_get_output_info_reply_t>(nullptr);
            if (info && info->connection == XCB_RANDR_CONNECTION_CONNECTED && !info->crtc) ids.push_back(id);
        }
        return ids;
    }

    bool PointerPosition(int32_t& x, int32_t& y) override
    {
        auto p = Own(xcb_query_pointer_reply(m_conn.get(), xcb_query_pointer(m_conn.get(), m_screen.root), nullptr));
        if (!p) return false;
        x = p->root_x;
        y = p->root_y;
        return true;
    }

    // Replaces any earlier watcher. With either function empty it just stops watching.
    void SetChangeCallback(std::function<void()> onChange, std::function<void(std::function<void()>)> post) override
    {
        StopWatcher();
        if (!onChange || !post) return;
        // Selected before returning, so that no change made after this
        // call is missed.
        const char* name = getenv("DISPLAY");
        Connection conn(xcb_connect(name, nullptr));
        if (xcb_connection_has_error(conn.get())) return;
        auto ver = Own(xcb_randr_query_version_reply(conn.get(), xcb_randr_query_version(conn.get(), 1, 5), nullptr));
        if (!ver) return;
        xcb_randr_select_input(conn.get(), m_screen.root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
        // A round trip: the server answers requests in order, so once this reply is here the
        // selection above is in force. The reply itself is of no interest.
        free(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
        // The pipe must exist before the thread starts, since Watch polls its read end from the
        // beginning.
        if (pipe(m_wake) != 0) return;
        // The closure holds the sole reference to the connection, which ConnDeleter closes when
        // the thread is done with it. `this` stays valid because the destructor joins the thread.
        m_watcher = std::thread([this, onChange, post, c = std::shared_ptr<xcb_connection_t>(std::move(conn))] {
            Watch(c.get(), onChange, post);
        });
    }

    int AddCustomMode(uint32_t id, uint32_t w, uint32_t h) override
    {
        return detail::XcbAddCustomMode(m_conn.get(), m_screen.root, id, w, h);
    }

    int RemoveCustomMode(uint32_t id, uint32_t w, uint32_t h) override
    {
        // A mode switch made through this callback goes by way of Configure, so the screen size is
        // fitted along with it.
        return detail::XcbRemoveCustomMode(m_conn.get(), m_screen.root, id, w, h,
                                           [this, id](int modeNo) { return SetMode(id, modeNo); });
    }

    bool ScreenSizeMax(uint32_t& w, uint32_t& h) override
    {
        return detail::XcbScreenSizeMax(m_conn.get(), m_screen.root, w, h);
    }

private:
    Connection m_conn;
    xcb_screen_t m_screen;  // the size in pixels as last set or seen
    double m_mmPerPixelX;
    double m_mmPerPixelY;
    // Filled by SwitchOff and cleared by a successful SwitchOn. An entry may be out of date, so
    // its users compare it with the server's state first.
    std::map<uint32_t, Remembered> m_off;
    std::thread m_watcher;
    // Read end, polled by Watch, and write end, used by StopWatcher; -1 means not open.
    int m_wake[2] = {-1, -1};

    // Asks for the server's cached state, which does not probe the outputs. Its config_timestamp
    // goes into the later requests, and the server refuses a CRTC change that carries an outdated
    // one.
    Reply<xcb_randr_get_screen_resources_current_reply_t> Resources()
    {
        return Own(xcb_randr_get_screen_resources_current_reply(
            m_conn.get(), xcb_randr_get_screen_resources_current(m_conn.get(), m_screen.root), nullptr));
    }

    Reply<xcb_randr_get_output_info_reply_t> OutputInfo(xcb_randr_output_t id, xcb_timestamp_t ts)
    {
        return Own(xcb_randr_get_output_info_reply(m_conn.get(), xcb_randr_get_output_info(m_conn.get(), id, ts),
                                                   nullptr));
    }

    Reply<xcb_randr_get_crtc_info_reply_t> CrtcInfo(xcb_randr_crtc_t crtc, xcb_timestamp_t ts)
    {
        return Own(xcb_randr_get_crtc_info_reply(m_conn.get(), xcb_randr_get_crtc_info(m_conn.get(), crtc, ts),
                                                 nullptr));
    }

    // The result points into `res` and is valid only as long as that reply is. Null when the id is
    // not in the list.
    static const xcb_randr_mode_info_t* FindMode(const xcb_randr_get_screen_resources_current_reply_t* res,
                                                 xcb_randr_mode_t id)
    {
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
        const int n = xcb_randr_get_screen_resources_current_modes_length(res);
        for (int i = 0; i < n; ++i)
            if (modes[i].id == id) return &modes[i];
        return nullptr;
    }

    ScreenMode Describe(const xcb_randr_mode_info_t& mi) const
    {
        ScreenMode m;
        const bool interlaced = mi.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE;
        m.id = mi.id;
        m.width = mi.width;
        m.height = mi.height;
        m.flags = kModeUsable | (interlaced ? kModeInterlaced : 0);
        m.refresh = RefreshRate(mi.dot_clock, mi.htotal, mi.vtotal, interlaced,
                                mi.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN);
        // Depths 24 and 30 are mapped to the codes 4 and 8; others pass unchanged, so 16 stays 16.
        m.depthCode = m_screen.root_depth == 24 ? 4 : m_screen.root_depth == 30 ? 8 : m_screen.root_depth;
        return m;
    }

    std::vector<uint8_t> Edid(xcb_randr_output_t id)
    {
        // The 1 asks for the atom only if it exists already. If it does not, no output can have
        // the property, and the result is empty.
        auto atom = Own(xcb_intern_atom_reply(m_conn.get(), xcb_intern_atom(m_conn.get(), 1, 4, "EDID"), nullptr));
        if (!atom || !atom->atom) return {};
        auto prop = Own(xcb_randr_get_output_property_reply(
            m_conn.get(),
            xcb_randr_get_output_property(m_conn.get(), id, atom->atom, XCB_ATOM_ANY, 0, kEdidBytes / 4, 0, 0),
            nullptr));
        // Only a property made of 8-bit items can be copied byte by byte; a missing one is
        // reported with format 0 and ends here too.
        if (!prop || prop->format != 8) return {};
        const uint8_t* data = xcb_randr_get_output_property_data(prop.get());
        const size_t len = std::min<size_t>(xcb_randr_get_output_property_data_length(prop.get()), kEdidBytes);
        return std::vector<uint8_t>(data, data + len);
    }

    // Size a mode takes up on the screen: quarter turns swap the sides, so 1920x1080 gives
    // 1080x1920. An unknown mode gives 0x0.
    static std::pair<uint16_t, uint16_t> ModeSize(const xcb_randr_get_screen_resources_current_reply_t* res,
                                                  xcb_randr_mode_t mode, uint16_t rotation)
    {
        const xcb_randr_mode_info_t* mi = FindMode(res, mode);
        if (!mi) return {0, 0};
        const bool sideways = rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
        return sideways ? std::pair{mi->height, mi->width} : std::pair{mi->width, mi->height};
    }

    // The bounding box of the active CRTCs with `crtc` replaced by the
    // given placement (mode 0: switched off).
    Box Bounds(const xcb_randr_get_screen_resources_current_reply_t* res, xcb_randr_crtc_t crtc, int16_t x, int16_t y,
               xcb_randr_mode_t mode, uint16_t rotation)
    {
        Box box;
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(res); ++i) {
            // The CRTC about to change counts with its new placement, added below, not with its
            // present one. Passing 0 matches no CRTC and so measures the layout as it is.
            if (crtcs[i] == crtc) continue;
            auto c = CrtcInfo(crtcs[i], res->config_timestamp);
            if (!c || !c->mode) continue;
            // For 1920x1080 at 0,0 and 1280x1024 at 1920,0 the box ends up as 3200x1080.
            box.right = std::max(box.right, c->x + int32_t(c->width));
            box.bottom = std::max(box.bottom, c->y + int32_t(c->height));
        }
        if (mode) {
            auto [w, h] = ModeSize(res, mode, rotation);
            box.right = std::max(box.right, x + int32_t(w));
            box.bottom = std::max(box.bottom, y + int32_t(h));
        }
        return box;
    }

    // An empty size is ignored, as an X screen cannot be 0 wide or high. The size set is also
    // noted in m_screen, which Configure compares with afterwards.
    void SetScreenSize(int32_t w, int32_t h)
    {
        if (w <= 0 || h <= 0) return;
        // Keep the physical size's density, as xrandr does.
        const uint32_t mmw = uint32_t(w * m_mmPerPixelX + 0.5);
        const uint32_t mmh = uint32_t(h * m_mmPerPixelY + 0.5);
        xcb_randr_set_screen_size(m_conn.get(), m_screen.root, uint16_t(w), uint16_t(h), mmw, mmh);
        m_screen.width_in_pixels = uint16_t(w);
        m_screen.height_in_pixels = uint16_t(h);
    }

    // One CRTC change with the screen grown before and shrunk after it.
    int Configure(const xcb_randr_get_screen_resources_current_reply_t* res, xcb_randr_crtc_t crtc, int16_t x,
                  int16_t y, xcb_randr_mode_t mode, uint16_t rotation, const std::vector<xcb_randr_output_t>& outs)
    {
        // Measured before the grab because it takes a round trip per CRTC, and other clients are
        // held up while the server is grabbed.
        const Box box = Bounds(res, crtc, x, y, mode, rotation);
        // Keeps other clients from changing the size or the CRTCs between the steps below, and
        // from seeing the sizes in between.
        xcb_grab_server(m_conn.get());
        // The size now: another program may have changed it since.
        if (auto geom = Own(xcb_get_geometry_reply(m_conn.get(), xcb_get_geometry(m_conn.get(), m_screen.root),
                                                   nullptr))) {
            m_screen.width_in_pixels = geom->width;
            m_screen.height_in_pixels = geom->height;
        }
        const int32_t curW = m_screen.width_in_pixels;
        const int32_t curH = m_screen.height_in_pixels;
        // The server refuses a CRTC that reaches outside the screen, so the screen must grow
        // first, and it must not shrink yet while the old picture is shown. Going from 1920x1080
        // to 1280x1440 passes through 1920x1440.
        if (box.right > curW || box.bottom > curH) SetScreenSize(std::max(curW, box.right), std::max(curH, box.bottom));
        auto reply = Own(xcb_randr_set_crtc_config_reply(
            m_conn.get(),
            xcb_randr_set_crtc_config(m_conn.get(), crtc, XCB_CURRENT_TIME, res->config_timestamp, x, y, mode, rotation,
                                      uint32_t(outs.size()), outs.data()),
            nullptr));
        const bool ok = reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
        // Only now can unused space be cut off, since the old placement is gone. In the example
        // above this sets 1280x1440.
        if (ok && (box.right != m_screen.width_in_pixels || box.bottom != m_screen.height_in_pixels))
            SetScreenSize(box.right, box.bottom);
        xcb_ungrab_server(m_conn.get());
        // The ungrab has no reply and would otherwise wait in xcb's buffer, leaving every other
        // client blocked until the next request.
        xcb_flush(m_conn.get());
        return ok ? 0 : -1;
    }

    // Counts outputs, not CRTCs: two outputs mirrored on one CRTC count as 2, so one of them may
    // still be switched off.
    int ActiveOutputs(const xcb_randr_get_screen_resources_current_reply_t* res)
    {
        int active = 0;
        const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(res);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res); ++i) {
            auto info = OutputInfo(ids[i], res->config_timestamp);
            if (info && info->crtc) ++active;
        }
        return active;
    }

    int SwitchOff(const xcb_randr_get_screen_resources_current_reply_t* res, uint32_t id,
                  const xcb_randr_get_output_info_reply_t* info)
    {
        if (!info->crtc) return 0;
        // An X screen without any CRTC leaves the user without a picture.
        if (ActiveOutputs(res) <= 1) return -1;
        auto crtc = CrtcInfo(info->crtc, res->config_timestamp);
        if (!crtc) return -1;
        // Saved before the change, as an idle CRTC no longer tells the position, mode or rotation.
        m_off[id] = Remembered{crtc->x, crtc->y, crtc->mode, crtc->rotation};
        std::vector<xcb_randr_output_t> outs;
        const xcb_randr_output_t* cur = xcb_randr_get_crtc_info_outputs(crtc.get());
        for (int i = 0; i < xcb_randr_get_crtc_info_outputs_length(crtc.get()); ++i)
            if (cur[i] != id) outs.push_back(cur[i]);
        // Of a mirror set only this output leaves the CRTC.
        if (!outs.empty()) return Configure(res, info->crtc, crtc->x, crtc->y, crtc->mode, crtc->rotation, outs);
        // To disable a CRTC the protocol wants mode 0 together with an empty output list.
        return Configure(res, info->crtc, 0, 0, 0, XCB_RANDR_ROTATION_ROTATE_0, {});
    }

    int SwitchOn(const xcb_randr_get_screen_resources_current_reply_t* res, uint32_t id,
                 const xcb_randr_get_output_info_reply_t* info)
    {
        if (info->crtc) return 0;
        const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info);
        const int modeCount = xcb_randr_get_output_info_modes_length(info);
        if (modeCount <= 0) return -1;
        // A free CRTC this output can use.
        xcb_randr_crtc_t crtc = 0;
        const xcb_randr_crtc_t* possible = xcb_randr_get_output_info_crtcs(info);
        for (int i = 0; i < xcb_randr_get_output_info_crtcs_length(info) && !crtc; ++i) {
            auto c = CrtcInfo(possible[i], res->config_timestamp);
            // Free means neither a mode nor outputs. A CRTC that cannot be queried is passed over
            // rather than taken for free.
            if (c && !c->mode && !xcb_randr_get_crtc_info_outputs_length(c.get())) crtc = possible[i];
        }
        if (!crtc) return -1;
        Remembered r;
        r.mode = modes[0];  // the preferred modes come first
        auto it = m_off.find(id);
        // The remembered placement counts only if the output still offers that mode; a different
        // monitor may be plugged in by now.
        if (it != m_off.end() && std::find(modes, modes + modeCount, it->second.mode) != modes + modeCount) {
            r = it->second;
        } else {
            // Without a usable placement the output goes to the right of the present layout, at
            // the top: next to a single 1920-wide screen that is x = 1920.
            const Box box = Bounds(res, 0, 0, 0, 0, 0);
            r.x = int16_t(box.right);
        }
        const int rc = Configure(res, crtc, r.x, r.y, r.mode, r.rotation, {id});
        // After a failure the entry stays, so a later attempt can still restore the old placement.
        if (rc == 0) m_off.erase(id);
        return rc;
    }

    // A second connection whose RandR events are gathered for 100 ms and
    // then posted to the main thread as one change.
    void Watch(xcb_connection_t* conn, const std::function<void()>& onChange,
               const std::function<void(std::function<void()>)>& post)
    {
        // The second descriptor is the wake pipe, which lets StopWatcher end a poll that has no
        // timeout.
        pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        bool pending = false;
        auto due = std::chrono::steady_clock::now();
        for (;;) {
            int timeout = -1;
            if (pending) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due -
                                                                                  std::chrono::steady_clock::now());
                // Clamped because poll takes a negative timeout as waiting forever. Less than one
                // millisecond left is cut to 0, so the loop then turns without sleeping until the
                // time is reached.
                timeout = int(std::max<int64_t>(0, left.count()));
            }
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
            // A change still being gathered is dropped here, not posted.
            if (fds[1].revents) return;
            // Takes out everything queued: poll sees only the socket, so an event already read
            // into xcb's queue would not wake it.
            while (auto* ev = xcb_poll_for_event(conn)) {
                free(ev);
                // The first event fixes the time and later ones do not extend it, so a steady
                // stream of events still gives a notice about every 100 ms. With events at 0, 40
                // and 130 ms, the first two share one notice and the third starts another.
                if (!pending) due = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                pending = true;
            }
            if (xcb_connection_has_error(conn)) return;
            if (pending && std::chrono::steady_clock::now() >= due) {
                pending = false;
                // Called on the watcher thread. `post` must not wait for a thread that may be in
                // StopWatcher, because that one is waiting for this thread to end.
                post(onChange);
            }
        }
    }

    // May be called repeatedly and without a running thread. It must not run on the watcher
    // thread, which would then join itself.
    void StopWatcher()
    {
        if (m_watcher.joinable()) {
            (void)!write(m_wake[1], "x", 1);
            m_watcher.join();
        }
        // Closed only after the join: a descriptor closed earlier could be reused elsewhere in the
        // process while Watch still polls its number.
        for (int& fd : m_wake) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
};

}  // namespace

// Null when there is no reachable X server, its RandR is too old or the default screen cannot be
// found.
std::unique_ptr<IScreenDisplays> CreateXcbDisplays()
{
    int screenNo = 0;
    Connection conn(xcb_connect(nullptr, &screenNo));
    if (!conn || xcb_connection_has_error(conn.get())) return nullptr;
    auto ver = Own(xcb_randr_query_version_reply(conn.get(), xcb_randr_query_version(conn.get(), 1, 5), nullptr));
    // The current screen resources and the primary output, which ListOutputs asks for, came with
    // RandR 1.3.
    if (!ver || (ver->major_version == 1 && ver->minor_version < 3)) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    // Steps to the screen named by DISPLAY: with ":0.1" screenNo is 1 and one step is made.
    // Testing `rem` stops at the last screen.
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    xcb_screen_t* screen = it.data;
    // `screen` points into the connection's own data. Moving the Connection hands over ownership
    // without closing it, so the pointer is still valid in the constructor.
    return std::make_unique<CXcbDisplays>(std::move(conn), screen);
}

}  // namespace zem::screen
