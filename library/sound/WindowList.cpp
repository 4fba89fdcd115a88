/*
 * Asks the X server about its windows and keeps those a user could pick as a sound source.
 * MakeWindowList gathers the facts of one window at a time into a tagWindowInfo, and
 * MakeWindowEntry, which needs no server, decides from them alone. Each query opens its own
 * connection and closes it before returning, so nothing is kept between calls. Built without XCB,
 * the list is empty and the process id is 0.
 */
#include "WindowList.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifdef ZEM_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

bool MakeWindowEntry(const tagWindowInfo& info, uint32_t ownPid, tagWindowEntry* entry)
{
    if (!info.mapped || info.desktopOrDock) return false;
    // A pid of 0 means the window does not tell its owner, so it is kept rather than taken for one
    // of ours.
    if (info.pid != 0 && info.pid == ownPid) return false;
    if (info.width < kMinWindowSize || info.height < kMinWindowSize) return false;
    const std::string& name = info.windowName.empty() ? info.ownerName : info.windowName;
    // Checked after the fallback, so a window without a title whose class is "Desktop" is left out
    // too.
    if (name.empty() || name == "Desktop" || name == "Dock" || name == "Desktop Picture - DefaultDesktop.heic")
        return false;
    // Cuts a long name to 1023 bytes and always ends it with a NUL.
    std::snprintf(entry->name, sizeof entry->name, "%s", name.c_str());
    entry->window = info.window;
    entry->pid = info.pid;
    return true;
}

#ifdef ZEM_HAVE_XCB
namespace {

// XCB hands out replies allocated with malloc, which the caller must release with free, not
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    // The 1 asks for existing atoms only: a name no client has registered gives NONE, which
    // Property answers with an empty string without asking the server.
    XcbReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes; empty when it is missing.
std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
{
    if (prop == XCB_ATOM_NONE) return {};
    // The length limit counts 4-byte units, so at most 16384 bytes come back, or 4096 window ids.
    // A property of another type than asked for arrives with no bytes and so looks missing.
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 4096),
                                                                nullptr));
    if (!r) return {};
    const int len = xcb_get_property_value_length(r.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<size_t>(len));
}

std::vector<uint32_t> Words(const std::string& bytes)
{
    // Copied rather than cast, since the string's bytes need not be aligned for 32-bit access; one
    // to three left-over bytes are dropped.
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

}  // namespace

std::vector<tagWindowEntry> MakeWindowList(const char* display)
{
    std::vector<tagWindowEntry> list;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    // xcb_connect reports failure through an error state on a connection object, which still has
    // to be disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return list;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
    const xcb_atom_t typeAtom = Atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t typeDesktop = Atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t typeDock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");

    std::vector<uint32_t> windows = Words(Property(c, root, clientList, XCB_ATOM_WINDOW));
    if (windows.empty()) {
        // No window manager keeps the list: the top-level windows themselves.
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree) {
            const xcb_window_t* kids = xcb_query_tree_children(tree.get());
            windows.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
        }
    }
    const uint32_t self = static_cast<uint32_t>(getpid());
    for (uint32_t w : windows) {
        // The limit counts entries kept, not windows looked at.
        if (list.size() >= kMaxWindowEntries) break;
        tagWindowInfo info;
        info.window = w;
        XcbReply<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        // A window may close after the list was read; its replies are then null and only that
        // window is skipped.
        if (!attr || !geo) continue;
        info.mapped = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        info.width = geo->width;
        info.height = geo->height;
        const std::vector<uint32_t> pid = Words(Property(c, w, pidAtom, XCB_ATOM_CARDINAL));
        info.pid = pid.empty() ? 0 : pid[0];
        // The property can name several types; a single desktop or dock among them is enough.
        for (uint32_t t : Words(Property(c, w, typeAtom, XCB_ATOM_ATOM)))
            info.desktopOrDock |= t == typeDesktop || t == typeDock;
        info.windowName = Property(c, w, netName, utf8);
        if (info.windowName.empty()) info.windowName = Property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        // WM_CLASS is "instance\0class\0".
        const std::string cls = Property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        const size_t nul = cls.find('\0');
        // For "xterm\0XTerm\0" the first NUL is at 5 and the next at 11, so 5 characters from
        // position 6 give "XTerm". If the closing NUL is missing, substr takes the rest; with no
        // NUL at all the owner name stays empty.
        if (nul != std::string::npos) info.ownerName = cls.substr(nul + 1, cls.find('\0', nul + 1) - nul - 1);
        tagWindowEntry entry;
        if (MakeWindowEntry(info, self, &entry)) list.push_back(entry);
    }
    xcb_disconnect(c);
    return list;
}

uint32_t WindowProcessId(uint32_t window, const char* display)
{
    if (window == 0) return 0;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    uint32_t pid = 0;
    if (c && !xcb_connection_has_error(c)) {
        // A window that is gone gives no reply, hence no words, and the result stays 0.
        const std::vector<uint32_t> words = Words(Property(c, window, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL));
        if (!words.empty()) pid = words[0];
    }
    if (c) xcb_disconnect(c);
    return pid;
}
#else
std::vector<tagWindowEntry> MakeWindowList(const char*) { return {}; }
uint32_t WindowProcessId(uint32_t, const char*) { return 0; }
#endif
