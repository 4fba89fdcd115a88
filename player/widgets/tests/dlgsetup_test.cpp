// The settings dialog: what OK stores (port rules, the web sound byte, an
// over-long library path refused), that Cancel stores nothing, and the
// info-file deletion over the typed folder that never follows a link.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "DlgSetup.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

// Every test works on the one global settings record. SetUp gives it known values, Run shows the
// dialog over it, and the test compares the record afterwards.
class DlgSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_DialogCount.load(), 0);
        // Clears the whole record, including fields not set below, so nothing stored by an earlier
        // test is left. The whole-record comparison after Cancel relies on known bytes too.
        std::memset(&PlayerState().m_Config, 0, sizeof PlayerState().m_Config);
        std::strcpy(PlayerState().m_Config.m_LibPath, "/home/me/Library");
        PlayerState().m_Config.m_WebPort = 8080;
        // The seek preview values count from 1 and the pop-up items from 0, so 4 opens at item 3
        // and 2 at item 1. Resume, startup and overlay button are stored as the item number
        // itself.
        PlayerState().m_Config.m_SeekPreviewLocal = 4;
        PlayerState().m_Config.m_SeekPreviewNet = 2;
        PlayerState().m_Config.m_ResumeMode = 2;
        PlayerState().m_Config.m_Startup = 1;
        PlayerState().m_Config.m_OverlayButton = 1;
        // Not 0 or 1 on purpose: any nonzero value must show as checked, and OK must bring it down
        // to 1. The rotation value 3 below serves the same check.
        PlayerState().m_Config.m_Continue = 7;
        // One byte carries three controls: the low bits hold the frequency item, 0x40 is mono and
        // 0x80 is ADPCM. 0x41 is therefore item 1, mono, without ADPCM.
        PlayerState().m_Config.m_WebAudio = 0x41;
        PlayerState().m_Config.m_NoRotation = 3;
        PlayerState().m_Config.m_DlgStyle = 4;
    }
    void TearDown() override
    {
        // Drops a modeless dialog's reference first, as the wait below ends only when no dialog is
        // left.
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    int64_t Run(std::function<void(DlgSetup*)> act)
    {
        auto dlg = std::make_shared<DlgSetup>(PlayerState().m_Config);
        // Has to be set before the blocking doDialog. The callback's copy of the pointer keeps the
        // dialog alive while act uses it.
        WhenShown("DlgSetup", [dlg, act](QWidget*) { act(dlg.get()); });
        return dlg->doDialog(nullptr, true);
    }
};

TEST_F(DlgSetupTest, OpensFromTheSettingsAndOkStoresTheControls)
{
    EXPECT_EQ(Run([](DlgSetup* dlg) {
                  EXPECT_EQ(dlg->m_TextLibPath->text(), "/home/me/Library");
                  EXPECT_EQ(dlg->m_TextWebPort->text(), "8080");
                  EXPECT_EQ(dlg->m_PopupSeekPreviewLocal->currentIndex(), 3);
                  EXPECT_EQ(dlg->m_PopupSeekPreviewNet->currentIndex(), 1);
                  EXPECT_EQ(dlg->m_PopupResume->currentIndex(), 2);
                  EXPECT_EQ(dlg->m_PopupStartup->currentIndex(), 1);
                  EXPECT_EQ(dlg->m_PopupOverlayButton->currentIndex(), 1);
                  EXPECT_TRUE(dlg->m_CheckContinue->isChecked());
                  EXPECT_FALSE(dlg->m_CheckIndividual->isChecked());
                  EXPECT_TRUE(dlg->m_CheckDisableRotation->isChecked());
                  EXPECT_EQ(dlg->m_PopupWebFreq->currentIndex(), 1);
                  EXPECT_TRUE(dlg->m_CheckWebMono->isChecked());
                  EXPECT_FALSE(dlg->m_CheckWebAdpcm->isChecked());
                  dlg->m_PopupWebFreq->setCurrentIndex(3);  // 22050 Hz
                  dlg->m_CheckWebAdpcm->setChecked(true);
                  dlg->m_PopupSeekPreviewNet->setCurrentIndex(0);
                  dlg->m_CheckIndividual->setChecked(true);
                  dlg->m_ButtonOk->click();
              }),
              1);
    // 0x80 for ADPCM, 0x40 for the mono box left checked and 3 for the frequency item make 0xC3.
    EXPECT_EQ(PlayerState().m_Config.m_WebAudio, 0xC3);
    EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewNet, 1);
    // This pop-up was not touched, so the value must survive the way to item 3 and back to 4.
    EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewLocal, 4);
    EXPECT_EQ(PlayerState().m_Config.m_Individual, 1u);
    EXPECT_EQ(PlayerState().m_Config.m_Continue, 1u);  // check boxes store 1/0
    EXPECT_EQ(PlayerState().m_Config.m_NoRotation, 1);
}

TEST_F(DlgSetupTest, ValuesOutsideThePopUpsOpenAtTheFirstItem)
{
    // Taking 1 from this value would give item -1. The other two lie above and below their lists;
    // all three must fall back to item 0.
    PlayerState().m_Config.m_SeekPreviewLocal = 0;
    PlayerState().m_Config.m_OverlayButton = 9;
    PlayerState().m_Config.m_ResumeMode = -1;
    EXPECT_EQ(Run([](DlgSetup* dlg) { dlg->m_ButtonOk->click(); }), 1);
    // OK stores the item shown, not the old odd value, and for this pop-up item 0 means 1.
    EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewLocal, 1);
    EXPECT_EQ(PlayerState().m_Config.m_OverlayButton, 0);
    EXPECT_EQ(PlayerState().m_Config.m_ResumeMode, 0);
}

TEST_F(DlgSetupTest, OnlyAPortOf1To65535IsStored)
{
    const struct {
        // A refused port does not keep the dialog open: OK ends with 1 and the old 8080 stays.
        // 65536 matters because it would become 0 in the 16-bit field if it were stored unchecked.
        // A leading space is accepted.
        const char* text;
        uint16_t stored;
    } rows[] = {{"0", 8080}, {"65536", 8080}, {"abc", 8080},    {"-5", 8080},
                {"", 8080},  {" 9000", 9000}, {"65535", 65535}, {"1", 1}};
    for (const auto& row : rows) {
        // Set again for each row, since an accepted port from the row before would hide a refusal.
        PlayerState().m_Config.m_WebPort = 8080;
        EXPECT_EQ(Run([&](DlgSetup* dlg) {
                      dlg->m_TextWebPort->setText(row.text);
                      dlg->m_ButtonOk->click();
                  }),
                  1);
        EXPECT_EQ(PlayerState().m_Config.m_WebPort, row.stored) << '"' << row.text << '"';
    }
}

TEST_F(DlgSetupTest, CancelStoresNothing)
{
    const tagPlayerConfig before = PlayerState().m_Config;
    EXPECT_EQ(Run([](DlgSetup* dlg) {
                  dlg->m_TextLibPath->setText("/elsewhere");
                  dlg->m_TextWebPort->setText("9999");
                  dlg->m_CheckWebAdpcm->setChecked(true);
                  dlg->m_ButtonCancel->click();
              }),
              0);
    // Compares the bytes of the whole record, so a change in a field the test never touched is
    // noticed as well.
    EXPECT_EQ(std::memcmp(&PlayerState().m_Config, &before, sizeof before), 0);
}

TEST_F(DlgSetupTest, ATooLongLibraryPathIsRefusedWithAMessage)
{
    QString message;
    const QString longPath = "/" + QString(1099, 'p');  // 1100 bytes
    EXPECT_EQ(Run([&](DlgSetup* dlg) {
                  dlg->m_TextLibPath->setText(longPath);
                  dlg->m_TextWebPort->setText("9001");
                  // Registered before OK is clicked, because the message opens from that click and
                  // must be answered for the dialog to end.
                  WhenShown("DlgMessage", [&](QWidget* box) {
                      message = box->findChild<QLabel*>("labelText1")->text();
                      box->findChild<QPushButton*>("buttonOk")->click();
                  });
                  // The result is 1 although the path is refused: only that field keeps its old
                  // value.
                  dlg->m_ButtonOk->click();
              }),
              1);
    EXPECT_EQ(message, QString::fromUtf8("ライブラリフォルダのパスが長すぎます"));
    EXPECT_STREQ(PlayerState().m_Config.m_LibPath, "/home/me/Library");
    EXPECT_EQ(PlayerState().m_Config.m_WebPort, 9001);  // the other settings are stored

    // 1023 bytes still fit.
    const QString fits = "/" + QString(1022, 'q');
    // 1023 bytes and the closing zero make 1024, the longest form that is stored. Together with
    // the 1100 bytes above, this checks both sides of the limit.
    EXPECT_EQ(Run([&](DlgSetup* dlg) {
                  dlg->m_TextLibPath->setText(fits);
                  dlg->m_ButtonOk->click();
              }),
              1);
    EXPECT_EQ(QString::fromUtf8(PlayerState().m_Config.m_LibPath), fits);
}

TEST_F(DlgSetupTest, InfoFilesOfTheTypedFolderGoButALinkedFolderIsLeftAlone)
{
    zemtest::TempDir dir;
    const std::string lib = dir / "lib";
    // Starts with a slash so that it can be put straight after a folder path.
    const std::string info = "/.ZEMPlayerFolderInfo.dat";
    // Parents come before children, since mkdir makes one level at a time.
    for (const char* d : {"/lib", "/lib/a", "/lib/a/b", "/outside"}) ASSERT_EQ(mkdir((dir.Dir() + d).c_str(), 0755), 0);
    const std::vector<std::string> gone = {lib + info, lib + "/a" + info, lib + "/a/b" + info};
    // Three ways of deleting too much: a name that only ends like the info file's, an ordinary
    // file beside one, and a real info file that can be reached from the library only through the
    // link.
    const std::vector<std::string> kept = {lib + "/a/keep.ZEMPlayerFolderInfo.dat", lib + "/a/b/movie.avi",
                                           dir / "outside" + info};
    for (const auto& f : gone) ASSERT_TRUE(zemtest::WriteFileText(f, "x"));
    for (const auto& f : kept) ASSERT_TRUE(zemtest::WriteFileText(f, "x"));
    // The link lies inside the library and points outside it, so a walk that follows links would
    // delete the file in "outside".
    ASSERT_EQ(symlink((dir / "outside").c_str(), (lib + "/linked").c_str()), 0);

    QString question;
    EXPECT_EQ(Run([&](DlgSetup* dlg) {
                  // The typed folder counts, not the stored one.
                  dlg->m_TextLibPath->setText(QString::fromStdString(lib));
                  WhenShown("DlgMessage", [&](QWidget* box) {
                      question = box->findChild<QLabel*>("labelText1")->text();
                      box->findChild<QPushButton*>("buttonOk")->click();
                  });
                  dlg->m_ButtonDelInfo->click();
                  // Owned by the dialog's window, so it cannot go on firing after the window is
                  // gone.
                  auto* closer = new QTimer(dlg->m_MyWindow());
                  QObject::connect(closer, &QTimer::timeout, closer, [dlg, closer, &question] {
                      // Cancel has to wait until the question has been answered and the close
                      // button is enabled again. The test takes the button's state as the sign
                      // that the deletion is over.
                      if (question.isEmpty() || !dlg->closeButtonEnabled()) return;
                      closer->stop();
                      dlg->m_ButtonCancel->click();
                  });
                  // Polls every 5 ms instead of waiting in the callback, so the dialog's own
                  // events go on being handled.
                  closer->start(5);
              }),
              0);
    EXPECT_EQ(question,
              QString::fromUtf8("ライブラリに格納されている情報ファイル(.ZEMPlayerFolderInfo.dat)を全て削除します"));
    for (const auto& f : gone) EXPECT_FALSE(zemtest::FileExists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(zemtest::FileExists(f)) << f;
    // The typed folder was used for the deletion, but Cancel must still keep it out of the
    // settings.
    EXPECT_STREQ(PlayerState().m_Config.m_LibPath, "/home/me/Library");
}

}  // namespace
