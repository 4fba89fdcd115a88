// The network setup dialog: what it stores, when its controls are enabled,
// the manual add's retry on a host that does not resolve, and the size of
// its address list. The search runs with the peer network confined to
// loopback (ZEM_NET_LOOPBACK_ONLY), so its broadcast never leaves the
// machine; what it finds is checked in the namespace tests.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <cstring>

#include "DlgSetupNet.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

uint32_t Addr(int a, int b, int c, int d) { return a | b << 8 | c << 16 | static_cast<uint32_t>(d) << 24; }

// Each dialog gets a pointer to the fixture's config, and the tests read the outcome from there.
// SetUp starts it with mounting on and two addresses, so a manual entry becomes the third.
class DlgSetupNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_DialogCount.load(), 0);
        config = {};
        config.m_Port = 55655;
        config.m_Mount = 1;
        config.m_AddrNum = 2;
        config.m_Addr[0] = Addr(192, 168, 0, 10);
        config.m_Addr[1] = Addr(192, 168, 0, 11);
        std::strcpy(config.m_Community, "ZEMPlayer");
        std::strcpy(config.m_MyName, "居間");
    }
    void TearDown() override
    {
        // The resolver is set for the whole class, not for one dialog, so it has to be taken back
        // for the tests that follow.
        DlgSetupNet::SetResolverForTest(nullptr);
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    tagNetConfig config;
};

// Matches the exact title and gives the first button found, or null if there is none.
QPushButton* ButtonTitled(QWidget* w, const QString& title)
{
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

TEST_F(DlgSetupNetTest, SearchStoresThePortEvenWhenTheDialogIsCancelled)
{
    auto dlg = std::make_shared<DlgSetupNet>(&config);
    WhenShown("DlgSetupNet", [dlg](QWidget*) {
        dlg->m_TextCommunity->setText("other");
        dlg->m_TextPort->setText("56001");
        // The port goes into config at this click, so the Cancel after it does not bring 55655
        // back.
        dlg->m_ButtonSearch->click();
        dlg->m_ButtonCancel->click();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
    EXPECT_EQ(config.m_Port, 56001u);
    EXPECT_STREQ(config.m_Community, "ZEMPlayer");  // only the port is taken before OK
    // The count is still 2 after the search and Cancel, so the list is written to config only by
    // OK.
    EXPECT_EQ(config.m_AddrNum, 2u);

    // A port that is not a number: no search, nothing stored.
    auto again = std::make_shared<DlgSetupNet>(&config);
    WhenShown("DlgSetupNet", [again](QWidget*) {
        again->m_TextPort->setText("port");
        again->m_ButtonSearch->click();
        again->m_ButtonCancel->click();
    });
    EXPECT_EQ(again->doDialog(nullptr, true), 0);
    // Still the port from the first dialog: the unreadable text neither replaces it nor resets it
    // to 0.
    EXPECT_EQ(config.m_Port, 56001u);
}

TEST_F(DlgSetupNetTest, OkStoresEveryField)
{
    auto dlg = std::make_shared<DlgSetupNet>(&config);
    WhenShown("DlgSetupNet", [dlg](QWidget*) {
        EXPECT_EQ(dlg->m_TextPort->text(), "55655");
        EXPECT_EQ(dlg->m_TextName->text(), QString::fromUtf8("居間"));
        EXPECT_EQ(dlg->m_TableAddr->rowCount(), 2);
        EXPECT_EQ(dlg->m_TableAddr->item(1, 0)->text(), "192.168.0.11");
        EXPECT_TRUE(dlg->m_TextMyAddr->text().startsWith(QString::fromUtf8("( アドレス: ")));
        dlg->m_TableAddr->selectRow(0);
        // Removes the selected first row. The second address then has to move up to index 0, and
        // the slot it leaves is expected to be 0, not a stale copy.
        dlg->m_ButtonDel->click();
        dlg->m_CheckLib->setChecked(true);
        dlg->m_TextName->setText("server");
        dlg->m_TextCommunity->setText("family");
        dlg->m_TextPort->setText("55700");
        dlg->m_ButtonOk->click();
    });
    EXPECT_EQ(dlg->doModal(nullptr), 1);
    EXPECT_EQ(config.m_Port, 55700u);
    EXPECT_EQ(config.m_LibServer, 1u);
    EXPECT_EQ(config.m_Mount, 1u);
    EXPECT_STREQ(config.m_MyName, "server");
    EXPECT_STREQ(config.m_Community, "family");
    ASSERT_EQ(config.m_AddrNum, 1u);
    EXPECT_EQ(config.m_Addr[0], Addr(192, 168, 0, 11));
    EXPECT_EQ(config.m_Addr[1], 0u);
}

TEST_F(DlgSetupNetTest, EnablingFollowsTheCheckBoxesAndTheList)
{
    struct Row {
        bool lib;
        bool mount;
        bool emptyList;
        // The name field follows the library box, and the search group follows the mount box.
        // Deleting needs both mounting and a list with entries, as the last row shows.
        bool name, search, del;
    } rows[] = {
        {false, false, false, false, false, false},
        {true, false, false, true, false, false},
        {false, true, false, false, true, true},
        {true, true, true, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "lib " << row.lib << " mount " << row.mount << " empty " << row.emptyList);
        // A count of 0 makes the list empty even though the two addresses are still in the array.
        // Each row ends in Cancel, so config keeps its other values.
        config.m_AddrNum = row.emptyList ? 0 : 2;
        auto dlg = std::make_shared<DlgSetupNet>(&config);
        WhenShown("DlgSetupNet", [dlg, row](QWidget*) {
            // Toggled after the window is up, so the enabling follows the boxes.
            dlg->m_CheckLib->setChecked(!row.lib);
            dlg->m_CheckLib->setChecked(row.lib);
            dlg->m_CheckMount->setChecked(!row.mount);
            dlg->m_CheckMount->setChecked(row.mount);
            EXPECT_EQ(dlg->m_TextName->isEnabled(), row.name);
            EXPECT_EQ(dlg->m_ButtonSearch->isEnabled(), row.search);
            EXPECT_EQ(dlg->m_ButtonManual->isEnabled(), row.search);
            EXPECT_EQ(dlg->m_ButtonTrans->isEnabled(), row.search);
            EXPECT_EQ(dlg->m_ButtonDel->isEnabled(), row.del);
            EXPECT_EQ(dlg->m_TableAddr->isEnabled(), row.del);
            dlg->m_ButtonCancel->click();
        });
        EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
    }
}

TEST_F(DlgSetupNetTest, AHostThatDoesNotResolveIsRefusedAndAskedForAgain)
{
    DlgSetupNet::SetResolverForTest([](const char* host, uint32_t* addr) {
        if (std::strcmp(host, "nas.home") != 0) return false;
        *addr = Addr(10, 1, 2, 3);
        return true;
    });
    auto dlg = std::make_shared<DlgSetupNet>(&config);
    QString message;
    int inputs = 0;
    // A named function object, because it registers itself again for the second input dialog.
    // inputs tells the two rounds apart: the first gives a bad host, the second a good one.
    std::function<void(QWidget*)> answerInput = [&](QWidget* w) {
        const bool first = inputs++ == 0;
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8("接続先アドレスの追加"));
        w->findChild<QLineEdit*>()->setText(first ? "no such host" : "nas.home");
        if (first) {
            // Each answer is registered before the click that opens its dialog: the message before
            // the input's OK, the next input before the message's OK.
            WhenShown("DlgMessage", [&](QWidget* box) {
                for (auto* l : box->findChildren<QLabel*>()) message += l->text();
                WhenShown("DlgAdrInput", answerInput);
                ButtonTitled(box, "OK")->click();
            });
        }
        ButtonTitled(w, "OK")->click();
    };
    WhenShown("DlgSetupNet", [&](QWidget*) {
        WhenShown("DlgAdrInput", answerInput);
        dlg->m_ButtonManual->click();
    });
    // The dialog is left open until the manual add's address is in the list.
    auto* closer = new QTimer(qApp);
    QObject::connect(closer, &QTimer::timeout, closer, [&, closer] {
        // Three are the two addresses from config and the new one. The close button must also be
        // enabled again, so that OK is not clicked while the manual add is still running.
        if (dlg->m_Addr.size() == 3 && dlg->closeButtonEnabled()) {
            closer->stop();
            // Runs inside the timer's own signal, so the timer is deleted later and not on the
            // spot.
            closer->deleteLater();
            dlg->m_ButtonOk->click();
        }
    });
    // Started before doDialog, which blocks; its event loop is what makes the timer fire.
    closer->start(5);
    EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
    EXPECT_EQ(inputs, 2);
    EXPECT_TRUE(message.contains(QString::fromUtf8("正しいアドレスを入力して下さい"))) << message.toStdString();
    ASSERT_EQ(config.m_AddrNum, 3u);
    EXPECT_EQ(config.m_Addr[2], Addr(10, 1, 2, 3));
}

TEST_F(DlgSetupNetTest, TheListHoldsAtMost128Addresses)
{
    auto dlg = std::make_shared<DlgSetupNet>(&config);
    WhenShown("DlgSetupNet", [dlg](QWidget*) {
        // All 200 addresses differ, so it is the limit that stops the list and not a duplicate.
        for (uint32_t i = 0; i < 200; ++i) dlg->AddNewListItem(Addr(10, 0, 1, static_cast<int>(i)));
        dlg->updateList();
        dlg->m_ButtonOk->click();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
    EXPECT_EQ(config.m_AddrNum, 128u);
    EXPECT_EQ(config.m_Addr[127], Addr(10, 0, 1, 125));
}

}  // namespace
