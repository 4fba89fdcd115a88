// The EDID and refresh helpers, and the synthetic backend's switching.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "ScreenDisplays.h"

using namespace zem::screen;

namespace {

// Builds a 256-byte block that is zero except for the bytes the helpers read; no header or
// checksum is filled in. At most 13 bytes of the name are written, shorter names are padded with
// spaces, and a line feed is added only if the name leaves room for it.
std::vector<uint8_t> EdidWithName(const std::string& name, bool lineFeed)
{
    std::vector<uint8_t> e(256, 0);
    e[8] = 0x4C;  // manufacturer, big-endian
    e[9] = 0x2D;
    e[10] = 0x34;  // product, little-endian
    e[11] = 0x12;
    e[12] = 0x78;
    e[13] = 0x56;
    e[14] = 0x34;
    e[15] = 0x12;
    const size_t d = 72;  // second descriptor
    // 0xFC at offset 3 marks a monitor name descriptor; its text takes the 13 bytes from offset 5,
    // here bytes 77 to 89.
    e[d + 3] = 0xFC;
    for (size_t i = 0; i < 13; ++i) e[d + 5 + i] = i < name.size() ? name[i] : ' ';
    if (lineFeed && name.size() < 13) e[d + 5 + name.size()] = '\n';
    return e;
}

}  // namespace

TEST(ScreenEdid, FieldsComeOnlyFromBytesPresent)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> edid;
        uint32_t vendor, model, serial;
        std::string name;
    };
    const auto full = EdidWithName("ABCDEFGHIJKLM", false);
    // The cuts fall inside fields on purpose. 13 bytes end after index 12, so the serial has only
    // its lowest byte, 0x78. 80 bytes end three characters into the name, and the expected result
    // is no name, not "ABC".
    const Case cases[] = {
        {"none", {}, 0, 0, 0, ""},
        {"7 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 7), 0, 0, 0, ""},
        {"10 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 10), 0x4C2D, 0, 0, ""},
        {"13 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 13), 0x4C2D, 0x1234, 0x78, ""},
        {"13-character name without line feed", full, 0x4C2D, 0x1234, 0x12345678, "ABCDEFGHIJKLM"},
        {"short name ended by line feed", EdidWithName("Desk", true), 0x4C2D, 0x1234, 0x12345678, "Desk"},
        {"descriptor cut by the property's end", std::vector<uint8_t>(full.begin(), full.begin() + 80), 0x4C2D, 0x1234,
         0x12345678, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the bytes present, so AddressSanitizer sees any read past them.
        std::vector<uint8_t> exact(c.edid);
        exact.shrink_to_fit();
        EXPECT_EQ(EdidVendor(exact), c.vendor);
        EXPECT_EQ(EdidModel(exact), c.model);
        EXPECT_EQ(EdidSerial(exact), c.serial);
        EXPECT_EQ(EdidMonitorName(exact), c.name);
    }
}

TEST(ScreenEdid, RandomBytesGivePrintableShortNames)
{
    // The fixed seed gives the same inputs in each run, so a failing round can be repeated.
    std::mt19937 rng(65);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> e(rng() % 257);
        for (auto& b : e) b = uint8_t(rng());
        // Random bytes seldom form a name descriptor, so odd rounds plant one. The size check
        // keeps the write to index 75 in bounds, and the text behind it may still be cut short or
        // missing.
        if (e.size() > 75 && round % 2) {  // force a name descriptor
            e[72] = e[73] = e[74] = 0;
            e[75] = 0xFC;
        }
        const std::string name = EdidMonitorName(e);
        ASSERT_LE(name.size(), 13u);
        for (char ch : name) ASSERT_TRUE(ch >= 0x20 && ch <= 0x7E);
    }
}

TEST(ScreenRefresh, AsXrandrPrintsIt)
{
    struct Case {
        uint64_t clock;
        uint32_t htotal, vtotal;
        bool interlaced, doubleScan;
        uint16_t hz;
    };
    // The rate is clock / (htotal * vtotal), rounded: 148500000 / (2200 * 1125) = 60. Interlacing
    // doubles it, 30 frames to 60 fields, and double scan halves it, 59.94 to 29.97, printed as
    // 30. A zero clock or total gives 0 and must not divide.
    const Case cases[] = {
        {148500000, 2200, 1125, false, false, 60},                              // 1920x1080
        {74250000, 2200, 1125, true, false, 60},                                // 1920x1080i
        {25175000, 800, 525, false, false, 60},                                 // 640x480 59.94 rounds up
        {25175000, 800, 525, false, true, 30},     {0, 0, 0, false, false, 0},  // Xvfb's single mode without clock
        {148500000, 0, 1125, false, false, 0},     {148500000, 2200, 0, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefreshRate(c.clock, c.htotal, c.vtotal, c.interlaced, c.doubleScan), c.hz) << c.clock;
}

TEST(ScreenSynthetic, SwitchingOffAndOnRestoresPlacement)
{
    std::string error;
    auto d = CreateSyntheticDisplays("output 10 A primary=1 w=1920 h=1080\n mode 1920 1080\n mode 1280 720\n"
                                     "output 11 B x=1920 w=1280 h=720 cur=1\n mode 1920 1080\n mode 1280 720\n"
                                     "output 12 C active=0\n mode 800 600\n"
                                     "output 13 D connected=0\n mode 800 600\n",
                                     &error);
    ASSERT_TRUE(d) << error;
    ASSERT_EQ(d->ListOutputs().size(), 3u);  // the unconnected one is not listed

    EXPECT_EQ(d->SetEnabled(11, false), 0);
    EXPECT_EQ(d->SetEnabled(11, false), 0);  // already off: nothing to do
    // The repeated call succeeds without listing output 11 a second time.
    EXPECT_EQ(d->SwitchedOffByUs(), std::vector<uint32_t>{11});
    // With 11 off and 12 never on, output 10 is the only active one, so switching it off is
    // refused.
    EXPECT_EQ(d->SetEnabled(10, false), -1);  // the last picture stays
    EXPECT_EQ(d->SetEnabled(11, true), 0);
    auto outs = d->ListOutputs();
    EXPECT_TRUE(outs[1].active);
    // Position and mode come back as they were: mode 1 at x 1920, not mode 0.
    EXPECT_EQ(outs[1].x, 1920);
    EXPECT_EQ(outs[1].currentMode, 1);
    EXPECT_TRUE(d->SwitchedOffByUs().empty());

    // Never switched off by us: first mode, right of the rightmost display.
    EXPECT_EQ(d->SetEnabled(12, true), 0);
    outs = d->ListOutputs();
    // Output 11 is 1280 wide in its restored mode and starts at 1920, so the next free column is
    // 3200.
    EXPECT_EQ(outs[2].x, 1920 + 1280);
    EXPECT_EQ(outs[2].currentMode, 0);

    EXPECT_EQ(d->SetMode(10, -5), 0);  // a negative number is mode 0
    EXPECT_EQ(d->SetMode(10, 1), 0);
    EXPECT_EQ(d->ListOutputs()[0].width, 1280u);
    // Output 10 has modes 0 and 1, so 2 is the first number past the end. Only negative numbers
    // are mapped to mode 0.
    EXPECT_EQ(d->SetMode(10, 2), -1);
}

TEST(ScreenSynthetic, MalformedDescriptionsAreRefused)
{
    const char* bad[] = {
        "mode 1920 1080\n",       // mode before output
        "output x A\n",           // id not a number
        "output 1 A w\n",         // key without value
        "output 1 A edid=123\n",  // odd hex
        "output 1 A edid=zz\n",   // not hex
        "monitor 1\n",            // unknown item
        "output 1 A\n modes -1 1 1\n",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_EQ(CreateSyntheticDisplays(text, &error), nullptr) << text;
        // A refusal must give a reason as well as null.
        EXPECT_NE(error, "") << text;
    }
    std::string edid = "output 1 A edid=";
    // 514 digits are an even count of valid hex, so only the length, one byte over 256, can cause
    // the refusal. The null error pointer must be accepted too.
    edid += std::string(514, '0');
    EXPECT_EQ(CreateSyntheticDisplays(edid, nullptr), nullptr);  // 257 bytes
}

TEST(ScreenXcb, WithoutDisplayServerNothingIsListed)
{
    // The display number is one no server is expected to have. Both environment changes last for
    // the rest of the process.
    setenv("DISPLAY", ":987654", 1);
    unsetenv("SCRENVO_SCREEN");
    auto d = OpenScreenDisplays();
    // The object is created even though no server answers; the failure shows only in the empty
    // list, false and -1 of its calls.
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->ListOutputs().empty());
    int32_t x = 0, y = 0;
    EXPECT_FALSE(d->PointerPosition(x, y));
    EXPECT_EQ(d->SetMode(1, 0), -1);
}
