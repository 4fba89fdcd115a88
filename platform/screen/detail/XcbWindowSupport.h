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
// A property's first `maxBytes` bytes and its type.
std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxBytes,
                     xcb_atom_t* actualType = nullptr);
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
    }
    ~CShmSegment()
    {
        if (m_seg) xcb_shm_detach(m_conn, m_seg);
        if (m_addr) shmdt(m_addr);
    }
    CShmSegment(const CShmSegment&) = delete;
    CShmSegment& operator=(const CShmSegment&) = delete;

    // Whether the segment is attached (ReadShared can be used).
    bool Attached() const { return m_addr != nullptr; }

    // Reads (x, y, w, h) of `drawable` into the segment and returns it
    // (packed, the fourth byte as the server left it; valid until the next
    // read). Null when the segment is not attached or too small, or the read
    // failed.
    uint8_t* ReadShared(xcb_drawable_t drawable, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        const size_t pixels = size_t(w) * size_t(h);
        if (!m_addr || pixels * 4 > m_bytes) return nullptr;
        auto r = Reply(xcb_shm_get_image_reply(m_conn,
                                               xcb_shm_get_image(m_conn, drawable, int16_t(x), int16_t(y), uint16_t(w),
                                                                 uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                                               nullptr));
        return r && r->size >= pixels * 4 ? m_addr : nullptr;
    }

    // Reads (x, y, w, h) of `drawable` into `dst` (packed, alpha 255):
    // through the segment when attached, else plain GetImage.
    bool Read(xcb_drawable_t drawable, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* dst)
    {
        const size_t pixels = size_t(w) * size_t(h);
        if (m_addr && pixels * 4 <= m_bytes) {
            const uint8_t* pic = ReadShared(drawable, x, y, w, h);
            if (!pic) return false;
            CopyOpaque(pic, dst, pixels);
            return true;
        }
        auto r = Reply(xcb_get_image_reply(m_conn,
                                           xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x),
                                                         int16_t(y), uint16_t(w), uint16_t(h), ~0u),
                                           nullptr));
        if (!r || size_t(xcb_get_image_data_length(r.get())) < pixels * 4) return false;
        CopyOpaque(xcb_get_image_data(r.get()), dst, pixels);
        return true;
    }

private:
    xcb_connection_t* m_conn;
    uint8_t* m_addr = nullptr;
    xcb_shm_seg_t m_seg = 0;
    size_t m_bytes = 0;
};

}  // namespace zem::screen::detail
