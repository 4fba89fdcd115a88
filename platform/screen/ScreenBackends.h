#pragma once
// Backend constructors behind OpenScreenDisplays.

#include <memory>

#include "ScreenDisplays.h"

namespace zem::screen {

// The X display of DISPLAY over RandR; a backend with no outputs when no
// server answers or it lacks RandR 1.3.
std::unique_ptr<IScreenDisplays> CreateXcbDisplays();

}  // namespace zem::screen
