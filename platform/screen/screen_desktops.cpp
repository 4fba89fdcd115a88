// EWMH desktops over XCB: _NET_WM_DESKTOP 0xFFFFFFFF (every desktop) plus
// _NET_WM_STATE_STICKY, set as a property for a window not yet mapped and
// asked of the window manager by client messages for a mapped one.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

#include "ScreenDesktops.h"

namespace zem::screen {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

uint32_t CurrentDesktop(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom)
{
    auto cookie = xcb_get_property(c, 0, root, atom, XCB_ATOM_CARDINAL, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), free);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return 0;
    uint32_t value = 0;
    memcpy(&value, xcb_get_property_value(reply.get()), 4);
    return value;
}

void SendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    memcpy(ev.data.data32, data, sizeof data);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

bool SetWindowOnAllDesktops(uint32_t window, bool on)
{
    std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = conn.get();
    if (xcb_connection_has_error(c) || window == 0) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const xcb_window_t root = screen->root;
    const xcb_atom_t wmDesktop = Atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t wmState = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = Atom(c, "_NET_WM_STATE_STICKY");
    const uint32_t desktop = on ? 0xFFFFFFFFu : CurrentDesktop(c, root, Atom(c, "_NET_CURRENT_DESKTOP"));

    // Read by the window manager when it maps the window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmDesktop, XCB_ATOM_CARDINAL, 32, 1, &desktop);
    // A mapped window is moved by the window manager on request (source
    // indication 1: a normal application).
    constexpr uint32_t kStateRemove = 0, kStateAdd = 1;
    SendToRoot(c, root, window, wmDesktop, {desktop, 1, 0, 0, 0});
    SendToRoot(c, root, window, wmState, {on ? kStateAdd : kStateRemove, sticky, 0, 1, 0});
    return xcb_flush(c) > 0;
}

}  // namespace zem::screen
