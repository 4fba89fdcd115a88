/*
 * Drives the message box, the file panels and the small dialogs as a user would, then checks the
 * results, the texts shown and the settings left behind. A dialog call returns only when its
 * dialog has ended, so each test first registers what to do with the window, through WhenShown,
 * SetFilePanelDriverForTest or the callbacks of RunOnWorker, and opens it afterwards. The dialog
 * count, the settings and the panel driver are shared between tests, which is why several tests
 * end by resetting them or by checking that the count is back.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>

#include "DlgMessage.h"
#include "FilePanels.h"
#include "FrameworkServices.h"
#include "MyCGContext.h"
#include "SmallDialogs.h"
#include "SysUtil.h"
#include "widgets_support.h"

using namespace widgets_test;

namespace {

// Copied out of the box while it is open, since the caller gets control back only after the box
// has ended.
struct BoxSeen {
    QString ok;
    QString cancel;
    bool cancelVisible = false;
    int width = 0;
};

// Shows a box with the flags, records what it shows, then presses `press`.
int32_t RunBox(const char* text, uint32_t flags, const QString& press, BoxSeen* seen)
{
    // Registered before the call below, which blocks until this callback ends the box. Everything
    // is recorded before the press, because a closed box would report its cancel button as not
    // visible.
    WhenShown("DlgMessage", [press, seen](QWidget* w) {
        auto* ok = w->findChild<QPushButton*>("buttonOk");
        auto* cancel = w->findChild<QPushButton*>("buttonCancel");
        seen->ok = ok->text();
        seen->cancel = cancel->text();
        seen->cancelVisible = cancel->isVisible();
        seen->width = w->width();
        // "close" ends the box by its window instead of a button. Any other value must be the
        // object name of an existing button, as findChild gives null for an unknown one.
        if (press == "close") {
            w->close();
        } else {
            w->findChild<QPushButton*>(press)->click();
        }
    });
    return MessageBox(nullptr, text, flags);
}

// The result is 1 for the OK button, and 0 for the cancel button or a closed window.
TEST(MessageBox, FlagsChooseButtonsTitlesAndWidth)
{
    struct Case {
        const char* text;
        uint32_t flags;
        const char* press;
        int32_t result;
        const char* ok;
        const char* cancel;
        bool cancelVisible;
        int width;  // 0: not checked here
    };
    // Flag 1 hides the cancel button, though it keeps its title, and flag 2 shows it. Adding 16 to
    // 2 gives 18, which changes the titles to はい and いいえ. A width sits above the low eight bits: 1
    // | (500 << 8) is 128001 and gives a box 500 wide, while no width gives 300 for these texts.
    // The last case shows that a null text still opens a normal box.
    const Case cases[] = {
        {"続けますか？", 18, "buttonCancel", 0, "はい", "いいえ", true, 300},
        {"続けますか？", 18, "buttonOk", 1, "はい", "いいえ", true, 300},
        {"保存しました", 1, "close", 0, "OK", "キャンセル", false, 300},
        {"保存しました", 1, "buttonOk", 1, "OK", "キャンセル", false, 300},
        {"削除しますか？", 2, "buttonCancel", 0, "OK", "キャンセル", true, 300},
        {"a long long long text that is wide", 1 | (500u << 8), "buttonOk", 1, "OK", "キャンセル", false, 500},
        {nullptr, 1, "buttonOk", 1, "OK", "キャンセル", false, 300},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a box that never appeared leaves empty titles and fails instead
        // of passing on the previous case's values.
        BoxSeen seen;
        EXPECT_EQ(RunBox(c.text, c.flags, c.press, &seen), c.result) << c.flags << " " << c.press;
        EXPECT_EQ(seen.ok, QString::fromUtf8(c.ok)) << c.flags;
        EXPECT_EQ(seen.cancel, QString::fromUtf8(c.cancel)) << c.flags;
        EXPECT_EQ(seen.cancelVisible, c.cancelVisible) << c.flags;
        if (c.width) {
            EXPECT_EQ(seen.width, c.width) << c.flags;
        }
    }
    EXPECT_EQ(g_DialogCount.load(), 0);
}

TEST(MessageBox, WidthFollowsTheLongestLine)
{
    // Must be the font the box measures with; another family or pixel size would give a different
    // expected width.
    QFont font(MyCJKFontFamily());
    font.setPixelSize(13);
    const char* text = "短い行\nこの行はとても長い行なので箱の幅はこの行で決まります。さらに長くします。\n最後";
    int longest = 0;
    int h = 0;
    GetFontTextSize(font, "この行はとても長い行なので箱の幅はこの行で決まります。さらに長くします。\n", &longest, &h);
    // Short texts give a box 300 wide. A line of 150 or less would end at that same width, so the
    // test would not show that the text decides it.
    ASSERT_GT(longest + 150, 300);
    BoxSeen seen;
    RunBox(text, 1, "buttonOk", &seen);
    EXPECT_EQ(seen.width, longest + 150);
}

TEST(MessageBox, FromAWorkerThread)
{
    // Both kinds must block the worker until the button is pressed and hand it the result. The
    // second callback has to hold before the third may use the window it looks up.
    for (bool modal : {true, false}) {
        int32_t r = RunOnWorker([modal] { return ShowMessageBox(nullptr, "処理が終わりました", 2, modal); },
                                [] { return VisibleWindow("DlgMessage") != nullptr; },
                                [] { VisibleWindow("DlgMessage")->findChild<QPushButton*>("buttonOk")->click(); });
        EXPECT_EQ(r, 1) << modal;
    }
    EXPECT_EQ(g_DialogCount.load(), 0);
}

TEST(FilePanels, ChooseCancelAndRefuseOverlongPaths)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/movie.zem";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    char path[kPanelPathBytes];
    // A marker that shows whether a cancelled panel writes to the caller's buffer.
    std::strcpy(path, "untouched");
    SetFilePanelDriverForTest([](QFileDialog* p) { p->reject(); });
    EXPECT_EQ(OpenFilePanel("開く", "開く", path), 0);
    EXPECT_STREQ(path, "untouched");

    SetFilePanelDriverForTest([file](QFileDialog* p) {
        p->selectFile(file);
        // QFileDialog makes accept and done protected, so they are called through QDialog, where
        // they are public. Both are virtual, so the file dialog's own versions still run.
        static_cast<QDialog*>(p)->accept();
    });
    // No count is passed with the list, so the null entry marks its end.
    const char* types[] = {"zem", "avi", nullptr};
    EXPECT_EQ(OpenFilePanelTypes("開く", "開く", path, types), 1);
    EXPECT_EQ(QString::fromUtf8(path), file);

    uint32_t count = 0;
    char** paths = nullptr;
    ASSERT_TRUE(OpenFilesPanel("開く", "開く", &count, &paths));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(QString::fromUtf8(paths[0]), file);
    // The caller owns the result: each path is freed first, then the array that holds them.
    for (uint32_t i = 0; i < count; ++i) delete[] paths[i];
    delete[] paths;

    // Stays -1 if the driver never runs, which the check against the count would catch.
    int seenDuring = -1;
    SetFilePanelDriverForTest([&seenDuring, dir = dir.path()](QFileDialog* p) {
        seenDuring = g_DialogCount.load();
        p->selectFile(dir + "/new.zem");
        static_cast<QDialog*>(p)->accept();
    });
    const int before = g_DialogCount.load();
    EXPECT_EQ(SaveFilePanel("new.zem", path), 1);
    // An open panel counts as a dialog: the count is one higher while it is up and drops back when
    // it returns.
    EXPECT_EQ(seenDuring, before + 1);
    EXPECT_EQ(g_DialogCount.load(), before);
    EXPECT_EQ(QString::fromUtf8(path), dir.path() + "/new.zem");

    // A name that does not fit the caller's buffer is refused, not cut.
    const QString longName = dir.path() + "/" + QString(kPanelPathBytes, QLatin1Char('x'));
    SetFilePanelDriverForTest([longName](QFileDialog* p) {
        // The panel would refuse to accept such a name itself; end it as
        // accepted anyway to see what the caller does with it.
        p->selectFile(longName);
        static_cast<QDialog*>(p)->done(QDialog::Accepted);
    });
    // The buffer still holds the path saved above, so the marker is written again before the
    // refusal is checked.
    std::strcpy(path, "untouched");
    EXPECT_EQ(SaveFilePanel("x", path), 0);
    EXPECT_STREQ(path, "untouched");

    SetFilePanelDriverForTest([dir = dir.path()](QFileDialog* p) {
        p->selectFile(dir);
        static_cast<QDialog*>(p)->accept();
    });
    EXPECT_EQ(OpenFolderPanel("フォルダ", "選択", path), 1);
    EXPECT_EQ(QString::fromUtf8(path), dir.path());
    // The driver outlives the call that used it, so it is removed here; otherwise a later panel
    // would be answered by this test's last callback.
    SetFilePanelDriverForTest(nullptr);
}

TEST(SmallDialogs, WebStartAddressAndPort)
{
    QString host = WebStartHostAddress();
    // Loopback and link-local addresses are ruled out, as the address is meant to be opened from
    // another device.
    EXPECT_FALSE(host.startsWith("127."));
    EXPECT_FALSE(host.startsWith("169.254."));

    tagAppControllerState& app = AppControllerState();
    FrameworkSettings().webPort = 8080;
    app.inRemote = false;
    // Two different ports show which one was taken: 8080 from the settings when not in remote,
    // 9090 from the controller state when in remote.
    app.webServerPort = 9090;
    auto dlg = std::make_shared<DlgWebStart>();
    dlg->setURL(0, "/remote.html", "ブラウザで開いてください");
    EXPECT_EQ(dlg->m_URLText, "http://" + host + ":8080/remote.html");
    app.inRemote = true;
    dlg->setURL(0, "", "");
    // An empty path adds nothing after the port, not even a slash.
    EXPECT_EQ(dlg->m_URLText, "http://" + host + ":9090");
    app.inRemote = false;

    WhenShown("DlgWebStart", [dlg](QWidget* w) {
        EXPECT_EQ(dlg->outletURL->text(), dlg->m_URLText);
        // The QR button shows the address in its own dialog.
        WhenShown("DlgQRCode", [dlg](QWidget* qr) {
            ASSERT_NE(qr->findChild<QRCodeView*>(), nullptr);
            EXPECT_EQ(QString::fromUtf8(qr->findChild<QRCodeView*>()->URL()), dlg->m_URLText);
            EXPECT_EQ(qr->findChild<QPushButton*>(), nullptr) << "closing the window ends it";
            qr->close();
        });
        // The callback for the QR dialog is registered before this click, because the click is
        // what opens it.
        dlg->m_ButtonQR->click();
        w->close();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
}

TEST(SmallDialogs, AddressInputAndSelect)
{
    auto input = std::make_shared<DlgAdrInput>();
    input->m_StringTitle = "サーバーの追加";
    input->m_StringLabel = "アドレス";
    input->m_StringEdit = "192.168.1.10";
    WhenShown("DlgAdrInput", [input](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QString("サーバーの追加"));
        EXPECT_EQ(input->m_TextInput->text(), QString("192.168.1.10"));
        input->m_TextInput->setText("10.0.0.2");
        input->m_ButtonOk->click();
    });
    EXPECT_EQ(input->doDialog(nullptr, true), 1);
    // The field works both ways: it fills the text box on opening and takes the edited text back
    // on OK.
    EXPECT_EQ(input->m_StringEdit, QString("10.0.0.2"));

    auto select = std::make_shared<DlgSelect>();
    // The window is built by the doDialog call on the worker, so the wait asks whether it is
    // loaded before it touches the window.
    int64_t r = RunOnWorker([select] { return select->doDialog(nullptr, false); },
                            [select] { return select->isWindowLoaded() && select->m_MyWindow()->isVisible(); },
                            [select] {
                                select->m_PopupType->setCurrentIndex(2);
                                select->m_ButtonOk->click();
                            });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(select->m_SelectedNo, 2);
}

TEST(SmallDialogs, VersionDialogStylesColourAndRetry)
{
    FrameworkSettings().dialogStyle = 0;
    FrameworkSettings().appNap = 0;
    auto dlg = std::make_shared<DlgVersion>();
    WhenShown("DlgVersion", [dlg](QWidget*) {
        ASSERT_EQ(dlg->outletPopup->count(), 2);
        EXPECT_EQ(dlg->outletPopup->itemText(0), QString("デフォルト"));
        EXPECT_EQ(dlg->outletPopup->itemText(1), QString("カスタム色"));
        EXPECT_FALSE(dlg->outletCustomColor->isEnabled());
        dlg->outletAppNap->setChecked(true);
        dlg->outletPopup->setCurrentIndex(1);
        // Setting the index from code does not emit Qt's activated signal, so the handler is
        // called directly. It also ends the dialog: nothing else here closes it, yet doDialog
        // returns 1.
        dlg->onPopup();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
    // Asks the caller to open the dialog again, so that it comes up in the new style.
    EXPECT_TRUE(dlg->m_RetryReq);
    EXPECT_EQ(FrameworkSettings().dialogStyle, 1);
    EXPECT_EQ(FrameworkSettings().appNap, 1);
    EXPECT_TRUE(IsBackgroundActivityHeld());

    // Reopened, as its caller does: the colour button now works.
    WhenShown("DlgVersion", [dlg](QWidget* w) {
        EXPECT_FALSE(dlg->m_RetryReq);
        EXPECT_TRUE(dlg->outletCustomColor->isEnabled());
        dlg->changeColor(QColor(16, 32, 48));
        dlg->outletAppNap->setChecked(false);
        w->close();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
    // The colour is stored as alpha, red, green, blue: 16, 32, 48 are 0x10, 0x20, 0x30 behind a
    // full alpha of 0xFF.
    EXPECT_EQ(FrameworkSettings().customColor, 0xFF102030u);
    EXPECT_EQ(FrameworkSettings().appNap, 0);
    EXPECT_FALSE(IsBackgroundActivityHeld());
    FrameworkSettings().dialogStyle = 0;
}

// A program whose dialogs run either way (the editor) is offered the modal
// style too; choosing it makes every dialog modal, and it is shown chosen
// when the box opens again.
TEST(SmallDialogs, VersionDialogOffersTheModalStyle)
{
    FrameworkSettings().dialogStyle = 0;
    auto dlg = std::make_shared<DlgVersion>();
    // Set before the dialog opens, and it adds a third entry to the two checked in the test above.
    dlg->m_OfferModal = true;
    WhenShown("DlgVersion", [dlg](QWidget*) {
        ASSERT_EQ(dlg->outletPopup->count(), 3);
        EXPECT_EQ(dlg->outletPopup->itemText(2), QString("モーダルウインドウ"));
        dlg->outletPopup->setCurrentIndex(2);
        dlg->onPopup();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
    EXPECT_EQ(FrameworkSettings().dialogStyle, kModalDialogStyle);
    EXPECT_TRUE(IsModalDialogStyle(FrameworkSettings().dialogStyle));
    WhenShown("DlgVersion", [dlg](QWidget* w) {
        EXPECT_EQ(dlg->outletPopup->currentIndex(), 2);
        // The colour button belongs to the custom colour style alone; it is off for the modal
        // style as it is for the default.
        EXPECT_FALSE(dlg->outletCustomColor->isEnabled());
        w->close();
    });
    dlg->doDialog(nullptr, true);
    FrameworkSettings().dialogStyle = 0;
}

}  // namespace
