// The ZEM server's settings dialog and the address-list dialog over a
// settings record and lists of the test's own.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DlgIPAllowSetup.h"
#include "DlgZEMSrvSetup.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "widgets_support.h"

using namespace screnvo;

namespace {

using widgets_test::SpinUntil;
using widgets_test::WhenShown;

class ServerDialogTest : public ::testing::Test {
protected:
    // Lets go of the modeless dialog first, then waits for the dialog count to reach 0, so that no
    // dialog of this test is still open when the fixture's records are destroyed.
    void TearDown() override
    {
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
};

// ---- the ZEM server's settings ----

class ZEMSrvSetupTest : public ServerDialogTest {
protected:
    void SetUp() override
    {
        std::snprintf(s.zemservername, sizeof s.zemservername, "old name");
        std::snprintf(s.zemservercommunity, sizeof s.zemservercommunity, "ZEMPlayer");
        std::snprintf(s.libfolderpath, sizeof s.libfolderpath, "/srv/library");
        s.zemserverportno = 55655;
    }
    // Runs a new dialog over `s` and returns its result. `act` is registered before doDialog
    // because the modal call returns after the dialog has ended; `act` therefore has to click OK
    // or Cancel itself.
    int64_t Run(std::function<void(DlgZEMSrvSetup*)> act)
    {
        auto dlg = std::make_shared<DlgZEMSrvSetup>();
        // Replaces the record the constructor took from the delivery links. It has to be set
        // before doDialog, which returns 0 at once on a null record.
        dlg->m_Setting = &s;
        WhenShown("DlgZEMSrvSetup", [dlg, act](QWidget*) { act(dlg.get()); });
        return dlg->doDialog(nullptr, true);
    }
    // Zeroed at the start, so fields that SetUp leaves alone, such as the two check box values,
    // begin as 0.
    tagServerSetting s{};
};

TEST(ZEMSrvPortText, ReadsPortsWithinSixteenBitsElseTheDefault)
{
    // "70000" and "-1" are numbers outside the range, "x" and "" are no numbers, and 0 and 65535
    // are the ends of the range and are kept.
    struct Case {
        const char* text;
        int want;
    } cases[] = {{"70000", 55655}, {"0", 0},         {"x", 55655},    {"", 55655},
                 {"-1", 55655},    {"65535", 65535}, {" 8000 ", 8000}};
    for (const Case& c : cases) EXPECT_EQ(DlgZEMSrvSetup::getIntValue(c.text, 55655), c.want) << c.text;
}

TEST_F(ZEMSrvSetupTest, OkStoresTextsCutAtWholeCharactersWithinThirtyBytes)
{
    // Ten letters more than the name field takes, so the cut is visible.
    const std::string ascii(40, 'a');
    // Ten three-byte characters fill exactly 30 bytes; the eleventh is left out whole.
    const std::string japanese = "配信サーバーの名前です。";
    const int64_t r = Run([&](DlgZEMSrvSetup* d) {
        d->outletName->setText(QString::fromStdString(ascii));
        d->outletCommunity->setText(QString::fromStdString(japanese));
        // Out of range, so OK has to store the default 55655.
        d->outletPortNo->setText(QStringLiteral("70000"));
        d->outletLibFolder->setText(QStringLiteral("/home/u/映像"));
        d->outletCheckDialog->setChecked(true);
        d->outletOk->click();
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(std::string(s.zemservername), ascii.substr(0, 30));
    EXPECT_EQ(std::string(s.zemservercommunity), japanese.substr(0, 30));
    EXPECT_EQ(s.zemserverportno, 55655);
    EXPECT_STREQ(s.libfolderpath, "/home/u/映像");
    EXPECT_EQ(s.usestartdlg, 1);
}

TEST_F(ZEMSrvSetupTest, ShowsTheSettingsAndCancelStoresNothing)
{
    // A copy of the whole record, so the comparison at the end also notices a write to a field
    // this test does not name.
    const tagServerSetting before = s;
    const int64_t r = Run([](DlgZEMSrvSetup* d) {
        EXPECT_EQ(d->outletName->text(), QStringLiteral("old name"));
        EXPECT_EQ(d->outletPortNo->text(), QStringLiteral("55655"));
        EXPECT_EQ(d->outletLibFolder->text(), QStringLiteral("/srv/library"));
        // Three controls of different kinds are changed before Cancel, so a partial store would
        // show as well.
        d->outletName->setText(QStringLiteral("changed"));
        d->outletPortNo->setText(QStringLiteral("1234"));
        d->outletCheckDisableRotate->setChecked(true);
        d->outletCancel->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TEST_F(ZEMSrvSetupTest, RotationBoxSetsTheStoredValueAndTheServersFlag)
{
    for (const bool on : {true, false}) {
        // The server's flag starts at the opposite of the wanted value. With the box on it goes
        // from 0 to 1, so the check below cannot pass on a value left from before.
        ServedMovies_SetZEMRotation(on ? 0 : 1);
        Run([on](DlgZEMSrvSetup* d) {
            d->outletCheckDisableRotate->setChecked(on);
            d->outletOk->click();
        });
        EXPECT_EQ(s.disablerotate, on ? 1 : 0);
        EXPECT_EQ(ServedMovies_ZEMRotation(), on ? 1 : 0);
    }
    // The flag belongs to the server and not to this fixture's record, so it is put back for the
    // tests that follow.
    ServedMovies_SetZEMRotation(0);
}

// ---- the address lists ----

uint32_t Addr(int a, int b, int c, int d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// Gives the dialog links to a mode and two lists held in the fixture. OK writes through these
// pointers, so the tests read the outcome from the fixture's own arrays.
class IPAllowSetupTest : public ServerDialogTest {
protected:
    void SetUp() override
    {
        links.allowDenyMode = &mode;
        links.allowNum = &allowNum;
        links.allow = allow;
        links.denyNum = &denyNum;
        links.deny = deny;
    }
    // Old entries beyond the new count stay in the array; Allow() reads no further than allowNum.
    // The list must fit into kServerAddrMax entries.
    void SetAllow(const std::vector<uint32_t>& list)
    {
        allowNum = int32_t(list.size());
        std::copy(list.begin(), list.end(), allow);
    }
    void SetDeny(const std::vector<uint32_t>& list)
    {
        denyNum = int32_t(list.size());
        std::copy(list.begin(), list.end(), deny);
    }
    std::vector<uint32_t> Allow() const { return {allow, allow + allowNum}; }
    std::vector<uint32_t> Deny() const { return {deny, deny + denyNum}; }
    // Works like the settings dialog's Run: the links are swapped in before the dialog shows, and
    // `act` has to end it.
    int64_t Run(std::function<void(DlgIPAllowSetup*)> act)
    {
        auto dlg = std::make_shared<DlgIPAllowSetup>();
        dlg->m_Links = links;
        WhenShown("DlgIPAllowSetup", [dlg, act](QWidget*) { act(dlg.get()); });
        return dlg->doDialog(nullptr, true);
    }

    DeliveryLinks links;
    int32_t mode = 0;
    int32_t allowNum = 0;
    uint32_t allow[kServerAddrMax] = {};
    int32_t denyNum = 0;
    uint32_t deny[kServerAddrMax] = {};
};

TEST_F(IPAllowSetupTest, ListsShowDottedAddressesFromTheLowByte)
{
    SetAllow({Addr(192, 168, 1, 20), Addr(10, 0, 0, 1)});
    // In mode 2 the controls of the deny list are disabled, while moving an allow entry and
    // clearing all stay possible.
    mode = 2;
    Run([](DlgIPAllowSetup* d) {
        ASSERT_EQ(d->outletAllowSel->count(), 2);
        EXPECT_EQ(d->outletAllowSel->itemText(0), QStringLiteral("192.168.1.20"));
        EXPECT_EQ(d->outletAllowSel->currentIndex(), 0);
        EXPECT_EQ(d->outletOpSel->currentIndex(), 2);
        EXPECT_FALSE(d->outletDenySel->isEnabled());
        EXPECT_FALSE(d->outletDenyDel->isEnabled());
        EXPECT_FALSE(d->outletDenyMove->isEnabled());
        EXPECT_TRUE(d->outletAllowMove->isEnabled());
        EXPECT_TRUE(d->outletAllDel->isEnabled());
        d->OnCancel();
    });
}

TEST_F(IPAllowSetupTest, EditsReachTheListsOnOkOnly)
{
    const uint32_t a = Addr(10, 0, 0, 1), b = Addr(10, 0, 0, 2), c = Addr(10, 0, 0, 3);
    const uint32_t x = Addr(172, 16, 0, 9), y = Addr(172, 16, 0, 10);
    // Each case names its edit and the lists and mode expected after OK. A moved entry goes to the
    // end of the other list: moving b out of {a, b, c} gives {a, c} and {x, y, b}. The cases that
    // select nothing act on the first entry.
    struct Case {
        const char* what;
        std::function<void(DlgIPAllowSetup*)> act;
        std::vector<uint32_t> allow;
        std::vector<uint32_t> deny;
        int32_t mode;
    } cases[] = {
        {"delete the first allow entry", [](DlgIPAllowSetup* d) { d->OnAllowDel(); }, {b, c}, {x, y}, 0},
        {"delete a deny entry",
         [](DlgIPAllowSetup* d) {
             // Index 1 is y, so x is what remains.
             d->outletDenySel->setCurrentIndex(1);
             d->OnDenyDel();
         },
         {a, b, c},
         {x},
         0},
        {"move the second allow entry",
         [](DlgIPAllowSetup* d) {
             d->outletAllowSel->setCurrentIndex(1);
             d->OnAllowMove();
         },
         {a, c},
         {x, y, b},
         0},
        {"move a deny entry", [](DlgIPAllowSetup* d) { d->OnDenyMove(); }, {a, b, c, x}, {y}, 0},
        {"the mode", [](DlgIPAllowSetup* d) { d->outletOpSel->setCurrentIndex(1); }, {a, b, c}, {x, y}, 1},
    };
    for (const Case& k : cases) {
        // OK of the case before has written to the lists and the mode, so all three are set again
        // for each case.
        SetAllow({a, b, c});
        SetDeny({x, y});
        mode = 0;
        Run([&k](DlgIPAllowSetup* d) {
            k.act(d);
            d->outletOk->click();
        });
        EXPECT_EQ(Allow(), k.allow) << k.what;
        EXPECT_EQ(Deny(), k.deny) << k.what;
        EXPECT_EQ(mode, k.mode) << k.what;
    }
}

TEST_F(IPAllowSetupTest, MoveIntoAFullListChangesNothing)
{
    std::vector<uint32_t> full;
    // Spreading i over two octets keeps the entries distinct beyond 256 of them: i = 300 gives
    // 10.1.1.44.
    for (int i = 0; i < kServerAddrMax; ++i) full.push_back(Addr(10, 1, i / 256, i % 256));
    SetDeny(full);
    SetAllow({Addr(10, 9, 9, 9)});
    Run([](DlgIPAllowSetup* d) {
        d->OnAllowMove();
        // The entry must stay in the allow list when the deny list has no room, or the move would
        // lose it. The dialog's own copy is checked here and the stored lists after OK.
        EXPECT_EQ(d->m_AllowIpAddrNum, 1);
        EXPECT_EQ(d->m_DenyIpAddrNum, kServerAddrMax);
        d->outletOk->click();
    });
    EXPECT_EQ(Allow(), std::vector<uint32_t>{Addr(10, 9, 9, 9)});
    EXPECT_EQ(Deny(), full);
}

TEST_F(IPAllowSetupTest, ClearAllDisablesBothListsAndCancelKeepsTheSettings)
{
    SetAllow({Addr(10, 0, 0, 1)});
    SetDeny({Addr(10, 0, 0, 2)});
    // Differs from the 2 chosen in the dialog below, so a mode written in spite of Cancel would be
    // noticed.
    mode = 1;
    const int64_t r = Run([](DlgIPAllowSetup* d) {
        d->outletAllDel->click();
        // The clear button is in this list too: with both lists empty it has nothing left to do.
        for (QWidget* w :
             std::initializer_list<QWidget*>{d->outletAllowSel, d->outletAllowDel, d->outletAllowMove, d->outletDenySel,
                                             d->outletDenyDel, d->outletDenyMove, d->outletAllDel})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        d->outletOpSel->setCurrentIndex(2);
        d->outletCancel->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Allow(), std::vector<uint32_t>{Addr(10, 0, 0, 1)});
    EXPECT_EQ(Deny(), std::vector<uint32_t>{Addr(10, 0, 0, 2)});
    EXPECT_EQ(mode, 1);
}

// A connection thread keeps appending while OK writes the dialog's copy
// back: the lists start with exactly the dialog's entries, never a mix.
TEST_F(IPAllowSetupTest, OkWhileAThreadAppendsWritesWholeLists)
{
    SetAllow({Addr(10, 0, 0, 1), Addr(10, 0, 0, 2)});
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::vector<uint32_t> atOk;
    std::thread appender([&] {
        while (!stop.load()) {
            // The appender takes the same route to the lists as the server code, so its count
            // check and its write happen together with respect to the dialog's OK.
            DeliveryServer_WithAddressLists([&] {
                // Appended entries are all 192.0.2.x with x from 0 to 199, which tells them apart
                // from the two 10.0.0.x entries. A full list is left as it is.
                if (allowNum < kServerAddrMax) allow[allowNum++] = Addr(192, 0, 2, appended++ % 200);
            });
            std::this_thread::yield();
        }
    });
    Run([&](DlgIPAllowSetup* d) {
        d->OnAllowDel();
        // Taken after the deletion and just before OK, this is what OK is about to write. It can
        // already hold some 192.0.2.x entries that were there when the dialog read the lists.
        atOk = {d->m_AllowIpAddr, d->m_AllowIpAddr + d->m_AllowIpAddrNum};
        d->outletOk->click();
    });
    stop = true;
    // The thread has to be finished before Allow() reads the array, which it does outside
    // DeliveryServer_WithAddressLists.
    appender.join();
    const std::vector<uint32_t> got = Allow();
    // The thread may have appended again after OK, so the list can be longer than the dialog's
    // copy but not shorter.
    ASSERT_GE(got.size(), atOk.size());
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + long(atOk.size())), atOk);
    // The mask drops the last octet, which varies, and compares the first three.
    for (size_t i = atOk.size(); i < got.size(); ++i) EXPECT_EQ(got[i] & 0xFFFFFF, Addr(192, 0, 2, 0)) << i;
}

}  // namespace
