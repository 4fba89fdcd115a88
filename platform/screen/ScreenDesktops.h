#pragma once
// Virtual desktops of the window manager (EWMH): a tool window shown on
// every desktop or only on the current one. Main thread.

#include <cstdint>

namespace zem::screen {

// Puts the top-level X window `window` on every desktop (`on`) or back on
// the current desktop only. Works before and after the window is mapped.
// False without an X display; a window manager without desktops ignores it.
bool SetWindowOnAllDesktops(uint32_t window, bool on);

}  // namespace zem::screen
