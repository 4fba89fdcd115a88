// Windows of the X display: the EWMH client list with each client's
// top-level frame, window pictures through Composite (covered parts
// included) read with MIT-SHM, and XInput 2 raw clicks for the picker.

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ScreenWindows.h"
#include "detail/XcbWindowSupport.h"

namespace zem::screen {

namespace detail {

// A connection to DISPLAY and its first screen's root; null when no server answers.
Connection Connect(xcb_screen_t** screen)
{
    int screenNo = 0;
    Connection c(xcb_connect(nullptr, &screenNo));
    // xcb_connect returns an object even on failure, so the error state has to be asked for; a
    // null test would not find it.
    if (xcb_connection_has_error(c.get())) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // DISPLAY chooses the screen: ":0.1" gives screenNo 1 and one step. A number past the last
    // screen leaves rem at 0 and ends in null.
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    *screen = it.data;
    // The screen handed back points into the connection's setup data, so it is valid only while
    // the connection lives.
    return c;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request fails.
    auto r = Reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property's first `maxBytes` bytes and its type; a title of 64 KB is
// not read whole.
PropertyRequest AskProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxBytes)
{
    // An atom that could not be had sends no request; PropertyAnswer then gives an empty string,
    // the same as for a missing property.
    if (prop == XCB_ATOM_NONE) return {};
    // The protocol counts the length in units of 4 bytes: 1024 bytes are asked as 256.
    return {xcb_get_property(c, 0, w, prop, type, 0, maxBytes / 4), true};
}

// Asking and answering are separate so that a caller can send several requests before waiting for
// the first reply. A property of another type than asked for comes back empty, with its real type
// in actualType.
std::string PropertyAnswer(xcb_connection_t* c, PropertyRequest ask, xcb_atom_t* actualType)
{
    if (!ask.sent) return {};
    auto r = Reply(xcb_get_property_reply(c, ask.cookie, nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return {};
    if (actualType) *actualType = r->type;
    const int len = xcb_get_property_value_length(r.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), size_t(std::max(len, 0)));
}

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxBytes,
                     xcb_atom_t* actualType)
{
    return PropertyAnswer(c, AskProperty(c, w, prop, type, maxBytes), actualType);
}

// Reads the bytes as 32-bit values in host order and drops an incomplete last one: 10 bytes give 2
// words. The copy avoids reading a string's buffer through a pointer of another type.
std::vector<uint32_t> Words(const std::string& bytes)
{
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

bool HasComposite(xcb_connection_t* c)
{
    // This reply is cached by xcb and belongs to the connection, so it is not wrapped in Reply and
    // must not be freed.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (!ext || !ext->present) return false;
    auto ver = Reply(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    // Naming a window's pixmap came with Composite 0.2, so 0.1 does not pass.
    return ver && (ver->major_version > 0 || ver->minor_version >= 2);
}

// The root's child that holds `w` (w itself for a root child); 0 when the
// window is gone.
xcb_window_t TopLevel(xcb_connection_t* c, xcb_window_t root, xcb_window_t w)
{
    // Each step up the tree is a round trip to the server, and the tree can change between them;
    // the limit of 64 levels ends the walk in any case, with 0.
    for (int depth = 0; depth < 64; ++depth) {
        auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) return 0;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) return w;
        w = tree->parent;
    }
    return 0;
}

}  // namespace detail

namespace {

using detail::Atom;
using detail::Connect;
using detail::Connection;
using detail::CShmSegment;
using detail::HasComposite;
using detail::Property;
using detail::Reply;
using detail::TopLevel;
using detail::Words;

class CXcbWindowGrabber final : public IWindowGrabber {
public:
    CXcbWindowGrabber(Connection conn, xcb_window_t root, xcb_window_t window, bool composite)
        : m_conn(std::move(conn)), m_root(root), m_window(window), m_composite(composite)
    {
    }

    ~CXcbWindowGrabber() override
    {
        // The segment was built on this connection, so it goes first, while the connection is
        // still open.
        m_shm.reset();
        if (m_pixmap) xcb_free_pixmap(m_conn.get(), m_pixmap);
        if (m_redirected) xcb_composite_unredirect_window(m_conn.get(), m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // xcb keeps requests in a buffer until they are flushed; the two releases above would
        // otherwise stay there.
        xcb_flush(m_conn.get());
    }

    // Watches the window, redirects it and names its picture; false when it
    // is not a mapped window.
    bool Open(std::string* error)
    {
        xcb_connection_t* c = m_conn.get();
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Events are selected before the size is read, so a resize after the reading is sure to be
        // reported. In the other order, one falling between the two would go unseen.
        xcb_change_window_attributes(c, m_window, XCB_CW_EVENT_MASK, &mask);
        auto attr = Reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_window), nullptr));
        auto geo = Reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, m_window), nullptr));
        if (!attr || !geo || attr->map_state != XCB_MAP_STATE_VIEWABLE) {
            if (error) *error = "the window is not shown";
            return false;
        }
        // The picture includes the border, as the named pixmap does.
        m_border = geo->border_width;
        // X gives the size without the border, which lies on both sides: 800 wide with a border of
        // 1 is 802.
        m_width = int32_t(geo->width) + 2 * m_border;
        m_height = int32_t(geo->height) + 2 * m_border;
        if (m_composite) {
            xcb_composite_redirect_window(c, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            // Set before the pixmap is named, so that the destructor also undoes the redirection
            // when naming fails.
            m_redirected = true;
            if (!NamePixmap()) {
                if (error) *error = "the window's picture cannot be named";
                return false;
            }
        }
        // One segment for the whole picture serves all later reads, as a size change ends the
        // capture: 802x602 takes 802 * 602 * 4 = 1931216 bytes.
        m_shm = std::make_unique<CShmSegment>(c, size_t(m_width) * size_t(m_height) * 4);
        return true;
    }

    // The first failure is final: Fail sets m_changed, and each later call returns false at once,
    // so the caller has to open a new grabber. This holds for a rectangle that WindowReadRect
    // turns down as well.
    bool Grab(const int32_t* rect, std::vector<uint8_t>& out, int32_t& width, int32_t& height) override
    {
        if (m_changed || xcb_connection_has_error(m_conn.get())) return Fail();
        // Pending events are handled before the read, so that a window already resized or unmapped
        // is not read with the old size.
        TakeEvents();
        if (m_changed) return Fail();
        int32_t r[4];
        if (!WindowReadRect(rect, m_width, m_height, r)) return Fail();
        const int32_t x = r[0], y = r[1], w = r[2], h = r[3];
        out.resize(size_t(w) * size_t(h) * 4);
        const bool ok = m_composite ? m_shm->Read(m_pixmap, x, y, w, h, out.data()) : ReadFromScreen(x, y, w, h, out);
        if (!ok) return Fail();
        width = w;
        height = h;
        return true;
    }

    int32_t pixelWidth() const override { return m_width; }
    int32_t pixelHeight() const override { return m_height; }

private:
    bool Fail()
    {
        m_changed = true;
        return false;
    }

    bool NamePixmap()
    {
        xcb_connection_t* c = m_conn.get();
        if (m_pixmap) xcb_free_pixmap(c, m_pixmap);
        m_pixmap = xcb_generate_id(c);
        // The checked form waits for the server's verdict, and a non-null answer is an error.
        // m_pixmap then returns to 0, so nobody frees an id that names nothing.
        if (auto err = Reply(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, m_window, m_pixmap)))) {
            m_pixmap = 0;
            return false;
        }
        return true;
    }

    // A size change, an unmap or the window's end ends the capture; a move
    // does not. The pixmap is named again after a size change, as the old
    // one no longer follows the window.
    void TakeEvents()
    {
        while (auto ev = Reply(xcb_poll_for_event(m_conn.get()))) {
            // The top bit only marks events sent by another client. Errors of unchecked requests
            // come through here too, with type 0, and fall to the default.
            switch (ev->response_type & 0x7F) {
            case XCB_CONFIGURE_NOTIFY: {
                const auto* cn = reinterpret_cast<const xcb_configure_notify_event_t*>(ev.get());
                if (cn->window != m_window) break;
                if (int32_t(cn->width) + 2 * cn->border_width != m_width ||
                    int32_t(cn->height) + 2 * cn->border_width != m_height) {
                    m_changed = true;
                    if (m_composite) NamePixmap();
                }
                break;
            }
            case XCB_UNMAP_NOTIFY:
            case XCB_DESTROY_NOTIFY: m_changed = true; break;
            default: break;
            }
        }
    }

    // Without Composite: what the screen shows of the window; parts off the
    // screen stay black.
    bool ReadFromScreen(int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>& out)
    {
        xcb_connection_t* c = m_conn.get();
        // Window coordinates start inside the border, while the picture starts at its outer
        // corner: with a border of 2, picture column 0 is window column -2.
        auto pos = Reply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, m_window, m_root, int16_t(x - m_border), int16_t(y - m_border)), nullptr));
        auto rootGeo = Reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, m_root), nullptr));
        if (!pos || !rootGeo) return false;
        // Clips the rectangle to the root. With dst_x -30 and w 100, rx0 is 0 and rx1 is 70: 70
        // columns are read and go to column 30 onwards of the picture.
        const int32_t rx0 = std::max<int32_t>(pos->dst_x, 0), ry0 = std::max<int32_t>(pos->dst_y, 0);
        const int32_t rx1 = std::min<int32_t>(pos->dst_x + w, rootGeo->width);
        const int32_t ry1 = std::min<int32_t>(pos->dst_y + h, rootGeo->height);
        std::fill(out.begin(), out.end(), 0);
        // Every fourth byte is set to 255, so the filled-in parts are opaque black.
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
        // A rectangle wholly off the screen is a black picture, not a failure, so the capture goes
        // on.
        if (rx1 <= rx0 || ry1 <= ry0) return true;
        const int32_t vw = rx1 - rx0, vh = ry1 - ry0;
        m_visible.resize(size_t(vw) * size_t(vh) * 4);
        if (!m_shm->Read(m_root, rx0, ry0, vw, vh, m_visible.data())) return false;
        for (int32_t r = 0; r < vh; ++r)
            memcpy(out.data() + (size_t(ry0 - pos->dst_y + r) * size_t(w) + size_t(rx0 - pos->dst_x)) * 4,
                   m_visible.data() + size_t(r) * size_t(vw) * 4, size_t(vw) * 4);
        return true;
    }

    Connection m_conn;
    const xcb_window_t m_root;
    const xcb_window_t m_window;
    const bool m_composite;
    bool m_redirected = false;
    xcb_pixmap_t m_pixmap = 0;
    int32_t m_border = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_changed = false;
    std::unique_ptr<CShmSegment> m_shm;
    std::vector<uint8_t> m_visible;
};

// XInput 2 raw button presses on the root: they come whatever window gets
// the click, and the click still reaches it.
class CClickWatch {
public:
    // Destroying a thread that is still joinable would end the program.
    ~CClickWatch() { Stop(); }

    bool Start(WindowClickFn onClick)
    {
        // A new watch replaces the running one, which is stopped even if the new one then fails to
        // start.
        Stop();
        xcb_screen_t* screen = nullptr;
        Connection c = Connect(&screen);
        if (!c) return false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
        if (!ext || !ext->present) return false;
        auto ver = Reply(xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 0), nullptr));
        if (!ver || ver->major_version < 2) return false;
        // The request expects the mask words directly behind the header; the 1 is their number, in
        // units of 4 bytes.
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        if (auto err = Reply(xcb_request_check(c.get(), xcb_input_xi_select_events_checked(c.get(), screen->root, 1,
                                                                                           &mask.head))))
            return false;
        // The pipe is made after the checks that can fail, so their early returns leave no
        // descriptors open.
        if (pipe(m_wake) != 0) return false;
        // The thread takes over the connection. Moving it does not close it, so screen and ext,
        // which point into its data, can still be read for the captures after it.
        m_thread = std::thread([this, conn = std::move(c), root = screen->root, opcode = ext->major_opcode,
                                fn = std::move(onClick)]() mutable { Run(conn.get(), root, opcode, fn); });
        return true;
    }

    // Wakes the thread through the pipe and waits for it, so no click is reported after the
    // return. It must not be called from onClick, as a thread cannot join itself. A thread that
    // ended by itself is still joinable, so its pipe is closed here too.
    void Stop()
    {
        if (!m_thread.joinable()) return;
        const char b = 1;
        (void)!write(m_wake[1], &b, 1);
        m_thread.join();
        close(m_wake[0]);
        close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
    }

private:
    void Run(xcb_connection_t* c, xcb_window_t root, uint8_t opcode, const WindowClickFn& onClick)
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (;;) {
            // Events are drained before poll, because xcb may have read them from the socket
            // already, for instance while waiting for the pointer reply; poll would not wake for
            // those.
            while (auto ev = Reply(xcb_poll_for_event(c))) {
                if ((ev->response_type & 0x7F) != XCB_GE_GENERIC) continue;
                const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev.get());
                if (ge->extension != opcode || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) continue;
                const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev.get());
                // detail is the button number; the wheel also arrives as button presses, with
                // other numbers.
                if (raw->detail != 1) continue;
                // Raw events carry no root position, so the pointer is asked for; the answer is
                // its place now, slightly after the press.
                auto ptr = Reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
                if (ptr) onClick(ptr->root_x, ptr->root_y, (ptr->mask & XCB_KEY_BUT_MASK_SHIFT) != 0);
            }
            // A broken connection keeps its descriptor ready, so without this test the loop would
            // spin.
            if (xcb_connection_has_error(c)) return;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

class CXcbWindows final : public IScreenWindows {
public:
    std::vector<ScreenWindow> List() override
    {
        std::vector<ScreenWindow> list;
        if (!Ready()) return list;
        xcb_connection_t* c = m_conn.get();
        // The stacking list runs bottom to top; _NET_CLIENT_LIST, the second choice, is in order
        // of mapping. 64 KB hold 16384 window ids.
        std::vector<uint32_t> clients = Words(Property(c, m_root, m_stacking, XCB_ATOM_WINDOW, 64 * 1024));
        if (clients.empty()) clients = Words(Property(c, m_root, m_clientList, XCB_ATOM_WINDOW, 64 * 1024));
        if (clients.empty()) {
            // No window manager keeps a list: the root's children, bottom to top.
            auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
            if (tree) {
                const xcb_window_t* kids = xcb_query_tree_children(tree.get());
                clients.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
            }
        }
        for (uint32_t client : clients) {
            auto attr = Reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client), nullptr));
            // A window may go away between the list and this question; it then has no reply and is
            // skipped. Override-redirect windows are those the window manager does not handle,
            // such as menus and tooltips.
            if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->override_redirect) continue;
            const xcb_window_t frame = TopLevel(c, m_root, client);
            if (!frame) continue;
            auto geo = Reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
            if (!geo) continue;
            // Clients sharing one frame give one entry, that of the first client in the list.
            if (std::any_of(list.begin(), list.end(), [frame](const ScreenWindow& w) { return w.id == frame; }))
                continue;
            ScreenWindow w;
            w.id = frame;
            w.client = client;
            // The frame is a child of the root, so its position is already in root coordinates and
            // marks the border's outer corner.
            w.x = geo->x;
            w.y = geo->y;
            w.width = int32_t(geo->width) + 2 * geo->border_width;
            w.height = int32_t(geo->height) + 2 * geo->border_width;
            w.name = Title(client);
            const std::vector<uint32_t> pid = Words(Property(c, client, m_pid, XCB_ATOM_CARDINAL, 4));
            w.pid = pid.empty() ? 0 : pid[0];
            list.push_back(std::move(w));
        }
        return list;
    }

    // Translating from the root to itself moves nothing; the reply's child is the root's mapped
    // child at that point, a top-level window like the ids List gives. It is 0 where only the root
    // shows.
    uint32_t WindowAt(int32_t x, int32_t y) override
    {
        if (!Ready()) return 0;
        xcb_connection_t* c = m_conn.get();
        auto r = Reply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, m_root, m_root, int16_t(x), int16_t(y)), nullptr));
        return r ? r->child : 0;
    }

    // Each grabber gets its own connection, so its events and replies do not mix with those of
    // List. If Open fails, the destructor undoes what was already set up.
    std::unique_ptr<IWindowGrabber> OpenGrabber(uint32_t id, std::string* error) override
    {
        xcb_screen_t* screen = nullptr;
        Connection c = Connect(&screen);
        if (!c) {
            if (error) *error = "no X server answers";
            return nullptr;
        }
        if (screen->root_depth != 24 && screen->root_depth != 32) {
            if (error) *error = "the X screen's depth is not 24 or 32 bits";
            return nullptr;
        }
        const bool composite = HasComposite(c.get());
        auto g = std::make_unique<CXcbWindowGrabber>(std::move(c), screen->root, id, composite);
        if (!g->Open(error)) return nullptr;
        return g;
    }

    bool ReadsCoveredWindows() override { return Ready() && HasComposite(m_conn.get()); }

    bool StartClickWatch(WindowClickFn onClick) override
    {
        // The lock is held while Stop joins the thread, so a click handler must not call
        // StartClickWatch or StopClickWatch.
        std::lock_guard<std::mutex> lock(m_watchLock);
        return m_watch.Start(std::move(onClick));
    }

    void StopClickWatch() override
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_watch.Stop();
    }

private:
    // Connects on first use and again after the connection broke. Atoms are numbers of one server
    // run, so they are asked for anew each time.
    bool Ready()
    {
        if (m_conn && !xcb_connection_has_error(m_conn.get())) return true;
        xcb_screen_t* screen = nullptr;
        m_conn = Connect(&screen);
        if (!m_conn) return false;
        m_root = screen->root;
        xcb_connection_t* c = m_conn.get();
        m_stacking = Atom(c, "_NET_CLIENT_LIST_STACKING");
        m_clientList = Atom(c, "_NET_CLIENT_LIST");
        m_netName = Atom(c, "_NET_WM_NAME");
        m_utf8 = Atom(c, "UTF8_STRING");
        m_pid = Atom(c, "_NET_WM_PID");
        return true;
    }

    // _NET_WM_NAME, else WM_NAME (Latin-1 when typed STRING); only the first
    // KB is read, as no more than 255 bytes are kept.
    std::string Title(xcb_window_t w)
    {
        xcb_connection_t* c = m_conn.get();
        std::string name = Property(c, w, m_netName, m_utf8, 1024);
        if (!name.empty()) return WindowTitleUtf8(name);
        // Stays XCB_ATOM_NONE when the window has no WM_NAME either, and the empty name is then
        // passed on unconverted.
        xcb_atom_t type = XCB_ATOM_NONE;
        name = Property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024, &type);
        return WindowTitleUtf8(type == XCB_ATOM_STRING ? Latin1ToUtf8(name) : name);
    }

    Connection m_conn;
    xcb_window_t m_root = 0;
    xcb_atom_t m_stacking = XCB_ATOM_NONE;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_netName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    std::mutex m_watchLock;  // guards m_watch
    CClickWatch m_watch;
};

}  // namespace

std::unique_ptr<IScreenWindows> CreateXcbWindows() { return std::make_unique<CXcbWindows>(); }

}  // namespace zem::screen
