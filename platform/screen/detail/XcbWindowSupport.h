#pragma once
// XCB helpers shared by the window readers and the own-window exclusion
// (X backends only).

#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zem::screen::detail {

template <typename T>
std::unique_ptr<T, decltype(&free)> Reply(T* p)
{
    return {p, &free};
}

struct ConnDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnDeleter>;

// A connection to DISPLAY and its first screen; null when no server answers.
Connection Connect(xcb_screen_t** screen);
xcb_atom_t Atom(xcb_connection_t* c, const char* name);
// A property's first `maxBytes` bytes and its type (empty when missing).
std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxBytes,
                     xcb_atom_t* actualType = nullptr);
// The same in two steps, so that many reads share one round trip: ask for
// all of them, then take the answers. Nothing is sent for XCB_ATOM_NONE.
struct PropertyRequest {
    xcb_get_property_cookie_t cookie{};
    bool sent = false;
};
PropertyRequest AskProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxBytes);
std::string PropertyAnswer(xcb_connection_t* c, PropertyRequest ask, xcb_atom_t* actualType = nullptr);
std::vector<uint32_t> Words(const std::string& bytes);
// Composite 0.2 or later (named window pixmaps).
bool HasComposite(xcb_connection_t* c);
// The root's child that holds `w` (w itself for a root child); 0 when the
// window is gone.
xcb_window_t TopLevel(xcb_connection_t* c, xcb_window_t root, xcb_window_t w);

// One pass: the copy sets the X byte to an opaque alpha.
inline void CopyOpaque(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t p;
        memcpy(&p, src + i * 4, 4);
        p |= 0xFF000000u;
        memcpy(dst + i * 4, &p, 4);
    }
}

// One MIT-SHM segment of a fixed size, attached to the server; marked for
// removal at once, so it goes with the process.
class CShmSegment {
public:
    CShmSegment(xcb_connection_t* c, size_t bytes) : m_conn(c)
    {
        // A request of an extension the server lacks closes the connection.
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (!ext || !ext->present) return;
        auto ver = Reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        if (!ver || bytes == 0) return;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return;
        void* addr = shmat(id, nullptr, 0);
        shmctl(id, IPC_RMID, nullptr);
        if (addr == reinterpret_cast<void*>(-1)) return;
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        if (auto err = Reply(xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0)))) {
            shmdt(addr);
            return;
        }
        m_addr = static_cast<uint8_t*>(addr);
        m_seg = seg;
        m_bytes = bytes;
        m_sharedPixmaps = ver->shared_pixmaps && ver->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }
    ~CShmSegment()
    {
        if (m_seg) xcb_shm_detach(m_conn, m_seg);
        if (m_addr) shmdt(m_addr);
    }
    CShmSegment(const CShmSegment&) = delete;
    CShmSegment& operator=(const CShmSegment&) = delete;

    // Reads (x, y, w, h) of `drawable` into `dst` (packed, alpha 255):
    // through the segment when attached, else plain GetImage.
    bool Read(xcb_drawable_t drawable, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* dst)
    {
        const uint8_t* pic = ReadInPlace(drawable, x, y, w, h);
        if (!pic) return false;
        CopyOpaque(pic, dst, size_t(w) * size_t(h));
        return true;
    }

    // The same read left where it arrived (the segment, or the kept reply
    // without MIT-SHM), the fourth byte as the server left it; valid until
    // the next read. Null when the read failed.
    uint8_t* ReadInPlace(xcb_drawable_t drawable, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        const size_t pixels = size_t(w) * size_t(h);
        if (m_addr && pixels * 4 <= m_bytes) {
            auto r = Reply(xcb_shm_get_image_reply(m_conn,
                                                   xcb_shm_get_image(m_conn, drawable, int16_t(x), int16_t(y),
                                                                     uint16_t(w), uint16_t(h), ~0u,
                                                                     XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                                                   nullptr));
            if (!r || r->size < pixels * 4) return nullptr;
            return m_addr;
        }
        m_plain = Reply(xcb_get_image_reply(m_conn,
                                            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x),
                                                          int16_t(y), uint16_t(w), uint16_t(h), ~0u),
                                            nullptr));
        if (!m_plain || size_t(xcb_get_image_data_length(m_plain.get())) < pixels * 4) return nullptr;
        return xcb_get_image_data(m_plain.get());
    }

    // A pixmap of `w` x `h` pixels at `depth` whose picture is the segment
    // itself (rows w x 4 bytes apart, 32 bits a pixel): what the server
    // draws there is read without a copy. 0 when the server cannot.
    xcb_pixmap_t CreatePixmap(xcb_drawable_t screenOf, uint8_t depth, int32_t w, int32_t h)
    {
        if (!m_sharedPixmaps || size_t(w) * size_t(h) * 4 > m_bytes) return 0;
        const xcb_pixmap_t pm = xcb_generate_id(m_conn);
        if (auto err = Reply(xcb_request_check(m_conn, xcb_shm_create_pixmap_checked(m_conn, pm, screenOf, uint16_t(w),
                                                                                     uint16_t(h), depth, m_seg, 0))))
            return 0;
        return pm;
    }
    uint8_t* Address() const { return m_addr; }

private:
    xcb_connection_t* m_conn;
    uint8_t* m_addr = nullptr;
    xcb_shm_seg_t m_seg = 0;
    size_t m_bytes = 0;
    bool m_sharedPixmaps = false;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> m_plain{nullptr, &free};
};

}  // namespace zem::screen::detail
