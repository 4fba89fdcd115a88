// keylog: a small X window that takes the keyboard focus and prints one
// line per key press and release (keycode, keysym of the state's level,
// modifier state) and per button event, for the tests of hot keys, macros
// and posted keys. A test tool, never installed. Ends on SIGTERM or when
// the server goes.
//
//   keylog [--geometry WxH+X+Y]
//
// Lines: "ready WINDOW", "key press|release KEYCODE KEYSYM STATE",
// "button press|release BUTTON X Y STATE" (root coordinates), keysyms in
// hexadecimal (0 for a key without a symbol). The keyboard mapping is read
// again whenever the server announces a change (a new layout, a key bound
// for a moment to type a character).

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
using Owned = std::unique_ptr<T, decltype(&free)>;

}  // namespace

int main(int argc, char** argv)
{
    int w = 400, h = 300, x = 0, y = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--geometry")) sscanf(argv[i + 1], "%dx%d+%d+%d", &w, &h, &x, &y);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "keylog: cannot open the display\n");
        return 1;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    const uint8_t minKey = setup->min_keycode;
    const auto readMap = [&] {
        return Owned<xcb_get_keyboard_mapping_reply_t>(
            xcb_get_keyboard_mapping_reply(
                c, xcb_get_keyboard_mapping(c, minKey, uint8_t(setup->max_keycode - minKey + 1)), nullptr),
            &free);
    };
    Owned<xcb_get_keyboard_mapping_reply_t> map = readMap();
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    const char title[] = "keylog";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(title) - 1, title);
    // The position and size as the user's, so a window manager keeps them.
    uint32_t hints[18] = {1u | 2u, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c, win);
    xcb_flush(c);
    bool ready = false;
    while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
        Owned<xcb_generic_event_t> ev(raw, &free);
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY && !ready) {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            printf("ready %u\n", win);
            ready = true;
        } else if (type == XCB_MAPPING_NOTIFY) {
            auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev.get());
            if (m->request == XCB_MAPPING_KEYBOARD) map = readMap();
            continue;
        } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev.get());
            uint32_t sym = 0;
            if (map) {
                const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
                const int per = map->keysyms_per_keycode;
                const int level = (k->state & XCB_MOD_MASK_SHIFT) && per > 1 ? 1 : 0;
                sym = syms[(k->detail - minKey) * per + level];
                if (!sym) sym = syms[(k->detail - minKey) * per];
            }
            printf("key %s %u %x %u\n", type == XCB_KEY_PRESS ? "press" : "release", k->detail, sym, k->state);
        } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev.get());
            printf("button %s %u %d %d %u\n", type == XCB_BUTTON_PRESS ? "press" : "release", b->detail, b->root_x,
                   b->root_y, b->state);
        }
        fflush(stdout);
    }
    xcb_disconnect(c);
    return 0;
}
