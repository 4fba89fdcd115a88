// The server URL dialog over scripted address lists: the URL per port, the
// list and its choice, the missing address, the open box and the QR code.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DlgQRCode.h"
#include "DlgServerStart.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "TestSupport.h"
#include "widgets_support.h"

using namespace screnvo;

namespace {

using widgets_test::SpinUntil;
using widgets_test::VisibleWindow;
using widgets_test::WhenShown;

constexpr uint32_t kA = 10u | 0u << 8 | 0u << 16 | 5u << 24;     // 10.0.0.5
constexpr uint32_t kB = 192u | 168u << 8 | 1u << 16 | 2u << 24;  // 192.168.1.2
std::vector<uint32_t> TwoAddresses() { return {kA, kB}; }
std::vector<uint32_t> NoAddress() { return {0x0100007F}; }

class ServerStartTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The address source is set globally, so the scripted one must not stay in place for later
        // tests.
        SetLocalAddressSource(nullptr);
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // Sets the scripted source before the dialog exists, then runs the dialog modal. It is kept in
    // `dlg`, so that a test can read the choice it hands back after it has closed.
    int64_t Run(LocalAddressSource source, std::function<void(DlgServerStart*)> act)
    {
        SetLocalAddressSource(source);
        dlg = std::make_shared<DlgServerStart>();
        dlg->m_Setting = &s;
        WhenShown("DlgServerStart", [this, act](QWidget*) {
            // The list is filled after the window is up.
            SpinUntil([this] { return dlg->outletIPSel->isEnabled() || filledEmpty(); }, "the address list is filled");
            act(dlg.get());
        });
        return dlg->doDialog(nullptr, true);
    }
    // An empty list looks the same before and after filling, so it ends the wait only in a test
    // that has said it expects no address. The other tests wait until the list is enabled.
    bool filledEmpty() const { return noAddressExpected && dlg->outletIPSel->count() == 0; }

    tagServerSetting s{};
    std::shared_ptr<DlgServerStart> dlg;
    bool noAddressExpected = false;
};

TEST(ServerStartURL, PortEightyHasNoPortInTheURL)
{
    struct Case {
        uint32_t port;
        // Port 80 is the default of http and is left out; other ports follow the address after a
        // colon.
        const char* want;
    } cases[] = {{80, "http://10.0.0.5/"}, {8080, "http://10.0.0.5:8080/"}, {65535, "http://10.0.0.5:65535/"}};
    for (const Case& c : cases) {
        char url[DlgServerStart::kURLBytes];
        DlgServerStart::MakeURL("10.0.0.5", c.port, url);
        EXPECT_STREQ(url, c.want);
    }
}

TEST_F(ServerStartTest, ListsEveryAddressAndShowsTheChosenOnesURLAtOnce)
{
    s.portno = 8080;
    const int64_t r = Run(TwoAddresses, [](DlgServerStart* d) {
        ASSERT_EQ(d->outletIPSel->count(), 2);
        EXPECT_EQ(d->outletIPSel->itemText(0), QStringLiteral("10.0.0.5"));
        EXPECT_EQ(d->outletURLText->text(), QStringLiteral("http://10.0.0.5:8080/"));
        d->outletIPSel->setCurrentIndex(1);
        // QComboBox sends activated for a choice by the user, not for setCurrentIndex, so the test
        // sends it by hand to run the dialog's handler.
        emit d->outletIPSel->activated(1);
        EXPECT_EQ(d->outletURLText->text(), QStringLiteral("http://192.168.1.2:8080/"));
        EXPECT_STREQ(d->m_URLStr, "http://192.168.1.2:8080/");
        d->outletCheck->setChecked(true);
        d->outletOk->click();
    });
    EXPECT_EQ(r, 1);
    // OK with the box on hands back the URL of the second address, the one chosen last, rather
    // than the first one shown.
    EXPECT_TRUE(dlg->m_CheckURL);
    ASSERT_NE(dlg->m_SelectedURL, nullptr);
    EXPECT_STREQ(dlg->m_SelectedURL, "http://192.168.1.2:8080/");
}

TEST_F(ServerStartTest, OkWithTheBoxOffHandsNoURLBack)
{
    s.portno = 80;
    const int64_t r = Run(TwoAddresses, [](DlgServerStart* d) {
        EXPECT_EQ(d->outletURLText->text(), QStringLiteral("http://10.0.0.5/"));
        d->outletOk->click();
    });
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(dlg->m_CheckURL);
    // A null pointer, not an empty text, tells the caller that there is nothing to open.
    EXPECT_EQ(dlg->m_SelectedURL, nullptr);
}

TEST_F(ServerStartTest, WithoutAnAddressTheListIsEmptyAndOkActsAsCancel)
{
    noAddressExpected = true;
    const int64_t r = Run(NoAddress, [](DlgServerStart* d) {
        EXPECT_EQ(d->outletIPSel->count(), 0);
        EXPECT_FALSE(d->outletIPSel->isEnabled());
        EXPECT_TRUE(d->outletURLText->text().isEmpty());
        // The box is ticked on purpose: even then OK has to return 0 and hand back no URL, as
        // there is none.
        d->outletCheck->setChecked(true);
        d->outletOk->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(dlg->m_CheckURL);
    EXPECT_EQ(dlg->m_SelectedURL, nullptr);
}

TEST_F(ServerStartTest, QRCodeDialogShowsTheURL)
{
    // The picture is read back with an external decoder, so the test is skipped where that program
    // is not installed.
    if (std::system("command -v zbarimg > /dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is missing";
    zemtest::TempDir dir;
    const std::string png = dir.Path("qr.png");
    s.portno = 8080;
    Run(TwoAddresses, [&png](DlgServerStart* d) {
        d->outletQRCode->click();
        QWidget* qr = nullptr;
        SpinUntil([&qr] { return (qr = VisibleWindow(QStringLiteral("DlgQRCode"))) != nullptr; }, "the QR code shows");
        // The code is drawn by a child view; grabbing that view leaves the window's other parts
        // out of the picture.
        auto* view = qr != nullptr ? qr->findChild<QRCodeView*>() : nullptr;
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->grab().save(QString::fromStdString(png)));
        qr->close();
        // The URL dialog gets its close button back once the QR dialog's thread has ended, so
        // Cancel is clicked after that.
        SpinUntil([d] { return d->closeButtonEnabled(); }, "the QR code's dialog thread ends");
        d->outletCancel->click();
    });
    const std::string out = png + ".txt";
    // The decoder's output goes to a file beside the picture, and the timeout keeps a hanging
    // decoder from blocking the test run.
    ASSERT_EQ(std::system(("timeout 30 zbarimg --raw -q '" + png + "' > '" + out + "' 2>/dev/null").c_str()), 0);
    // With --raw the decoder prints the bare content and a line feed, hence the "\n".
    EXPECT_EQ(zemtest::ReadFileText(out), "http://10.0.0.5:8080/\n");
}

}  // namespace
