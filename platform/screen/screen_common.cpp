// Backend choice, the process-wide instance and the EDID and refresh
// helpers every backend shares.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ScreenBackends.h"
#include "ScreenDisplays.h"

namespace zem::screen {

namespace {

// What a program sees without any display server: nothing to list or switch.
class CNoDisplays final : public IScreenDisplays {
public:
    // An empty list is a valid answer to callers, so they need no special case for a machine
    // without a display server.
    std::vector<ScreenOutput> ListOutputs() override { return {}; }
    int SetMode(uint32_t, int) override { return -1; }
    int SetEnabled(uint32_t, bool) override { return -1; }
    std::vector<uint32_t> SwitchedOffByUs() override { return {}; }
    bool PointerPosition(int32_t&, int32_t&) override { return false; }
    void SetChangeCallback(std::function<void()>, std::function<void(std::function<void()>)>) override {}
};

std::unique_ptr<IScreenDisplays>& Current()
{
    // Built on first use and shared by Displays and ReplaceDisplays; it stays null until one of
    // them fills it.
    static std::unique_ptr<IScreenDisplays> current;
    return current;
}

// Reads past the end give 0, so an empty or short EDID yields zero ids instead of an out-of-range
// access.
uint32_t Byte(const std::vector<uint8_t>& edid, size_t i) { return i < edid.size() ? edid[i] : 0; }

}  // namespace

std::unique_ptr<IScreenDisplays> OpenScreenDisplays()
{
    const char* sel = getenv("SCRENVO_SCREEN");
    const std::string prefix = "synthetic:";
    // rfind with position 0 matches only at the start, so this is a prefix test.
    if (sel && std::string(sel).rfind(prefix, 0) == 0) {
        std::ifstream in(std::string(sel).substr(prefix.size()));
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        // A file that could not be opened leaves `in` false, and the parser is then not run.
        auto displays = in ? CreateSyntheticDisplays(text.str(), &error) : nullptr;
        if (displays) return displays;
        fprintf(stderr, "SCRENVO_SCREEN: %s\n", in ? error.c_str() : "cannot read the file");
        // A bad synthetic description ends in no displays, not in the real X server.
        return std::make_unique<CNoDisplays>();
    }
    auto displays = CreateXcbDisplays();
    return displays ? std::move(displays) : std::make_unique<CNoDisplays>();
}

IScreenDisplays& Displays()
{
    // Opened by the first call. The returned reference lasts only until ReplaceDisplays destroys
    // the instance behind it.
    auto& current = Current();
    if (!current) current = OpenScreenDisplays();
    return *current;
}

// A null argument makes the next Displays() call open a backend afresh.
void ReplaceDisplays(std::unique_ptr<IScreenDisplays> displays) { Current() = std::move(displays); }

// The vendor is stored high byte first, unlike model and serial: bytes 10 AC give 0x10AC.
uint32_t EdidVendor(const std::vector<uint8_t>& edid) { return Byte(edid, 8) << 8 | Byte(edid, 9); }

// Low byte first: bytes 34 12 give 0x1234.
uint32_t EdidModel(const std::vector<uint8_t>& edid) { return Byte(edid, 10) | Byte(edid, 11) << 8; }

uint32_t EdidSerial(const std::vector<uint8_t>& edid)
{
    return Byte(edid, 12) | Byte(edid, 13) << 8 | Byte(edid, 14) << 16 | Byte(edid, 15) << 24;
}

std::string EdidMonitorName(const std::vector<uint8_t>& edid)
{
    // Four 18-byte descriptors at 54; a display descriptor starts 00 00 00 tag 00.
    for (size_t d = 54; d + 18 <= edid.size() && d <= 108; d += 18) {
        // Only tag FC carries the monitor name; other descriptors, detailed timings among them,
        // are passed over.
        if (edid[d] || edid[d + 1] || edid[d + 2] || edid[d + 3] != 0xFC) continue;
        std::string name;
        // The text takes up to 13 bytes after the 5-byte header and ends early at a newline.
        for (size_t i = d + 5; i < d + 18 && edid[i] != '\n'; ++i)
            name += (edid[i] >= 0x20 && edid[i] <= 0x7E) ? char(edid[i]) : '?';
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return {};
}

uint16_t RefreshRate(uint64_t dotClock, uint32_t htotal, uint32_t vtotal, bool interlaced, bool doubleScan)
{
    // Zero totals would divide by zero; 0 stands for an unknown rate.
    if (!htotal || !vtotal) return 0;
    // For example 148500000 / (2200 * 1125) = 60.
    double rate = double(dotClock) / (double(htotal) * double(vtotal));
    // An interlaced frame is two fields, so 30 frames count as 60; double scan sends each line
    // twice and halves the rate.
    if (interlaced) rate *= 2;
    if (doubleScan) rate /= 2;
    // Rounded to the nearest whole number, so 59.94 becomes 60, and capped to fit 16 bits.
    return uint16_t(std::min(65535.0, std::lround(rate) * 1.0));
}

}  // namespace zem::screen
