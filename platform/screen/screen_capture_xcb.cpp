// Reading the X root window for the capture thread: MIT-SHM GetImage into
// one shared segment (plain GetImage without MIT-SHM) and the pointer
// image from XFixes.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BmpUtil.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "detail/ScreenGrabber.h"

namespace zem::screen {

namespace detail {

namespace {

template <typename T>
std::unique_ptr<T, decltype(&free)> Reply(T* p)
{
    return {p, &free};
}

class CXcbGrabber final : public IScreenGrabber {
public:
    CXcbGrabber(xcb_connection_t* conn, xcb_window_t root, int32_t x, int32_t y, int32_t w, int32_t h, bool cursor)
        : m_conn(conn), m_root(root), m_x(x), m_y(y), m_w(w), m_h(h), m_cursor(cursor)
    {
    }

    ~CXcbGrabber() override
    {
        if (m_seg) xcb_shm_detach(m_conn, m_seg);
        if (m_shm) shmdt(m_shm);
        xcb_disconnect(m_conn);
    }

    // MIT-SHM when the server has it and the segment can be attached; the
    // segment is marked for removal at once, so it goes with the process.
    void AttachShm()
    {
        auto ver = Reply(xcb_shm_query_version_reply(m_conn, xcb_shm_query_version(m_conn), nullptr));
        if (!ver) return;
        const size_t bytes = size_t(m_w) * size_t(m_h) * 4;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(m_conn);
        xcb_generic_error_t* err = xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, seg, uint32_t(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            free(err);
            shmdt(addr);
            return;
        }
        m_shm = static_cast<uint8_t*>(addr);
        m_seg = seg;
    }

    void QueryXfixes()
    {
        if (!m_cursor) return;
        auto ver = Reply(xcb_xfixes_query_version_reply(m_conn, xcb_xfixes_query_version(m_conn, 4, 0), nullptr));
        m_cursor = ver != nullptr;
    }

    bool Grab(uint8_t* dst) override { return GrabRect(m_x, m_y, m_w, m_h, dst); }

    // The capture thread takes the picture where the server put it: copying
    // a 4K picture only to set its fourth byte cost more than the read.
    uint8_t* GrabShared(std::vector<uint8_t>&, size_t, bool& opaque) override
    {
        opaque = false;
        return ReadRect(m_x, m_y, m_w, m_h);
    }

    // Reads any root rectangle that fits the shared segment (at most the
    // size the grabber was opened with) into `dst`.
    bool GrabRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* dst)
    {
        const uint8_t* pic = ReadRect(x, y, w, h);
        if (!pic) return false;
        CBmpUtil::CopyOpaqueRGB32(pic, dst, size_t(w) * size_t(h));
        return true;
    }

    bool QueryPointer(int32_t& x, int32_t& y)
    {
        auto p = Reply(xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_root), nullptr));
        if (!p) return false;
        x = p->root_x;
        y = p->root_y;
        return true;
    }

private:
    // Reads a root rectangle into the shared segment (without MIT-SHM: into
    // the kept reply) with the pointer drawn in; the fourth byte of each
    // pixel is as the server left it. Null when the read failed.
    uint8_t* ReadRect(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        if (xcb_connection_has_error(m_conn)) return nullptr;
        if (w < 1 || h < 1 || int64_t(w) * h > int64_t(m_w) * m_h) return nullptr;
        const size_t bytes = size_t(w) * 4 * size_t(h);
        uint8_t* pic = nullptr;
        if (m_shm) {
            auto r = Reply(xcb_shm_get_image_reply(m_conn,
                                                   xcb_shm_get_image(m_conn, m_root, int16_t(x), int16_t(y),
                                                                     uint16_t(w), uint16_t(h), ~0u,
                                                                     XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                                                   nullptr));
            if (!r || r->size < bytes) return nullptr;
            pic = m_shm;
        } else {
            m_plain = Reply(xcb_get_image_reply(m_conn,
                                                xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x),
                                                              int16_t(y), uint16_t(w), uint16_t(h), ~0u),
                                                nullptr));
            if (!m_plain || size_t(xcb_get_image_data_length(m_plain.get())) < bytes) return nullptr;
            pic = xcb_get_image_data(m_plain.get());
        }
        if (m_cursor) DrawPointer(pic, x, y, w, h);
        return pic;
    }

    // The pointer image is premultiplied ARGB in host order (B, G, R, A in
    // memory on little-endian machines).
    void DrawPointer(uint8_t* dst, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        auto img = Reply(xcb_xfixes_get_cursor_image_reply(m_conn, xcb_xfixes_get_cursor_image(m_conn), nullptr));
        if (!img) return;
        const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(img.get());
        const int len = xcb_xfixes_get_cursor_image_cursor_image_length(img.get());
        if (!argb || len < int(img->width) * int(img->height)) return;
        const int32_t left = img->x - img->xhot - x;
        const int32_t top = img->y - img->yhot - y;
        for (int32_t cy = std::max(0, -top); cy < img->height && top + cy < h; ++cy) {
            for (int32_t cx = std::max(0, -left); cx < img->width && left + cx < w; ++cx) {
                const uint32_t p = argb[size_t(cy) * img->width + cx];
                const uint32_t a = p >> 24;
                if (a == 0) continue;
                uint8_t* d = dst + (size_t(top + cy) * size_t(w) + size_t(left + cx)) * 4;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t s = (p >> (8 * c)) & 0xFF;
                    d[c] = uint8_t(std::min<uint32_t>(255, s + d[c] * (255 - a) / 255));
                }
            }
        }
    }

    xcb_connection_t* m_conn;
    xcb_window_t m_root;
    const int32_t m_x;
    const int32_t m_y;
    const int32_t m_w;
    const int32_t m_h;
    bool m_cursor;
    uint8_t* m_shm = nullptr;
    xcb_shm_seg_t m_seg = 0;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> m_plain{nullptr, &free};
};

}  // namespace

namespace {

// The X display of DISPLAY with the screen's root; null with a reason when
// no server answers or the depth cannot be read as B, G, R, X.
xcb_connection_t* ConnectRoot(xcb_screen_t*& screen, std::string* error)
{
    auto fail = [error](const char* why) -> xcb_connection_t* {
        if (error) *error = why;
        return nullptr;
    };
    int screenNo = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return fail("no X server answers");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem || (it.data->root_depth != 24 && it.data->root_depth != 32)) {
        xcb_disconnect(conn);
        return fail("the X screen's depth is not 24 or 32 bits");
    }
    screen = it.data;
    return conn;
}

class CXcbRectCapture final : public IRectCapture {
public:
    explicit CXcbRectCapture(std::unique_ptr<CXcbGrabber> grabber) : m_grabber(std::move(grabber)) {}
    bool CaptureRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* dst) override
    {
        return m_grabber->GrabRect(x, y, width, height, dst);
    }
    bool PointerPosition(int32_t& x, int32_t& y) override { return m_grabber->QueryPointer(x, y); }

private:
    std::unique_ptr<CXcbGrabber> m_grabber;
};

}  // namespace

std::unique_ptr<IScreenGrabber> OpenXcbGrabber(int32_t x, int32_t y, int32_t width, int32_t height, bool cursor,
                                               std::string* error)
{
    if (width < 1 || height < 1 || width > 32767 || height > 32767) {
        if (error) *error = "capture size out of range";
        return nullptr;
    }
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* conn = ConnectRoot(screen, error);
    if (!conn) return nullptr;
    auto g = std::make_unique<CXcbGrabber>(conn, screen->root, x, y, width, height, cursor);
    g->AttachShm();
    g->QueryXfixes();
    return g;
}

std::unique_ptr<IRectCapture> OpenXcbRectCapture(bool cursor, std::string* error)
{
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* conn = ConnectRoot(screen, error);
    if (!conn) return nullptr;
    // One segment as large as the root holds any rectangle of it.
    auto g = std::make_unique<CXcbGrabber>(conn, screen->root, 0, 0, std::max<int32_t>(1, screen->width_in_pixels),
                                           std::max<int32_t>(1, screen->height_in_pixels), cursor);
    g->AttachShm();
    g->QueryXfixes();
    return std::make_unique<CXcbRectCapture>(std::move(g));
}

}  // namespace detail

}  // namespace zem::screen
