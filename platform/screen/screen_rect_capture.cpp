// One-shot rectangle reads: the backend-independent entry and the answer
// of a backend that cannot capture.

#include "ScreenCapture.h"
#include "ScreenDisplays.h"

namespace zem::screen {

std::unique_ptr<IRectCapture> IScreenDisplays::OpenRectCapture(bool, std::string* error)
{
    if (error) *error = "this display backend cannot capture";
    return nullptr;
}

std::unique_ptr<IRectCapture> OpenRectCapture(IScreenDisplays& displays, bool cursor, std::string* error)
{
    return displays.OpenRectCapture(cursor, error);
}

}  // namespace zem::screen
