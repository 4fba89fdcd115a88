// A display capture that leaves the program's own windows out: the X
// server composes the picture with Render from the desktop background and
// every other mapped top-level window in stacking order (their contents
// kept whole by automatic Composite redirection), into one pixmap of the
// captured rectangle, read with one MIT-SHM GetImage.

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/render.h>

#include <algorithm>
#include <optional>
#include <set>

#include "detail/ScreenGrabber.h"
#include "detail/XcbWindowSupport.h"

namespace zem::screen::detail {

namespace {

template <typename T>
using Owned = std::unique_ptr<T, decltype(&free)>;

bool HasRender(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
    if (!ext || !ext->present) return false;
    return Reply(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr)) != nullptr;
}

class CExcludingGrabber final : public IScreenGrabber {
public:
    CExcludingGrabber(Connection conn, xcb_screen_t* screen, int32_t x, int32_t y, int32_t w, int32_t h)
        : m_conn(std::move(conn)), m_root(screen->root), m_depth(screen->root_depth), m_x(x), m_y(y), m_w(w), m_h(h)
    {
    }

    ~CExcludingGrabber() override
    {
        xcb_connection_t* c = m_conn.get();
        if (m_bgPicture) xcb_render_free_picture(c, m_bgPicture);
        if (m_dstPicture) xcb_render_free_picture(c, m_dstPicture);
        if (m_pixmap) xcb_free_pixmap(c, m_pixmap);
        m_shm.reset();
        if (m_redirected) xcb_composite_unredirect_subwindows(c, m_root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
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
        for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
             xcb_render_pictforminfo_next(&f))
            if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == m_depth && !m_dstFormat)
                m_dstFormat = f.data->id;
        if (!m_dstFormat) {
            if (error) *error = "no Render format of the screen's depth";
            return false;
        }
        xcb_composite_redirect_subwindows(c, m_root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        m_redirected = true;
        m_shm = std::make_unique<CShmSegment>(c, size_t(m_w) * size_t(m_h) * 4);
        // Composed straight into the shared segment where the server can;
        // else into a pixmap of its own, read out after each frame.
        m_pixmap = m_shm->CreatePixmap(m_root, m_depth, m_w, m_h);
        m_inSegment = m_pixmap != 0;
        if (!m_pixmap) {
            m_pixmap = xcb_generate_id(c);
            xcb_create_pixmap(c, m_depth, m_pixmap, m_root, uint16_t(m_w), uint16_t(m_h));
        }
        m_dstPicture = xcb_generate_id(c);
        xcb_render_create_picture(c, m_dstPicture, m_pixmap, m_dstFormat, 0, nullptr);
        m_pid = Atom(c, "_NET_WM_PID");
        m_clientList = Atom(c, "_NET_CLIENT_LIST");
        m_rootPixmap = Atom(c, "_XROOTPMAP_ID");
        return true;
    }

    bool Grab(uint8_t* dst) override
    {
        const uint8_t* pic = Picture();
        if (!pic) return false;
        CopyOpaque(pic, dst, size_t(m_w) * size_t(m_h));
        return true;
    }

    // The composed picture is handed on from the shared segment without a
    // copy; the capture thread makes it opaque in place when it must.
    uint8_t* GrabShared(std::vector<uint8_t>&, size_t, bool& opaque) override
    {
        opaque = false;
        return Picture();
    }

private:
    // Composes a frame and returns it (fourth byte as the server left it);
    // null when that failed.
    uint8_t* Picture()
    {
        if (!Compose()) return nullptr;
        if (!m_inSegment) return m_shm->ReadInPlace(m_pixmap, 0, 0, m_w, m_h);
        // The server draws a request at a time, in order: once it answers
        // one sent after the drawing, the segment holds the frame.
        auto done = Reply(xcb_get_input_focus_reply(m_conn.get(), xcb_get_input_focus(m_conn.get()), nullptr));
        return done ? m_shm->Address() : nullptr;
    }

    struct Child {
        xcb_window_t id = 0;
        xcb_get_window_attributes_cookie_t attr{};
        xcb_get_geometry_cookie_t geo{};
        PropertyRequest pid;
    };

    // Paints the frame into m_pixmap. Each phase sends all its requests
    // before it waits for the first answer, so a frame costs a few round
    // trips however many windows there are.
    bool Compose()
    {
        xcb_connection_t* c = m_conn.get();
        if (xcb_connection_has_error(c)) return false;
        DropErrors();
        const uint32_t self = uint32_t(getpid());

        // 1. The stacking order, the desktop picture's id and the clients.
        const xcb_query_tree_cookie_t treeAsk = xcb_query_tree(c, m_root);
        const PropertyRequest bgAsk = AskProperty(c, m_root, m_rootPixmap, XCB_ATOM_PIXMAP, 4);
        const PropertyRequest listAsk = AskProperty(c, m_root, m_clientList, XCB_ATOM_WINDOW, 64 * 1024);
        auto tree = Reply(xcb_query_tree_reply(c, treeAsk, nullptr));
        const std::vector<uint32_t> bg = Words(PropertyAnswer(c, bgAsk));
        const std::vector<uint32_t> clients = Words(PropertyAnswer(c, listAsk));
        if (!tree) return false;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());

        // 2. Per top-level window its state, place and process id; the
        // process id of clients held in a frame; the desktop picture's size.
        std::vector<Child> children(size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            Child& k = children[size_t(i)];
            k.id = kids[i];
            k.attr = xcb_get_window_attributes(c, k.id);
            k.geo = xcb_get_geometry(c, k.id);
            k.pid = AskProperty(c, k.id, m_pid, XCB_ATOM_CARDINAL, 4);
        }
        const std::set<xcb_window_t> tops(kids, kids + std::max(count, 0));
        std::vector<std::pair<xcb_window_t, PropertyRequest>> held;
        std::set<xcb_window_t> asked;
        for (xcb_window_t w : clients)
            if (!tops.count(w) && asked.insert(w).second)
                held.emplace_back(w, AskProperty(c, w, m_pid, XCB_ATOM_CARDINAL, 4));
        const xcb_pixmap_t bgPixmap = bg.empty() ? 0 : bg[0];
        const bool bgAsked = bgPixmap != 0;
        const xcb_get_geometry_cookie_t bgGeoAsk = bgAsked ? xcb_get_geometry(c, bgPixmap)
                                                           : xcb_get_geometry_cookie_t{};

        struct Top {
            xcb_window_t id;
            Owned<xcb_get_window_attributes_reply_t> attr;
            Owned<xcb_get_geometry_reply_t> geo;
        };
        std::vector<Top> stack;
        stack.reserve(children.size());
        std::set<xcb_window_t> own;
        for (Child& k : children) {
            Top t{k.id, Reply(xcb_get_window_attributes_reply(c, k.attr, nullptr)),
                  Reply(xcb_get_geometry_reply(c, k.geo, nullptr))};
            const std::vector<uint32_t> pid = Words(PropertyAnswer(c, k.pid));
            // A top-level window saying our process id itself (menus,
            // override-redirect windows, clients without a frame).
            if (!pid.empty() && pid[0] == self) own.insert(k.id);
            stack.push_back(std::move(t));
        }
        std::vector<xcb_window_t> walk;
        for (auto& [w, ask] : held) {
            const std::vector<uint32_t> pid = Words(PropertyAnswer(c, ask));
            if (!pid.empty() && pid[0] == self) walk.push_back(w);
        }
        auto bgGeo = bgAsked ? Reply(xcb_get_geometry_reply(c, bgGeoAsk, nullptr))
                             : Owned<xcb_get_geometry_reply_t>(nullptr, &free);

        // 3. The frames holding our clients: one level up per round trip,
        // all clients at once (usually one level).
        for (int depth = 0; depth < 64 && !walk.empty(); ++depth) {
            std::vector<xcb_query_tree_cookie_t> asks;
            asks.reserve(walk.size());
            for (xcb_window_t w : walk) asks.push_back(xcb_query_tree(c, w));
            std::vector<xcb_window_t> next;
            for (size_t i = 0; i < walk.size(); ++i) {
                auto up = Reply(xcb_query_tree_reply(c, asks[i], nullptr));
                if (!up) continue;  // gone
                if (up->parent == m_root || up->parent == XCB_WINDOW_NONE)
                    own.insert(walk[i]);
                else
                    next.push_back(up->parent);
            }
            walk.swap(next);
        }

        // 4. The picture, all on the server: background, then the others'
        // windows bottom to top. What a later opaque copy replaces whole is
        // not drawn at all.
        std::vector<Layer> layers;
        std::vector<Box> opaque;
        for (auto t = stack.rbegin(); t != stack.rend(); ++t) {
            if (own.count(t->id)) continue;
            Layer l;
            if (!Plan(t->id, t->attr.get(), t->geo.get(), l)) continue;
            if (std::any_of(opaque.begin(), opaque.end(), [&](const Box& o) { return o.Holds(l.box); })) continue;
            if (l.op == XCB_RENDER_PICT_OP_SRC) opaque.push_back(l.cover);
            layers.push_back(l);
        }
        // Where the background shows between the opaque copies.
        const Box all{0, 0, m_w, m_h};
        std::vector<Box> shown{all};
        for (const Box& o : opaque) {
            std::vector<Box> rest;
            for (const Box& r : shown) Subtract(r, o, rest);
            shown.swap(rest);
            if (shown.size() > 64) {  // not worth a long clip list
                shown = {all};
                break;
            }
        }
        Background(bgPixmap, bgGeo.get(), shown, layers);
        for (auto l = layers.rbegin(); l != layers.rend(); ++l) Draw(*l);
        return true;
    }

    // A rectangle of the composed picture, [x0, x1) x [y0, y1).
    struct Box {
        int64_t x0, y0, x1, y1;
        bool Holds(const Box& b) const { return x0 <= b.x0 && y0 <= b.y0 && x1 >= b.x1 && y1 >= b.y1; }
        bool operator==(const Box& b) const { return Holds(b) && b.Holds(*this); }
    };
    // The parts of `r` outside `cut` (at most four: above, below, left,
    // right of it), appended to `out`.
    static void Subtract(const Box& r, const Box& cut, std::vector<Box>& out)
    {
        if (cut.x0 >= r.x1 || cut.x1 <= r.x0 || cut.y0 >= r.y1 || cut.y1 <= r.y0) {
            out.push_back(r);
            return;
        }
        const int64_t y0 = std::max(r.y0, cut.y0), y1 = std::min(r.y1, cut.y1);
        if (r.y0 < y0) out.push_back({r.x0, r.y0, r.x1, y0});
        if (y1 < r.y1) out.push_back({r.x0, y1, r.x1, r.y1});
        if (r.x0 < cut.x0) out.push_back({r.x0, y0, cut.x0, y1});
        if (cut.x1 < r.x1) out.push_back({cut.x1, y0, r.x1, y1});
    }
    // One window's copy into the picture.
    struct Layer {
        xcb_window_t id = 0;
        xcb_render_pictformat_t format = 0;
        uint8_t op = XCB_RENDER_PICT_OP_SRC;
        int32_t x = 0, y = 0, width = 0, height = 0;  // in the picture, border included
        Box box{};                                    // the part of that inside the picture
        Box cover{};                                  // what a copy surely replaces: the window's own size there
    };

    // The desktop picture the root shows (_XROOTPMAP_ID), else black. The
    // picture made for a pixmap id is kept while the property names that
    // id and the pixmap is there. Nothing is filled that is replaced anyway
    // (a pixmap covering the whole rectangle, a window over all of it) or
    // black already: over plain black only what the last frame's windows
    // covered needs the fill again.
    void Background(xcb_pixmap_t pixmap, const xcb_get_geometry_reply_t* geo, const std::vector<Box>& shown,
                    const std::vector<Layer>& layers)
    {
        const bool visible = !shown.empty();
        xcb_connection_t* c = m_conn.get();
        // A pixmap of another depth has no picture of the screen's format.
        const bool usable = pixmap != 0 && geo && geo->depth == m_depth;
        if (m_bgPicture && (!usable || pixmap != m_bgPixmap)) {
            xcb_render_free_picture(c, m_bgPicture);
            m_bgPicture = 0;
            m_bgPixmap = 0;
        }
        const xcb_render_color_t black{0, 0, 0, 0xFFFF};
        const xcb_rectangle_t all{0, 0, uint16_t(m_w), uint16_t(m_h)};
        if (!visible || usable) {
            m_blackExcept.reset();
            if (!visible) return;
            const bool covers = m_x >= 0 && m_y >= 0 && int64_t(geo->width) >= int64_t(m_x) + m_w &&
                                int64_t(geo->height) >= int64_t(m_y) + m_h;
            // Only where no window's copy follows.
            const bool clipped = !(shown.size() == 1 && shown[0] == Box{0, 0, m_w, m_h});
            if (clipped) {
                std::vector<xcb_rectangle_t> clip;
                for (const Box& b : shown) clip.push_back(Rectangle(b));
                xcb_render_set_picture_clip_rectangles(c, m_dstPicture, 0, 0, uint32_t(clip.size()), clip.data());
            }
            if (!covers) xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, m_dstPicture, black, 1, &all);
            if (!m_bgPicture) {
                // Unchecked: should the pixmap go in between, the copy below
                // fails as well and the fill stays, as with no pixmap at all.
                m_bgPicture = xcb_generate_id(c);
                m_bgPixmap = pixmap;
                xcb_render_create_picture(c, m_bgPicture, pixmap, m_dstFormat, 0, nullptr);
            }
            xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_bgPicture, 0, m_dstPicture, int16_t(m_x), int16_t(m_y), 0,
                                 0, 0, 0, uint16_t(m_w), uint16_t(m_h));
            if (clipped) {
                const uint32_t none = XCB_NONE;
                xcb_render_change_picture(c, m_dstPicture, XCB_RENDER_CP_CLIP_MASK, &none);
            }
            return;
        }
        if (!m_blackExcept)
            xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, m_dstPicture, black, 1, &all);
        else if (!m_blackExcept->empty())
            xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, m_dstPicture, black, uint32_t(m_blackExcept->size()),
                                       m_blackExcept->data());
        m_blackExcept.emplace();
        for (const Layer& l : layers) m_blackExcept->push_back(Rectangle(l.box));
        // A long list costs the server more than one rectangle.
        if (m_blackExcept->size() > 256) m_blackExcept.reset();
    }

    static xcb_rectangle_t Rectangle(const Box& b)
    {
        return {int16_t(b.x0), int16_t(b.y0), uint16_t(b.x1 - b.x0), uint16_t(b.y1 - b.y0)};
    }

    // The copy of a mapped window that reaches into the picture; false for
    // one that shows nothing there.
    bool Plan(xcb_window_t w, const xcb_get_window_attributes_reply_t* attr, const xcb_get_geometry_reply_t* geo,
              Layer& l) const
    {
        if (!attr || !geo) return false;
        if (attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return false;
        const int32_t ww = int32_t(geo->width) + 2 * geo->border_width;
        const int32_t wh = int32_t(geo->height) + 2 * geo->border_width;
        if (geo->x >= m_x + m_w || geo->y >= m_y + m_h || geo->x + ww <= m_x || geo->y + wh <= m_y) return false;
        for (const auto& [visual, f] : m_visualFormats)
            if (visual == attr->visual) l.format = f;
        if (!l.format) return false;
        l.id = w;
        // A window with alpha (depth 32) is blended over what is below it;
        // any other is copied: every pixel its picture reaches is replaced,
        // so what lies wholly under that cannot show.
        l.op = geo->depth == 32 ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
        l.x = geo->x - m_x;
        l.y = geo->y - m_y;
        l.width = ww;
        l.height = wh;
        l.box = {std::max<int64_t>(l.x, 0), std::max<int64_t>(l.y, 0), std::min<int64_t>(int64_t(l.x) + ww, m_w),
                 std::min<int64_t>(int64_t(l.y) + wh, m_h)};
        l.cover = {std::max<int64_t>(l.x, 0), std::max<int64_t>(l.y, 0),
                   std::min<int64_t>(int64_t(l.x) + geo->width, m_w),
                   std::min<int64_t>(int64_t(l.y) + geo->height, m_h)};
        return true;
    }

    void Draw(const Layer& l)
    {
        xcb_connection_t* c = m_conn.get();
        const xcb_render_picture_t src = xcb_generate_id(c);
        const uint32_t include = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        xcb_render_create_picture(c, src, l.id, l.format, XCB_RENDER_CP_SUBWINDOW_MODE, &include);
        xcb_render_composite(c, l.op, src, 0, m_dstPicture, 0, 0, 0, 0, int16_t(l.x), int16_t(l.y), uint16_t(l.width),
                             uint16_t(l.height));
        xcb_render_free_picture(c, src);
    }

    // Requests sent without a check (a window gone between the list and its
    // picture) and replies that failed leave their errors in the event
    // queue; nothing else arrives there. A failure only meant "skip", so
    // they are dropped rather than left to pile up for the whole recording.
    void DropErrors()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn.get())) free(e);
    }

    Connection m_conn;
    const xcb_window_t m_root;
    const uint8_t m_depth;
    const int32_t m_x;
    const int32_t m_y;
    const int32_t m_w;
    const int32_t m_h;
    bool m_redirected = false;
    xcb_pixmap_t m_pixmap = 0;
    bool m_inSegment = false;  // m_pixmap's picture is the shared segment
    xcb_render_picture_t m_dstPicture = 0;
    xcb_render_pictformat_t m_dstFormat = 0;
    xcb_render_picture_t m_bgPicture = 0;
    xcb_pixmap_t m_bgPixmap = 0;
    // While the picture's background is plain black: where the windows of
    // the last frame drew over it (all of it is black elsewhere). Unset
    // when nothing is known (the first frame, a desktop picture before).
    std::optional<std::vector<xcb_rectangle_t>> m_blackExcept;
    std::vector<std::pair<xcb_visualid_t, xcb_render_pictformat_t>> m_visualFormats;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_rootPixmap = XCB_ATOM_NONE;
    std::unique_ptr<CShmSegment> m_shm;
};

}  // namespace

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
    if (width < 1 || height < 1 || width > 32767 || height > 32767) return fail("capture size out of range");
    xcb_screen_t* screen = nullptr;
    Connection c = Connect(&screen);
    if (!c) return fail("no X server answers");
    if (screen->root_depth != 24 && screen->root_depth != 32) return fail("the X screen's depth is not 24 or 32 bits");
    if (!HasComposite(c.get()) || !HasRender(c.get())) return fail("the X server lacks Composite or Render");
    auto g = std::make_unique<CExcludingGrabber>(std::move(c), screen, x, y, width, height);
    if (!g->Open(error)) return nullptr;
    return g;
}

}  // namespace zem::screen::detail
