// The QR view and dialog: where the modules land (module size from the
// width, the quiet zone, row 0 at the top), a view that stays white, and
// symbols grabbed offscreen from DlgQRCode that zbarimg reads back to the
// text, over the modes, the eight masks, versions up to 40 and the four
// levels.

#include <QImage>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CQrEncoder.h"
#include "DlgQRCode.h"
#include "TestSupport.h"
#include "widgets_support.h"

using namespace widgets_test;

namespace {

// 26 characters, which at level M need a version 2 symbol. A symbol has 17 + 4 × version modules a
// side, so this one has 25.
const std::string kAddress = "http://192.168.1.2:8080/rc";

// Splits at mid grey, so a pixel need not be pure black or white to be classed.
bool IsBlack(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; }

TEST(QRCodeView, ModulesFillTheWidthWithAFourModuleQuietZone)
{
    QRCodeView view;
    view.setURL(kAddress.c_str());
    // Chosen to divide evenly: 25 modules and a quiet zone of 4 on both sides make 33, and 264 /
    // 33 is 8 pixels a module. The border is then 4 × 8 = 32.
    view.setFixedSize(264, 264);
    const QImage image = view.grab().toImage();
    // The positions below are in pixels, so the grab must have one pixel for each point.
    ASSERT_EQ(image.width(), 264);
    CQrEncoder qr;
    // Encodes the same text separately as the expected picture. Level, version and mask must equal
    // what the view uses by default, or the modules would differ.
    ASSERT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 0, true, -1, kAddress.c_str(), 0), 1);
    ASSERT_EQ(qr.GetSize(), 25);
    const int m = QRCodeView::ModuleSize(264, 25);
    EXPECT_EQ(m, 8);
    // Every module's centre shows the symbol, row 0 at the top; the border
    // of 32 points is white.
    int wrong = 0;
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 25; column++) {
            // Samples the middle of a module, away from its edges: column 0 is read at 32 + 4 = 36
            // and column 24 at 32 + 192 + 4 = 228.
            wrong += IsBlack(image, 32 + column * m + m / 2, 32 + row * m + m / 2) != (qr.Module(column, row) != 0);
        }
    }
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < 264; i++) {
        // These four lines run just outside the symbol, at 31 and at 32 + 200 = 232, so a symbol
        // one pixel too large or shifted would show.
        EXPECT_FALSE(IsBlack(image, i, 31));
        EXPECT_FALSE(IsBlack(image, 31, i));
        EXPECT_FALSE(IsBlack(image, i, 32 + 25 * m));
        EXPECT_FALSE(IsBlack(image, 32 + 25 * m, i));
    }
    // The finders sit top left, top right and bottom left as seen.
    EXPECT_TRUE(IsBlack(image, 32, 32));
    // 32 + 24 × 8 = 224 is the first pixel of the last module.
    EXPECT_TRUE(IsBlack(image, 32 + 24 * m, 32));
    EXPECT_TRUE(IsBlack(image, 32, 32 + 24 * m));
}

TEST(QRCodeView, EmptyTextStaysWhiteAndLongTextIsCut)
{
    QRCodeView view;
    view.setFixedSize(264, 264);
    view.setURL("");
    const QImage image = view.grab().toImage();
    int black = 0;
    for (int y = 0; y < image.height(); y++) {
        for (int x = 0; x < image.width(); x++) black += IsBlack(image, x, y);
    }
    EXPECT_EQ(black, 0);
    const std::string longText(2000, 'a');
    view.setURL(longText.c_str());
    // Text that is too long is cut, not refused, and the dialog below keeps the same 1023
    // characters as the view.
    EXPECT_EQ(std::string(view.URL()), longText.substr(0, 1023));
    auto dlg = std::make_shared<DlgQRCode>();
    dlg->setURL(longText.c_str());
    EXPECT_EQ(std::string(dlg->m_URLString), longText.substr(0, 1023));
}

// What zbarimg reads from a PNG; "" when it reads nothing.
std::string ReadWithZbar(const std::string& png)
{
    const std::string out = png + ".txt";
    // The path stands in single quotes for the shell, so it must not contain one itself. The
    // timeout keeps a stuck reader from blocking the test.
    const std::string command = "timeout 30 zbarimg --raw -q '" + png + "' > '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    std::string text = zemtest::ReadFileText(out);
    // zbarimg ends its output with a line break that is not part of the symbol, so exactly one is
    // removed.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(QRCodeView, ZbarReadsTheDialogsSymbols)
{
    // The reader is an outside tool, so its absence skips the test instead of failing it.
    if (std::system("command -v zbarimg > /dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is missing";
    // The symbol holds the first form, while zbarimg prints UTF-8, so the Kanji cases carry a
    // separate expected text.
    const std::string nihongoSjis = "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x58\x83\x67";
    const std::string nihongoUtf8 = "日本語テスト";
    std::string digits;
    // Steps of 7 modulo 10 run through all ten digits before repeating: 0, 7, 4, 1, 8, 5, 2, 9, 6,
    // 3.
    for (int i = 0; i < 100; i++) digits += static_cast<char>('0' + i * 7 % 10);
    std::string long27;
    // Comes to 471 characters, below the 1023 that the view keeps, so nothing is cut.
    for (int i = 0; i < 60; i++) long27 += "zem/" + std::to_string(i * 13) + "-";
    struct Case {
        const char* what;
        std::string text;
        std::string read;  // "" = the text
        int level, version, mask;
    } cases[] = {
        {"numeric", digits, "", 1, 0, -1},
        {"alphanumeric", "HELLO ZEM $%*+-./:", "", 1, 0, -1},
        {"8-bit", "just some lower-case bytes", "", 1, 0, -1},
        {"mode changes", kAddress, "", 1, 0, -1},
        {"Kanji", nihongoSjis, nihongoUtf8, 1, 0, -1},
        {"Kanji among bytes", "ab" + nihongoSjis + nihongoSjis + "cd", "ab" + nihongoUtf8 + nihongoUtf8 + "cd", 1, 0,
         -1},
        {"mask 0", kAddress, "", 1, 0, 0},
        {"mask 1", kAddress, "", 1, 0, 1},
        {"mask 2", kAddress, "", 1, 0, 2},
        {"mask 3", kAddress, "", 1, 0, 3},
        {"mask 4", kAddress, "", 1, 0, 4},
        {"mask 5", kAddress, "", 1, 0, 5},
        {"mask 6", kAddress, "", 1, 0, 6},
        {"mask 7", kAddress, "", 1, 0, 7},
        {"version 1", "ZEM", "", 1, 1, -1},
        {"version 7", kAddress, "", 1, 7, -1},
        {"version 10", digits, "", 1, 10, -1},
        {"version 27", long27, "", 1, 27, -1},
        {"version 40", long27, "", 0, 40, -1},
        {"level L", kAddress, "", 0, 0, -1},
        {"level Q", kAddress, "", 2, 0, -1},
        {"level H", kAddress, "", 3, 0, -1},
    };
    zemtest::TempDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dlg = std::make_shared<DlgQRCode>();
        dlg->setURL(c.text.c_str());
        const std::string png = dir / ("qr" + std::to_string(index++) + ".png");
        // Version 40 has 177 modules, or 185 with the quiet zone, so 740 pixels give it 4 a
        // module; at 264 it would get less than 2. Version 10 needs 65 and still gets 4 from 264.
        const int side = c.version >= 27 ? 185 * 4 : 264;
        WhenShown("DlgQRCode", [dlg, c, png, side](QWidget* w) {
            EXPECT_EQ(std::string(dlg->m_QRCodeView->URL()), c.text);
            // Options and size are applied before the grab, which pictures the view as it is at
            // that moment.
            dlg->m_QRCodeView->setSymbolOptions(c.level, c.version, c.mask);
            dlg->m_QRCodeView->setFixedSize(side, side);
            EXPECT_TRUE(dlg->m_QRCodeView->grab().save(QString::fromStdString(png)));
            w->close();
        });
        EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
        EXPECT_EQ(ReadWithZbar(png), c.read.empty() ? c.text : c.read);
    }
}

}  // namespace
