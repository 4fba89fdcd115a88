#pragma once
// What a displays backend gives the capture thread: reads of one fixed
// rectangle of the screen into a packed buffer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem::screen::detail {

class IScreenGrabber {
public:
    virtual ~IScreenGrabber() = default;
    // Reads the rectangle into `dst` (width x height B, G, R, A pixels, rows
    // width x 4 bytes apart, alpha set to 255), with the pointer drawn in
    // when the grabber was opened with it. false when the read failed; the
    // capture then stops for good. Called on one thread at a time.
    virtual bool Grab(uint8_t* dst) = 0;
    // Reads the rectangle and returns where the picture is (same layout as
    // Grab, valid until the next read on this grabber), or null when the
    // read failed. `opaque` tells whether the returned picture has alpha 255
    // (false: the fourth byte is as the source left it). A grabber that
    // reads into memory of its own (the X shared segment) hands that on
    // without a copy; the others read into `scratch` through Grab.
    virtual uint8_t* GrabShared(std::vector<uint8_t>& scratch, size_t bytes, bool& opaque)
    {
        scratch.resize(bytes);
        opaque = true;
        return Grab(scratch.data()) ? scratch.data() : nullptr;
    }
};

}  // namespace zem::screen::detail

#include <memory>
#include <string>

namespace zem::screen {
class IRectCapture;
}

namespace zem::screen::detail {

// A reader of the root rectangle (pixels) of the X display of DISPLAY on a
// connection of its own: MIT-SHM into one shared segment, plain GetImage
// when the server has no MIT-SHM; the pointer from XFixes when `cursor`.
// Null with a reason when no server answers or its depth is not 24 or 32.
std::unique_ptr<IScreenGrabber> OpenXcbGrabber(int32_t x, int32_t y, int32_t width, int32_t height, bool cursor,
                                               std::string* error);
// One-shot reads of any root rectangle on a connection of its own, with
// one shared segment as large as the root (see OpenRectCapture).
std::unique_ptr<IRectCapture> OpenXcbRectCapture(bool cursor, std::string* error);

// The same rectangle composed on the server without this process's own
// top-level windows (Composite and Render; see screen_exclude_xcb.cpp).
bool XcbCanExcludeOwnWindows();
std::unique_ptr<IScreenGrabber> OpenXcbExcludingGrabber(int32_t x, int32_t y, int32_t width, int32_t height,
                                                        std::string* error);

}  // namespace zem::screen::detail
