#pragma once
// The custom-mode requests of the XCB backend (screen_custom_modes_xcb.cpp).

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>

namespace zem::screen::detail {

// See IScreenDisplays::AddCustomMode.
int XcbAddCustomMode(xcb_connection_t* c, xcb_window_t root, uint32_t output, uint32_t width, uint32_t height);
// See IScreenDisplays::RemoveCustomMode. `switchTo(modeNo)` moves the
// output to another mode of its list when it shows ours.
int XcbRemoveCustomMode(xcb_connection_t* c, xcb_window_t root, uint32_t output, uint32_t width, uint32_t height,
                        const std::function<int(int)>& switchTo);
bool XcbScreenSizeMax(xcb_connection_t* c, xcb_window_t root, uint32_t& width, uint32_t& height);

}  // namespace zem::screen::detail
