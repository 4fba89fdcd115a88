// EDID properties come from the display server, set by any client: the
// identity fields and the monitor name must read only the bytes present
// (the whole input is the property).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ScreenDisplays.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > zem::screen::kEdidBytes) return 0;
    std::vector<uint8_t> edid(data, data + size);
    edid.shrink_to_fit();
    (void)zem::screen::EdidVendor(edid);
    (void)zem::screen::EdidModel(edid);
    (void)zem::screen::EdidSerial(edid);
    const std::string name = zem::screen::EdidMonitorName(edid);
    if (name.size() > 13) __builtin_trap();
    return 0;
}
