// A display capture that leaves the program's own windows out: the X
// server composes the picture with Render from the desktop background and
// every other mapped top-level window in stacking order (their contents
// kept whole by automatic Composite redirection), into one pixmap of the
// captured rectangle, read with one MIT-SHM GetImage.

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/render.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "detail/ScreenGrabber.h"
#include "detail/XcbWindowSupport.h"

namespace zem::screen::detail {

namespace {

// Builds a picture of a root rectangle inside the X server and reads back only the finished
// result. Opening checks the extensions, picks the Render formats and creates the target pixmap,
// its picture and the shared segment once; Open must succeed before the first grab. Each grab then
// paints the background, works out anew which top-level windows belong to this process, and draws
// the others from bottom to top. The target pixmap and picture are reused, while source pictures
// live for a single draw.
bool HasRender(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
    // Presence is tested first, because xcb shuts the connection down when a request is sent for a
    // missing extension.
    if (!ext || !ext->present) return false;
    return Reply(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr)) != nullptr;
}

// Owns its connection and the server objects made on it. Construction only stores values; Open
// does the work that can fail.
class CExcludingGrabber final : public IScreenGrabber {
public:
    CExcludingGrabber(Connection conn, xcb_screen_t* screen, int32_t x, int32_t y, int32_t w, int32_t h)
        : m_conn(std::move(conn)), m_root(screen->root), m_depth(screen->root_depth), m_x(x), m_y(y), m_w(w), m_h(h)
    {
    }

    // Also runs after a failed Open, so each object is released only if it was made.
    ~CExcludingGrabber() override
    {
        xcb_connection_t* c = m_conn.get();
        // The segment was built on the raw connection, so it goes while that is still open.
        m_shm.reset();
        if (m_dstPicture) xcb_render_free_picture(c, m_dstPicture);
        if (m_pixmap) xcb_free_pixmap(c, m_pixmap);
        if (m_redirected) xcb_composite_unredirect_subwindows(c, m_root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // Pushes the buffered release requests out before the connection member is destroyed.
        xcb_flush(c);
    }

    bool Open(std::string* error)
    {
        xcb_connection_t* c = m_conn.get();
        auto formats = Reply(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
        if (!formats) {
            if (error) *error = "no Render picture formats";
            return false;
        }
        // Every visual's picture format, and a direct format of the root's depth.
        for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
             xcb_render_pictscreen_next(&s))
            for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
                for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                    m_visualFormats.emplace_back(v.data->visual, v.data->format);
        // The first matching format is kept: once m_dstFormat is set, the condition fails for
        // later ones.
        for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
             xcb_render_pictforminfo_next(&f))
            if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == m_depth && !m_dstFormat)
                m_dstFormat = f.data->id;
        // Zero means none was found, and without a format no picture can be made for the pixmap.
        if (!m_dstFormat) {
            if (error) *error = "no Render format of the screen's depth";
            return false;
        }
        xcb_composite_redirect_subwindows(c, m_root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // Set at once, so that the destructor takes the redirection back.
        m_redirected = true;
        m_pixmap = xcb_generate_id(c);
        // The pixmap has the root's depth, the same depth m_dstFormat was chosen for; Render
        // rejects a picture whose format and drawable differ in depth.
        xcb_create_pixmap(c, m_depth, m_pixmap, m_root, uint16_t(m_w), uint16_t(m_h));
        m_dstPicture = xcb_generate_id(c);
        xcb_render_create_picture(c, m_dstPicture, m_pixmap, m_dstFormat, 0, nullptr);
        m_pid = Atom(c, "_NET_WM_PID");
        m_clientList = Atom(c, "_NET_CLIENT_LIST");
        m_rootPixmap = Atom(c, "_XROOTPMAP_ID");
        // Four bytes per pixel, so 1920 x 1080 needs 8294400 bytes.
        m_shm = std::make_unique<CShmSegment>(c, size_t(m_w) * size_t(m_h) * 4);
        return true;
    }

    // Reads from 0, 0 because the pixmap holds just the captured rectangle; m_x and m_y were
    // already taken off while composing.
    bool Grab(uint8_t* dst) override { return Compose() && m_shm->Read(m_pixmap, 0, 0, m_w, m_h, dst); }

    // The composed picture is handed on where the server put it, as the
    // plain display grabber does: a copy only to set the fourth byte would
    // cost as much as the read.
    uint8_t* GrabShared(std::vector<uint8_t>& scratch, size_t bytes, bool& opaque) override
    {
        // Without an attached segment there is no shared memory to hand out, so the base class
        // takes over with the caller's buffer.
        if (!m_shm->Attached()) return IScreenGrabber::GrabShared(scratch, bytes, opaque);
        opaque = false;
        return Compose() ? m_shm->ReadShared(m_pixmap, 0, 0, m_w, m_h) : nullptr;
    }

private:
    // The desktop background and every other window drawn into m_pixmap.
    bool Compose()
    {
        xcb_connection_t* c = m_conn.get();
        if (xcb_connection_has_error(c)) return false;
        // Must come first: it paints over the whole previous picture, and the windows are laid on
        // top.
        Background();
        auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (!tree) return false;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        // The server lists children from bottom to top, so drawing them in index order reproduces
        // the stacking.
        const std::vector<xcb_window_t> children(kids, kids + xcb_query_tree_children_length(tree.get()));
        // Worked out for each picture, so windows opened or closed since the last one are
        // accounted for.
        const std::set<xcb_window_t> own = OwnTopLevels(children);
        // Every window's attributes and geometry asked for at once: one wait
        // for the server per picture rather than two per window.
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_geometry_cookie_t> geos;
        attrs.reserve(children.size());
        geos.reserve(children.size());
        for (xcb_window_t w : children) {
            attrs.push_back(xcb_get_window_attributes(c, w));
            geos.push_back(xcb_get_geometry(c, w));
        }
        // Cookie i belongs to child i. Replies are fetched for our own windows too, so none is
        // left waiting in the connection.
        for (size_t i = 0; i < children.size(); ++i) {
            auto attr = Reply(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
            auto geo = Reply(xcb_get_geometry_reply(c, geos[i], nullptr));
            // A window destroyed since the tree was read has null replies and is skipped.
            if (attr && geo && !own.count(children[i])) Draw(children[i], *attr, *geo);
        }
        return true;
    }

    // The desktop picture the root shows (_XROOTPMAP_ID), else black.
    void Background()
    {
        xcb_connection_t* c = m_conn.get();
        const xcb_render_color_t black{0, 0, 0, 0xFFFF};
        const xcb_rectangle_t all{0, 0, uint16_t(m_w), uint16_t(m_h)};
        // Black remains wherever no desktop picture or window is drawn later.
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, m_dstPicture, black, 1, &all);
        const std::vector<uint32_t> pm = Words(Property(c, m_root, m_rootPixmap, XCB_ATOM_PIXMAP, 4));
        if (pm.empty() || pm[0] == 0) return;
        const xcb_render_picture_t src = xcb_generate_id(c);
        // This request is checked because the pixmap id comes from a property and may be stale or
        // of another depth; on an error the black fill stays.
        if (Reply(xcb_request_check(c, xcb_render_create_picture_checked(c, src, pm[0], m_dstFormat, 0, nullptr))))
            return;
        // The source offset picks the captured part of the desktop: with m_x = 1920, root column
        // 1920 lands in column 0.
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, src, 0, m_dstPicture, int16_t(m_x), int16_t(m_y), 0, 0, 0, 0,
                             uint16_t(m_w), uint16_t(m_h));
        xcb_render_free_picture(c, src);
    }

    // Top-level windows of this process among the root's `children` and
    // the managed clients: those saying our process id themselves (menus,
    // override-redirect windows) and the frames holding a client that does.
    std::set<xcb_window_t> OwnTopLevels(const std::vector<xcb_window_t>& children)
    {
        xcb_connection_t* c = m_conn.get();
        const uint32_t self = uint32_t(getpid());
        std::vector<xcb_window_t> candidates = children;
        // Under a reparenting window manager a client sits inside a frame and is not a child of
        // the root, so the client list is needed to find it.
        for (uint32_t w : Words(Property(c, m_root, m_clientList, XCB_ATOM_WINDOW, 64 * 1024))) candidates.push_back(w);
        // All process ids asked for at once, then read.
        std::vector<xcb_get_property_cookie_t> pids;
        pids.reserve(candidates.size());
        // The length counts 32-bit units, so 1 asks for a single process id.
        for (xcb_window_t w : candidates) pids.push_back(xcb_get_property(c, 0, w, m_pid, XCB_ATOM_CARDINAL, 0, 1));
        std::vector<xcb_window_t> mine;
        for (size_t i = 0; i < candidates.size(); ++i) {
            auto r = Reply(xcb_get_property_reply(c, pids[i], nullptr));
            // Windows without a usable process id count as foreign and stay in the picture.
            if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) continue;
            uint32_t pid = 0;
            memcpy(&pid, xcb_get_property_value(r.get()), 4);
            if (pid == self) mine.push_back(candidates[i]);
        }
        std::set<xcb_window_t> own;
        // Each match is traced to its top-level window, the level at which Compose skips. The set
        // merges several matches under the same frame.
        for (xcb_window_t w : mine)
            if (const xcb_window_t top = TopLevel(c, m_root, w)) own.insert(top);
        return own;
    }

    void Draw(xcb_window_t w, const xcb_get_window_attributes_reply_t& attr, const xcb_get_geometry_reply_t& geo)
    {
        xcb_connection_t* c = m_conn.get();
        // Unmapped windows show nothing, and input-only windows have no pixels to draw.
        if (attr.map_state != XCB_MAP_STATE_VIEWABLE || attr._class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return;
        // The border adds to both sides: width 800 with border 2 gives 804.
        const int32_t ww = int32_t(geo.width) + 2 * geo.border_width;
        const int32_t wh = int32_t(geo.height) + 2 * geo.border_width;
        // Skips windows wholly outside the rectangle. Touching edges do not overlap: a window at 0
        // with width 1920 is skipped when m_x is 1920.
        if (geo.x >= m_x + m_w || geo.y >= m_y + m_h || geo.x + ww <= m_x || geo.y + wh <= m_y) return;
        xcb_render_pictformat_t format = 0;
        for (const auto& [visual, f] : m_visualFormats)
            if (visual == attr.visual) format = f;
        // Without a picture format for its visual the window cannot be drawn and is left out.
        if (!format) return;
        const xcb_render_picture_t src = xcb_generate_id(c);
        // By default child windows are clipped out of their parent, which would leave holes where
        // the contents of a frame belong.
        const uint32_t include = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        xcb_render_create_picture(c, src, w, format, XCB_RENDER_CP_SUBWINDOW_MODE, &include);
        // A window with alpha (depth 32) is blended over what is below it.
        const uint8_t op = geo.depth == 32 ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
        // The target position may be negative: a window at x = 100 in a capture starting at 150
        // goes to -50, and the part outside is cut off.
        xcb_render_composite(c, op, src, 0, m_dstPicture, 0, 0, 0, 0, int16_t(geo.x - m_x), int16_t(geo.y - m_y),
                             uint16_t(ww), uint16_t(wh));
        // Requests run in order, so the draw is done before the picture is freed.
        xcb_render_free_picture(c, src);
    }

    // Declared first and so destroyed last, after the members that depend on it.
    Connection m_conn;
    const xcb_window_t m_root;
    const uint8_t m_depth;
    const int32_t m_x;
    const int32_t m_y;
    const int32_t m_w;
    const int32_t m_h;
    bool m_redirected = false;
    // Zero in this and the next two fields means not made or not found yet.
    xcb_pixmap_t m_pixmap = 0;
    xcb_render_picture_t m_dstPicture = 0;
    xcb_render_pictformat_t m_dstFormat = 0;
    // Filled once in Open; Draw looks up each window's visual here.
    std::vector<std::pair<xcb_visualid_t, xcb_render_pictformat_t>> m_visualFormats;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_rootPixmap = XCB_ATOM_NONE;
    std::unique_ptr<CShmSegment> m_shm;
};

}  // namespace

// Uses a connection of its own for the test and keeps nothing open afterwards.
bool XcbCanExcludeOwnWindows()
{
    xcb_screen_t* screen = nullptr;
    Connection c = Connect(&screen);
    return c && HasComposite(c.get()) && HasRender(c.get());
}

std::unique_ptr<IScreenGrabber> OpenXcbExcludingGrabber(int32_t x, int32_t y, int32_t width, int32_t height,
                                                        std::string* error)
{
    auto fail = [error](const char* why) -> std::unique_ptr<IScreenGrabber> {
        if (error) *error = why;
        return nullptr;
    };
    // The upper limit also keeps the later casts to 16-bit sizes lossless.
    if (width < 1 || height < 1 || width > 32767 || height > 32767) return fail("capture size out of range");
    xcb_screen_t* screen = nullptr;
    Connection c = Connect(&screen);
    if (!c) return fail("no X server answers");
    if (screen->root_depth != 24 && screen->root_depth != 32) return fail("the X screen's depth is not 24 or 32 bits");
    if (!HasComposite(c.get()) || !HasRender(c.get())) return fail("the X server lacks Composite or Render");
    // `screen` stays usable after the move, since it points into the setup data of the connection,
    // which merely changes owner.
    auto g = std::make_unique<CExcludingGrabber>(std::move(c), screen, x, y, width, height);
    // On failure `g` is destroyed here, and its destructor releases whatever Open had already
    // made.
    if (!g->Open(error)) return nullptr;
    return g;
}

}  // namespace zem::screen::detail
