// The delivery server's settings dialog over a settings record of the
// test's own: the stored ranges, the channel switch, the defaults, the
// enabling rules, the status line (also of a running server), the long
// folder paths, and the URL and address-list dialogs it opens.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DesktopFolder.h"
#include "DlgIPAllowSetup.h"
#include "DlgServerStart.h"
#include "DlgSetupServer.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "delivery_test_support.h"
#include "widgets_support.h"

using namespace screnvo;

namespace {

using widgets_test::SpinUntil;
using widgets_test::VisibleWindow;
using widgets_test::WhenShown;

// Used by both fixtures below. The modeless dialog is released before the wait, because it would
// otherwise keep the count above 0.
void CloseDialogs()
{
    g_ModelessDlg.reset();
    SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
}

// Runs a new settings dialog modal over `s`; `act` runs once it shows.
struct SetupRun {
    tagServerSetting* s = nullptr;
    // Text and flags of each message in the order asked. The list is not cleared between runs of
    // the same object.
    std::vector<std::pair<std::string, uint32_t>> boxes;  // messages asked
    // Returned for every message: 1 accepts the question about the defaults, 0 refuses it.
    int answer = 1;
    std::vector<std::string> opened;
    // What the replaced connection counter reports. A negative count shows as a stopped server, so
    // a run starts out as stopped.
    int connections = -2;
    // Decides whether the internal audio box is shown: it is with 13 and is hidden with 12.
    int osMajor = 13;
    std::shared_ptr<DlgSetupServer> dlg;

    // Makes a new dialog, puts the test's hooks in place and runs it modal, returning its result.
    // The hooks point back to this object, so it has to outlive the dialog. `act` has to end the
    // dialog, or the call does not return. With `useRealCount` the dialog keeps its own connection
    // counter.
    int64_t operator()(std::function<void(DlgSetupServer*)> act, bool useRealCount = false)
    {
        dlg = std::make_shared<DlgSetupServer>();
        dlg->m_Setting = s;
        dlg->m_OsMajorVersion = osMajor;
        // Records the message and answers at once, so no message box has to be clicked away.
        dlg->m_MessageBox = [this](const char* text, uint32_t flags) {
            boxes.emplace_back(text, flags);
            return answer;
        };
        // URLs are collected here instead of being opened in a browser.
        dlg->m_OpenURL = [this](const char* url) { opened.emplace_back(url); };
        // Reads `connections` at every call, so a test can change the count while the dialog is
        // open.
        if (!useRealCount) dlg->m_ConnectionCount = [this] { return connections; };
        WhenShown("DlgSetupServer", [this, act](QWidget*) { act(dlg.get()); });
        return dlg->doDialog(nullptr, true);
    }
};

class SetupServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every channel gets its own numbers, which shows which one is on display: channel 2 has
        // ratio 52 and polling 102, channel 4 has 54 and 104.
        for (int ch = 0; ch < kServerPicChannels; ++ch) {
            s.pictype[ch] = 0;
            s.picratio[ch] = uint32_t(50 + ch);
            s.polling[ch] = uint32_t(100 + ch);
        }
        s.portno = 8080;
        std::snprintf(s.webfolderpath, sizeof s.webfolderpath, "/srv/web");
        std::snprintf(s.uploaderpath, sizeof s.uploaderpath, "/srv/up");
        std::snprintf(s.zemwebserverpath, sizeof s.zemwebserverpath, "/srv/lib");
        run.s = &s;
    }
    void TearDown() override { CloseDialogs(); }

    // Zeroed, so the boxes for web folder, uploader, movies and remote start from 0 in every test.
    tagServerSetting s{};
    SetupRun run;
};

TEST(SetupServerValues, FieldsStoreWithinTheirRanges)
{
    // The rows fix the edges of each range. A ratio is kept from 10 to 100 and otherwise becomes
    // 100. A polling time is kept from 10 to 10000 and otherwise becomes 33, but an empty text
    // gives 100. A port is kept up to 65535, while 0, negative numbers and text give 8080.
    struct Case {
        const char* what;
        uint32_t (*read)(const char*);
        const char* text;
        uint32_t want;
    } cases[] = {
        {"ratio", DlgSetupServer::RatioValue, "10", 10},     {"ratio", DlgSetupServer::RatioValue, "9", 100},
        {"ratio", DlgSetupServer::RatioValue, "101", 100},   {"ratio", DlgSetupServer::RatioValue, "x", 100},
        {"ratio", DlgSetupServer::RatioValue, "100", 100},   {"polling", DlgSetupServer::PollingValue, "10000", 10000},
        {"polling", DlgSetupServer::PollingValue, "5", 33},  {"polling", DlgSetupServer::PollingValue, "10001", 33},
        {"polling", DlgSetupServer::PollingValue, "", 100},  {"polling", DlgSetupServer::PollingValue, "10", 10},
        {"port", DlgSetupServer::PortValue, "x", 8080},      {"port", DlgSetupServer::PortValue, "70000", 8080},
        {"port", DlgSetupServer::PortValue, "0", 8080},      {"port", DlgSetupServer::PortValue, "-80", 8080},
        {"port", DlgSetupServer::PortValue, "65535", 65535}, {"port", DlgSetupServer::PortValue, "80", 80},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.what << " \"" << c.text << "\"";
    // Quality has no such upper limit at 100: 120 comes back unchanged, and an empty text gives
    // 50.
    EXPECT_EQ(DlgSetupServer::QualityValue(""), 50);
    EXPECT_EQ(DlgSetupServer::QualityValue("120"), 120);
}

TEST_F(SetupServerTest, OkStoresEveryControlAndTheRotationFlag)
{
    // Starts the server's flag at 0, so the 1 found at the end must come from OK.
    ServedMovies_SetDeliveryRotation(0);
    const int64_t r = run([](DlgSetupServer* d) {
        // Some of the texts are out of range on purpose, to show that OK corrects them: port 70000
        // is stored as 8080, polling 5 as 33 and the empty quality as 50.
        d->outletPortNo->setText(QStringLiteral("70000"));
        d->outletStartDlg->setChecked(true);
        d->outletAudioType->setCurrentIndex(5);
        d->outletAudioMono->setChecked(true);
        d->outletPicType->setCurrentIndex(1);
        d->outletPicRatio->setText(QStringLiteral("10"));
        d->outletPollingMS->setText(QStringLiteral("5"));
        // click() also sends the clicked signal, as a user's click does, which setChecked would
        // not.
        d->outletMovie->click();
        d->outletMovieFolder->setText(QStringLiteral("/home/u/ライブラリ"));
        d->outletMovieQuality->setText(QString());
        d->outletMovieDisableRotation->setChecked(true);
        d->outletRemote->click();
        d->outletInternalAudio->setChecked(true);
        d->outletOk->click();
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s.portno, 8080u);
    EXPECT_EQ(s.startdlg, 1u);
    EXPECT_EQ(s.audiofreqtype, 5u);
    EXPECT_EQ(s.audiomono, 1u);
    // The picture fields are stored for channel 0, the one shown when the dialog opens.
    EXPECT_EQ(s.pictype[0], 1u);
    EXPECT_EQ(s.picratio[0], 10u);
    EXPECT_EQ(s.polling[0], 33u);
    EXPECT_EQ(s.usezemwebserver, 1);
    EXPECT_STREQ(s.zemwebserverpath, "/home/u/ライブラリ");
    EXPECT_EQ(s.zemwebserverquality, 50);
    EXPECT_EQ(s.zemwebservernorotate, 1);
    EXPECT_EQ(s.useremote, 1);
    EXPECT_EQ(s.remoteiaudio, 1);
    EXPECT_EQ(ServedMovies_DeliveryRotation(), 1);
    // Values out of range are replaced silently; no message is shown for them.
    EXPECT_TRUE(run.boxes.empty());
    // The flag lives in the server, not in `s`, and would otherwise stay set for later tests.
    ServedMovies_SetDeliveryRotation(0);
}

TEST_F(SetupServerTest, CancelLeavesTheSettings)
{
    // The whole record is compared afterwards. The edits made here leave the channel alone,
    // because a channel switch stores at once and Cancel does not undo that.
    const tagServerSetting before = s;
    const int64_t r = run([](DlgSetupServer* d) {
        d->outletPortNo->setText(QStringLiteral("9000"));
        d->outletWebFile->click();
        d->outletCancel->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TEST_F(SetupServerTest, SwitchingChannelsStoresTheEditedChannelFirst)
{
    run([](DlgSetupServer* d) {
        d->outletChannel->setCurrentIndex(2);
        // setCurrentIndex alone does not send activated, so the signal is sent by hand to make the
        // dialog switch channels.
        emit d->outletChannel->activated(2);
        // 50 + 2: the fields now show channel 2, and the edits that follow belong to it.
        EXPECT_EQ(d->outletPicRatio->text(), QStringLiteral("52"));
        d->outletPicType->setCurrentIndex(1);
        d->outletPicRatio->setText(QStringLiteral("77"));
        d->outletPollingMS->setText(QStringLiteral("500"));
        d->outletChannel->setCurrentIndex(4);
        // This switch first stores 1, 77 and 500 into channel 2 and then loads channel 4 into the
        // same fields.
        emit d->outletChannel->activated(4);
        EXPECT_EQ(d->outletPicRatio->text(), QStringLiteral("54"));
        EXPECT_EQ(d->outletPollingMS->text(), QStringLiteral("104"));
        d->outletCancel->click();
    });
    // The switch wrote at once; Cancel does not take it back.
    EXPECT_EQ(s.pictype[2], 1u);
    EXPECT_EQ(s.picratio[2], 77u);
    EXPECT_EQ(s.polling[2], 500u);
    // Channel 4 was shown but not edited, so it keeps 50 + 4. Had the new index been used for
    // storing, it would hold 77.
    EXPECT_EQ(s.picratio[4], 54u);
}

TEST_F(SetupServerTest, DefaultsShowChannelZeroAndLaterSwitchesStoreIntoIt)
{
    // Both values start at 1 to show the difference: the defaults reset the movie rotation but
    // leave the remote setting as it is.
    s.useremote = 1;
    s.zemwebservernorotate = 1;
    ServedMovies_SetDeliveryRotation(1);
    run([](DlgSetupServer* d) {
        // Leaves channel 0 first, so that the return to it by the defaults can be seen.
        d->outletChannel->setCurrentIndex(3);
        emit d->outletChannel->activated(3);
        d->outletDefault->click();
        // The question runs on a thread of its own, so click() returns before the defaults are in
        // place and the test has to wait for them.
        SpinUntil([d] { return d->outletChannel->currentIndex() == 0; }, "the defaults are shown");
        // The close button comes back when that thread has ended; Cancel further down needs this.
        SpinUntil([d] { return d->closeButtonEnabled(); }, "the question's thread ends");
        EXPECT_EQ(d->outletPicRatio->text(), QStringLiteral("100"));
        EXPECT_EQ(d->outletPortNo->text(), QStringLiteral("8080"));
        // Shows which channel the dialog takes as the current one after the defaults. The 60 has
        // to land in channel 0; a dialog still working on channel 3 would store it there.
        d->outletPicRatio->setText(QStringLiteral("60"));
        d->outletChannel->setCurrentIndex(1);
        emit d->outletChannel->activated(1);
        d->outletCancel->click();
    });
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].first, DlgSetupServer::kAskDefaults);
    EXPECT_EQ(run.boxes[0].second, 2u);
    EXPECT_EQ(s.picratio[0], 60u);
    // Channel 3 was on display when the defaults were asked for and holds the default 100 and 33,
    // not its old 53 and 103.
    EXPECT_EQ(s.picratio[3], 100u);
    EXPECT_EQ(s.polling[3], 33u);
    EXPECT_EQ(s.audiofreqtype, 1u);
    EXPECT_EQ(s.ipcheck, 1u);
    EXPECT_EQ(std::string(s.webfolderpath), DesktopFolder());
    // Uploads land apart from the served desktop.
    EXPECT_EQ(std::string(s.uploaderpath), DesktopFolder() + "/ScrenvoUploads");
    EXPECT_EQ(std::string(s.zemwebserverpath), HomeFolder() + "/ZEMLibrary");
    EXPECT_EQ(s.zemwebserverquality, 50);
    EXPECT_EQ(s.zemwebservernorotate, 0);
    EXPECT_EQ(ServedMovies_DeliveryRotation(), 0);
    EXPECT_EQ(s.useremote, 1);
}

TEST_F(SetupServerTest, DefaultsRefusedChangeNothing)
{
    // The question is answered with 0, a refusal.
    run.answer = 0;
    const tagServerSetting before = s;
    run([](DlgSetupServer* d) {
        d->outletDefault->click();
        // The question's thread has to end before Cancel, even though a refusal changes nothing
        // that could be waited for.
        SpinUntil([d] { return d->closeButtonEnabled(); }, "the question's thread ends");
        d->outletCancel->click();
    });
    EXPECT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TEST_F(SetupServerTest, EachBoxEnablesItsControls)
{
    run([](DlgSetupServer* d) {
        // Pairs a box with the controls that are to be enabled exactly while it is checked.
        struct Rule {
            QCheckBox* box;
            std::vector<QWidget*> controls;
        } rules[] = {
            {d->outletWebFile, {d->outletFolderPath, d->outletRef}},
            {d->outletUploader, {d->outletUploadFolder, d->outletUploadFolderRef}},
            {d->outletMovie,
             {d->outletMovieFolder, d->outletMovieFolderRef, d->outletMovieQuality, d->outletMovieAdpcm,
              d->outletMovieDisableRotation}},
            {d->outletRemote, {d->outletInternalAudio}},
        };
        for (const Rule& rule : rules) {
            for (const bool on : {true, false}) {
                // A click toggles the box, so it is clicked only if it does not already have the
                // wanted state.
                if (rule.box->isChecked() != on) rule.box->click();
                for (QWidget* w : rule.controls)
                    EXPECT_EQ(w->isEnabled(), on)
                        << rule.box->objectName().toStdString() << " " << w->objectName().toStdString();
            }
        }
        // isHidden asks about the control's own state, apart from whether it is enabled; the run
        // with version 12 below expects the opposite.
        EXPECT_FALSE(d->outletInternalAudio->isHidden());
        d->outletCancel->click();
    });
    run.osMajor = 12;
    run([](DlgSetupServer* d) {
        EXPECT_TRUE(d->outletInternalAudio->isHidden());
        d->outletCancel->click();
    });
}

TEST_F(SetupServerTest, TooLongFolderPathIsRefusedAndTheStoredOneKept)
{
    // 600 bytes in all, too long for the stored field.
    const std::string longPath = "/" + std::string(599, 'p');
    const int64_t r = run([&longPath](DlgSetupServer* d) {
        d->outletWebFile->click();
        d->outletFolderPath->setText(QString::fromStdString(longPath));
        d->outletUploader->click();
        // 511 bytes in all, a length that is still stored in full.
        d->outletUploadFolder->setText(QString::fromStdString("/" + std::string(510, 'u')));
        d->outletOk->click();
    });
    // One refused path does not stop OK: the dialog returns 1, the old web folder stays, and the
    // upload path and the web folder's box are stored all the same.
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(s.webfolderpath, "/srv/web");
    EXPECT_EQ(std::string(s.uploaderpath), "/" + std::string(510, 'u'));
    EXPECT_EQ(s.usewebfolder, 1);
    // One message for the one path that is too long; the 511 byte path causes none.
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].first, DlgSetupServer::kPathTooLong);
    EXPECT_EQ(run.boxes[0].second, 1u);
}

TEST_F(SetupServerTest, StatusFollowsTheConnectionCount)
{
    run([this](DlgSetupServer* d) {
        EXPECT_EQ(d->outletStatus->text(), QString::fromUtf8(DlgSetupServer::kStopped));
        // A count of 0 means a running server without connections and differs from the negative
        // counts, which both show as stopped.
        struct Step {
            int count;
            const char* want;
        } steps[] = {{3, "稼働中 (接続数: 3)"}, {0, "稼働中 (接続数: 0)"}, {-1, "停止中"}, {-2, "停止中"}};
        for (const Step& step : steps) {
            run.connections = step.count;
            // Draws the line directly, so the test does not have to wait for the dialog to refresh
            // it.
            d->drawStatus();
            EXPECT_EQ(d->outletStatus->text(), QString::fromUtf8(step.want)) << step.count;
        }
        d->outletCancel->click();
    });
}

TEST_F(SetupServerTest, URLListOpensTheChosenURL)
{
    char addresses[kLocalIPAddrMax][kLocalIPAddrChars];
    // The dialog opened below reads the machine's real addresses, so the test reads them too and
    // compares with those.
    const int count = GetLocalIPAddrList(addresses);
    if (count == 0) GTEST_SKIP() << "this machine has no address beside loopback";
    // A port other than 80, so that it shows up in the URL.
    s.portno = 8123;
    run([count](DlgSetupServer* d) {
        d->outletURLDisp->click();
        QWidget* w = nullptr;
        // The URL list opens as a second window, which is found by its name because the test holds
        // no pointer to that dialog.
        SpinUntil([&w] { return (w = VisibleWindow(QStringLiteral("DlgServerStart"))) != nullptr; }, "the URL list");
        auto* list = w->findChild<QComboBox*>(QStringLiteral("outletIPSel"));
        // The addresses arrive after the window is up; an OK before that would act as Cancel.
        SpinUntil([list, count] { return list->count() == count; }, "the addresses are listed");
        w->findChild<QCheckBox*>(QStringLiteral("outletCheck"))->setChecked(true);
        w->findChild<QPushButton*>(QStringLiteral("OK"))->click();
        // The settings dialog can be closed again once the list's thread has ended.
        SpinUntil([d] { return d->closeButtonEnabled(); }, "the URL list's thread ends");
        d->outletCancel->click();
    });
    ASSERT_EQ(run.opened.size(), 1u);
    // Nothing was chosen in the list, so the URL is that of the first address, and it reached the
    // m_OpenURL hook.
    EXPECT_EQ(run.opened[0], "http://" + std::string(addresses[0]) + ":8123/");
}

TEST_F(SetupServerTest, EditListOpensTheAddressListsOverTheDialog)
{
    run([](DlgSetupServer* d) {
        d->outletEditList->click();
        QWidget* w = nullptr;
        SpinUntil([&w] { return (w = VisibleWindow(QStringLiteral("DlgIPAllowSetup"))) != nullptr; },
                  "the address lists");
        // The address lists must be a child window of the settings dialog, so that they stay above
        // it.
        EXPECT_EQ(w->parentWidget(), d->m_MyWindow());
        w->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
        // Waits for the inner dialog's thread before closing the outer one.
        SpinUntil([d] { return d->closeButtonEnabled(); }, "the address lists' thread ends");
        d->outletCancel->click();
    });
}

// The status line of a real server with three open connections.
class SetupServerLiveTest : public deliverytest::DeliveryServerTest {
protected:
    // The dialogs are closed before the base fixture is torn down, because they work on its
    // settings record.
    void TearDown() override
    {
        CloseDialogs();
        DeliveryServerTest::TearDown();
    }
};

TEST_F(SetupServerLiveTest, StatusCountsOpenConnections)
{
    ASSERT_TRUE(StartServer());
    std::vector<int> sockets;
    SetupRun run;
    run.s = &m_Setting;
    // The last argument, true, leaves the dialog's own counter in place, so the figures come from
    // the running server.
    run(
        [this, &sockets](DlgSetupServer* d) {
            // Waits for a count of 0 first, so that the 3 seen later can be put down to the
            // sockets opened here.
            SpinUntil([d] { return d->outletStatus->text() == QStringLiteral("稼働中 (接続数: 0)"); },
                      "a running server");
            for (int i = 0; i < 3; ++i) {
                // The sockets send nothing and stay open; an open connection is enough to be
                // counted.
                const int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(uint16_t(Port()));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
                sockets.push_back(fd);
            }
            SpinUntil([d] { return d->outletStatus->text() == QStringLiteral("稼働中 (接続数: 3)"); },
                      "three connections shown");
            d->outletCancel->click();
        },
        true);
    // The sockets are closed after the dialog has ended, so the count cannot fall while the test
    // waits for 3.
    for (int fd : sockets) close(fd);
    DeliveryServer_Stop();
}

}  // namespace

namespace {

std::vector<uint32_t> NoOwnAddress() { return {}; }

// Connections from addresses on neither list join the allow list while the
// address-list dialog's OK writes its copy back: the list then starts with
// exactly the dialog's entries, followed only by whole later appends.
TEST_F(SetupServerLiveTest, AddressListOkWhileConnectionsAppend)
{
    // Swaps the machine's own addresses for an empty list; the real source is put back after the
    // server has stopped.
    SetLocalAddressSource(NoOwnAddress);
    m_Setting.ipcheck = 1;
    m_Mode = 1;
    const uint32_t kept = 10u | 9u << 24;
    m_Allow[0] = kept;
    m_Allow[1] = 10u | 8u << 24;
    m_AllowNum = 2;
    // The mode and the lists are filled in before the start, while no connection thread can touch
    // them.
    ASSERT_TRUE(StartServer());
    std::atomic<bool> stop{false};
    std::thread peers([&] {
        for (int i = 2; i < 120 && !stop.load(); ++i) Get("/", "", ("127.0.0." + std::to_string(i)).c_str());
    });
    auto lists = std::make_shared<DlgIPAllowSetup>();
    lists->m_Links = m_Links;
    std::vector<uint32_t> atOk;
    WhenShown("DlgIPAllowSetup", [&](QWidget*) {
        SpinUntil(
            [this] {
                int32_t n = 0;
                // Connection threads are writing to the list, so the count is read through the
                // same guard.
                DeliveryServer_WithAddressLists([&] { n = m_AllowNum; });
                // More than the two entries set above plus four peers, so appending is well under
                // way when OK is clicked.
                return n > 6;
            },
            "some peers were allowed");
        lists->outletAllowSel->setCurrentIndex(1);
        lists->OnAllowDel();
        // The dialog's copy after the deletion, which is what OK writes back.
        atOk.assign(lists->m_AllowIpAddr, lists->m_AllowIpAddr + lists->m_AllowIpAddrNum);
        lists->outletOk->click();
    });
    ASSERT_EQ(lists->doDialog(nullptr, true), 1);
    // The peers and then the server are stopped before m_Allow is read without the guard below.
    stop = true;
    peers.join();
    DeliveryServer_Stop();
    SetLocalAddressSource(nullptr);
    ASSERT_FALSE(atOk.empty());
    EXPECT_EQ(atOk[0], kept);
    // Peers accepted after OK may have made the list longer than the dialog's copy.
    ASSERT_GE(m_AllowNum, int32_t(atOk.size()));
    EXPECT_TRUE(std::equal(atOk.begin(), atOk.end(), m_Allow));
    // 127 in the low three bytes stands for 127.0.0, with the last octet masked out. A
    // half-written entry or one left from the old list would not match.
    for (int32_t i = int32_t(atOk.size()); i < m_AllowNum; ++i) EXPECT_EQ(m_Allow[i] & 0xFFFFFF, 127u) << i;
}

}  // namespace
