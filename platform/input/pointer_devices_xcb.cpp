// Pointer device properties through XInput 2 over XCB, and the compositing
// manager's selection. Each object keeps its own connection: the calls are
// rare (launch, the preferences, quit) and must not wait behind the input
// thread's.

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "InputDetail.h"
#include "PointerDevices.h"

namespace zem::input {

using detail::Own;

namespace {

constexpr char kNaturalScroll[] = "libinput Natural Scrolling Enabled";
// Three bytes: two-finger, edge, on-button scrolling.
constexpr char kScrollMethods[] = "libinput Scroll Methods Available";

// The 1 asks only for an atom that already exists, so looking a name up never creates it on the
// server. An unknown name and a failed request both give XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto r = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

class CXcbPointerDevices final : public IPointerDevices {
public:
    explicit CXcbPointerDevices(const char* display)
    {
        m_conn = xcb_connect(display, nullptr);
        // xcb_connect hands back an object even when it fails, hence the second test. Each early
        // return leaves m_ok false, which makes List empty and SetNaturalScroll false.
        if (!m_conn || xcb_connection_has_error(m_conn)) return;
        // XInput 2 wants the client to announce its version before it sends other requests of that
        // version.
        auto xi = Own(xcb_input_xi_query_version_reply(m_conn, xcb_input_xi_query_version(m_conn, 2, 2), nullptr));
        if (!xi || xi->major_version < 2) return;
        // Looked up once: a name the server does not know yet stays XCB_ATOM_NONE for the life of
        // this object.
        m_natural = Atom(m_conn, kNaturalScroll);
        m_methods = Atom(m_conn, kScrollMethods);
        m_ok = true;
    }

    ~CXcbPointerDevices() override
    {
        // A connection in the error state must be released too, so this does not depend on m_ok.
        if (m_conn) xcb_disconnect(m_conn);
    }

    std::vector<PointerDevice> List() override
    {
        std::vector<PointerDevice> out;
        if (!m_ok) return out;
        auto r = Own(xcb_input_xi_query_device_reply(m_conn, xcb_input_xi_query_device(m_conn, XCB_INPUT_DEVICE_ALL),
                                                     nullptr));
        if (!r) return out;
        for (auto it = xcb_input_xi_query_device_infos_iterator(r.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
            const xcb_input_xi_device_info_t* info = it.data;
            // Slave pointers are the devices themselves; master pointers, keyboards and floating
            // devices are left out.
            if (info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) continue;
            PointerDevice d;
            d.id = info->deviceid;
            // The name in the reply has no terminating zero, so its length has to be passed.
            d.name.assign(xcb_input_xi_device_info_name(info), size_t(xcb_input_xi_device_info_name_length(info)));
            std::vector<uint8_t> value;
            if (m_natural != XCB_ATOM_NONE && ReadBytes(d.id, m_natural, value) && !value.empty()) {
                d.hasNaturalScroll = true;
                d.naturalScroll = value[0] != 0;
            }
            // Only the first two bytes count: 0,1,0 gives true and 0,0,1 gives false. ReadBytes
            // clears the buffer first, so nothing of the natural scrolling value is left in it.
            if (m_methods != XCB_ATOM_NONE && ReadBytes(d.id, m_methods, value))
                d.fingerScrolling = (value.size() > 0 && value[0]) || (value.size() > 1 && value[1]);
            out.push_back(d);
        }
        return out;
    }

    bool SetNaturalScroll(int id, bool on) override
    {
        if (!m_ok || m_natural == XCB_ATOM_NONE) return false;
        std::vector<uint8_t> value;
        // Changing a property that a device lacks would create it, so the read first makes sure
        // that it is there with 8-bit items.
        if (!ReadBytes(id, m_natural, value) || value.empty()) return false;
        const uint8_t v = on ? 1 : 0;
        // The checked request waits for the server's verdict; no error object means the change was
        // accepted.
        auto err = Own(xcb_request_check(
            m_conn, xcb_input_xi_change_property_checked(m_conn, xcb_input_device_id_t(id), XCB_PROP_MODE_REPLACE, 8,
                                                         m_natural, XCB_ATOM_INTEGER, 1, &v)));
        return !err;
    }

private:
    // The 8-bit items of a device property; false when the device or the
    // property is absent or of another format.
    bool ReadBytes(int id, xcb_atom_t prop, std::vector<uint8_t>& out)
    {
        out.clear();
        // The length is in units of four bytes, so 16 reads at most 64 bytes. The 0 after the
        // device id keeps the property from being deleted by the read.
        auto r = Own(xcb_input_xi_get_property_reply(
            m_conn, xcb_input_xi_get_property(m_conn, xcb_input_device_id_t(id), 0, prop, XCB_ATOM_ANY, 0, 16),
            nullptr));
        if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return false;
        const auto* items = static_cast<const uint8_t*>(xcb_input_xi_get_property_items(r.get()));
        // The reply's length bounds the items, whatever num_items says.
        const uint32_t n = std::min<uint32_t>(r->num_items, r->length * 4);
        out.assign(items, items + n);
        return true;
    }

    xcb_connection_t* m_conn = nullptr;
    bool m_ok = false;
    xcb_atom_t m_natural = XCB_ATOM_NONE;
    xcb_atom_t m_methods = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<IPointerDevices> OpenXcbPointerDevices(const char* display)
{
    return std::make_unique<CXcbPointerDevices>(display);
}

bool CompositingManagerRunning(const char* display)
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display, &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    // A compositing manager owns one selection per screen, so the default screen of the display
    // picks the name: screen 0 gives _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    bool owned = false;
    // If the atom does not exist, no client can own the selection, and the answer stays false
    // without another request.
    if (const xcb_atom_t atom = Atom(c, name.c_str()); atom != XCB_ATOM_NONE) {
        auto r = Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr));
        owned = r && r->owner != XCB_NONE;
    }
    xcb_disconnect(c);
    return owned;
}

}  // namespace zem::input
