// The output device dialog: the list it shows and the entry it opens at,
// and the confirmations of moving the sound to the web page or away from it
// (answered by a script in place of the web address dialog).

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DlgAudioOutSel.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "WebServer.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

// Runs the output device dialog modal with scripted controls and checks which entry it opens at,
// when it asks before the sound goes to the web page or leaves it, and what becomes of the
// m_WebAudioOn flag. A test arms WhenShown, calls doDialog, and checks the result once the armed
// callback has clicked a closing button. Confirmations go through m_AskWebStart, which the fixture
// replaces with a function that answers from m_Answers and notes each message in m_Asked. The last
// test leaves that hook alone and drives the real confirmation window.
tagAudioDev Dev(uint32_t id, const char* name)
{
    tagAudioDev d{id, {}};
    std::snprintf(d.m_Name, sizeof d.m_Name, "%s", name);
    return d;
}

// The popup puts the default output first, so the device at index i is item i + 1: Speakers is 1,
// HDMI is 2 and the web page, index 2 here, is kWebItem = 3.
const tagAudioDev kDevices[] = {Dev(1, "Speakers"), Dev(2, "HDMI"), Dev(kWebAudioDeviceId, kWebAudioDeviceName)};
constexpr int kDevCount = 3;
constexpr int kWebItem = 3;
const std::string kStart = "配信Webページに音声を転送します。";
const std::string kEnd = "配信Webページへの音声転送を終了します。";

class DlgAudioOutSelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_DialogCount.load(), 0);
        // The flag belongs to the player state that outlives a single test, so it is cleared on
        // both sides of each one.
        PlayerState().m_WebAudioOn = 0;
    }
    void TearDown() override
    {
        PlayerState().m_WebAudioOn = 0;
        // A dialog still held here is let go before the wait, which ends only when the dialog
        // count is back to 0.
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // A dialog over the three entries whose confirmations answer from
    // `answers` in turn and are recorded in m_Asked.
    std::shared_ptr<DlgAudioOutSel> Make(const tagAudioDev* current)
    {
        auto dlg = std::make_shared<DlgAudioOutSel>();
        dlg->setM_DevNum(kDevCount);
        dlg->setM_DevList(kDevices);
        dlg->setM_CurDev(current);
        dlg->m_AskWebStart = [this](QWidget* parent, const char* message) {
            EXPECT_NE(parent, nullptr) << "the confirmation is modal on the dialog's window";
            m_Asked.push_back(message);
            // An empty script accepts with 1. Otherwise the front answer is used up, so {0, 1}
            // declines the first question and accepts the second.
            const int64_t answer = m_Answers.empty() ? 1 : m_Answers.front();
            if (!m_Answers.empty()) m_Answers.erase(m_Answers.begin());
            return answer;
        };
        return dlg;
    }
    std::vector<std::string> m_Asked;
    std::vector<int64_t> m_Answers;
};

TEST_F(DlgAudioOutSelTest, ListsTheDefaultTheDevicesAndTheWebPageAndOpensAtTheCurrentOne)
{
    const tagAudioDev unknown = Dev(77, "Gone");
    // A separate object with the id and name of kDevices[1]: the entry has to be found by value,
    // since comparing addresses would miss it and not give item 2.
    const tagAudioDev sameIdLater = Dev(2, "HDMI");
    struct Case {
        const char* what;
        const tagAudioDev* current;
        int item;
    } cases[] = {
        {"default output", nullptr, 0},
        {"a device", &sameIdLater, 2},
        {"the web page", &kDevices[2], kWebItem},
        {"a device no longer listed", &unknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dlg = Make(c.current);
        // Armed before doDialog, which returns only after the dialog has ended. The lambda owns
        // copies of dlg and the row.
        WhenShown("DlgAudioOutSel", [dlg, c](QWidget*) {
            QComboBox* popup = dlg->m_PopupSel;
            ASSERT_EQ(popup->count(), 4);
            EXPECT_EQ(popup->itemText(0).toStdString(), "規定の再生デバイス");
            EXPECT_EQ(popup->itemText(1).toStdString(), "Speakers");
            EXPECT_EQ(popup->itemText(2).toStdString(), "HDMI");
            EXPECT_EQ(popup->itemText(3).toStdString(), kWebAudioDeviceName);
            EXPECT_EQ(popup->currentIndex(), c.item);
            dlg->m_ButtonCancel->click();
        });
        EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
        EXPECT_TRUE(m_Asked.empty()) << "Cancel asks nothing";
    }
}

TEST_F(DlgAudioOutSelTest, ConfirmationsFollowTheMoveToOrFromTheWebPage)
{
    // A row has as many answers as expected questions. Choosing the web page asks kStart even when
    // it is already in use, leaving it asks kEnd, and a move between two ordinary devices asks
    // nothing.
    struct Case {
        const char* what;
        const tagAudioDev* current;
        int choose;
        std::vector<int64_t> answers;
        std::vector<std::string> asked;
        uint32_t webOnBefore, webOnAfter;
    } cases[] = {
        {"to the web page", &kDevices[0], kWebItem, {1}, {kStart}, 0, 1},
        {"to the web page again while in use", &kDevices[2], kWebItem, {1}, {kStart}, 1, 1},
        {"away from the web page", &kDevices[2], 1, {1}, {kEnd}, 1, 0},
        {"away from the web page, declined once", &kDevices[2], 0, {0, 1}, {kEnd, kEnd}, 1, 0},
        {"to the web page, declined once", nullptr, kWebItem, {0, 1}, {kStart, kStart}, 0, 1},
        {"between devices", &kDevices[0], 2, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One fixture object serves all the rows, so the questions of the row before must not be
        // counted again.
        m_Asked.clear();
        m_Answers = c.answers;
        PlayerState().m_WebAudioOn = c.webOnBefore;
        auto dlg = Make(c.current);
        // Every answer but the last is a refusal: {0, 1} gives one declined click and {1} gives
        // none. The empty list is handled apart because size() - 1 would wrap round to a huge
        // size_t.
        const size_t declined = c.answers.empty() ? 0 : c.answers.size() - 1;
        WhenShown("DlgAudioOutSel", [dlg, c, declined](QWidget* w) {
            dlg->m_PopupSel->setCurrentIndex(c.choose);
            for (size_t i = 0; i < declined; i++) {
                dlg->m_ButtonOk->click();
                EXPECT_TRUE(w->isVisible()) << "declining keeps the dialog open";
                // The flag may change only with an accepted confirmation, so after a refusal it
                // still has the value the row started with.
                EXPECT_EQ(PlayerState().m_WebAudioOn.load(), c.webOnBefore);
            }
            dlg->m_ButtonOk->click();
        });
        EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
        EXPECT_EQ(dlg->m_SelectedNo, c.choose);
        EXPECT_EQ(m_Asked, c.asked);
        EXPECT_EQ(PlayerState().m_WebAudioOn.load(), c.webOnAfter);
    }
}

}  // namespace

namespace {

// Without a script the confirmation is the web address dialog itself, with
// the message and no page after the address.
TEST_F(DlgAudioOutSelTest, TheWebAddressDialogAsksTheConfirmation)
{
    // Built without Make, so m_AskWebStart keeps what the dialog itself put there.
    auto dlg = std::make_shared<DlgAudioOutSel>();
    dlg->setM_DevNum(kDevCount);
    dlg->setM_DevList(kDevices);
    dlg->setM_CurDev(nullptr);
    std::string message;
    std::string url;
    WhenShown("DlgAudioOutSel", [dlg, &message, &url](QWidget*) {
        dlg->m_PopupSel->setCurrentIndex(kWebItem);
        // The inner wait is armed before the OK click below, because that click is what opens the
        // confirmation.
        WhenShown("DlgWebStart", [&message, &url](QWidget* w) {
            const QList<QLabel*> labels = w->findChildren<QLabel*>();
            ASSERT_GE(labels.size(), 2);
            // Relies on the order of the labels in the window: the message first, the address
            // second.
            message = labels.at(0)->text().toStdString();
            url = labels.at(1)->text().toStdString();
            for (QPushButton* b : w->findChildren<QPushButton*>()) {
                if (b->text() == "OK") b->click();
            }
        });
        dlg->m_ButtonOk->click();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
    EXPECT_EQ(message, kStart);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // address has this prefix.
    EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
    EXPECT_NE(url.back(), '/') << "the empty page: the address ends with the port";
    EXPECT_EQ(PlayerState().m_WebAudioOn.load(), 1u);
}

}  // namespace
