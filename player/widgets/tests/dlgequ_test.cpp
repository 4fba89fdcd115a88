// The equalizer dialog: a preset and a slider reach the settings at once,
// OK and Cancel keep what they should, registering refuses used, empty and
// over-long names, and the user preset file read at opening is refused
// when it holds no preset.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>

#include <QFileDialog>

#include "DlgEqu.h"
#include "FilePanels.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

// Drives the equalizer dialog and compares three places that must agree: its controls, the sound
// settings in the player state, and the user preset file in a temporary directory. Run shows a new
// dialog modal and hands it to a callback; Step builds on it for buttons that ask a question or
// open a file panel. Some buttons leave work running after the click, so those tests end the
// dialog from a polling timer once it can be closed. Since the settings and the file outlast a
// dialog, a second Run in a test shows what the next opening reads back.
QPushButton* ButtonTitled(QWidget* w, const QString& title)
{
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

class DlgEquTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_DialogCount.load(), 0);
        // The settings are shared by the whole process, so gains and names left by an earlier test
        // are wiped before the fields needed here are filled in.
        std::memset(&PlayerState().m_Config, 0, sizeof PlayerState().m_Config);
        PlayerState().m_Config.m_DlgStyle = 4;
        PlayerState().m_Config.m_Sound.m_EqualizerOn = 1;
        // The dialog finds its opening entry by this name, so the tests that do not change it
        // start on the "Flat" preset.
        std::strcpy(PlayerState().m_Config.m_Sound.m_EqualizerName, "Flat");
        // Only the path is set. The file does not exist until a test or the dialog writes it, and
        // until then the dialog opens with the built-in list.
        userFile = dir / ".ZEMPlayer.equalizer";
    }
    void TearDown() override
    {
        // The driver is global, so it is removed here and cannot answer a file panel of a later
        // test.
        SetFilePanelDriverForTest(nullptr);
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // Runs a new dialog modal; `act` runs once it is shown.
    int64_t Run(std::function<void(DlgEqu*)> act)
    {
        auto dlg = std::make_shared<DlgEqu>(userFile, 4);
        // Keeps the dialog object after doDialog returns, so that a test can still look at its
        // popup and preset count.
        last = dlg;
        WhenShown("DlgEqu", [dlg, act](QWidget*) { act(dlg.get()); });
        return dlg->doDialog(nullptr, true);
    }
    // Opens a dialog, clicks `button` (its question answered with the first
    // button, its file panel with `file`, a failure message noted and
    // closed) and ends with OK once the dialog thread is over.
    int64_t Step(QPushButton* DlgEqu::*button, const std::string& file, QString* failure)
    {
        // Takes the place of the user at the file panel. The driver holds its own copy of the
        // path.
        SetFilePanelDriverForTest([file](QFileDialog* p) {
            p->selectFile(QString::fromStdString(file));
            // accept is protected in QFileDialog but public in QDialog, hence the cast; the
            // virtual call still runs the file dialog's version.
            static_cast<QDialog*>(p)->accept();
        });
        return Run([button, failure](DlgEqu* dlg) {
            WhenShown("DlgMessage", [failure](QWidget* question) {
                if (failure != nullptr) {
                    // The question and the failure message are both windows named DlgMessage.
                    // Arming the second wait only from within the first, and before the question
                    // is answered, keeps the two apart.
                    WhenShown("DlgMessage", [failure](QWidget* box) {
                        *failure = box->findChild<QLabel*>("labelText1")->text();
                        box->findChild<QPushButton*>("buttonOk")->click();
                    });
                }
                question->findChild<QPushButton*>("buttonOk")->click();
            });
            (dlg->*button)->click();
            // As a child of the dialog's window the timer is destroyed along with it and cannot
            // fire on a closed dialog.
            auto* closer = new QTimer(dlg->m_MyWindow());
            QObject::connect(closer, &QTimer::timeout, closer, [dlg, closer, failure] {
                // Two things must have happened before OK: the dialog can be closed again, and,
                // where a failure is expected, its message has been read. A click before that
                // would end the dialog too early.
                if (!dlg->closeButtonEnabled() || (failure != nullptr && failure->isEmpty())) return;
                closer->stop();
                dlg->m_ButtonOk->click();
            });
            closer->start(5);
        });
    }
    zemtest::TempDir dir;
    std::string userFile;
    std::shared_ptr<DlgEqu> last;
};

// Setting the index from code does not send QComboBox's activated signal, which is kept for a
// choice by the user, so onPopupType is called explicitly.
void Choose(DlgEqu* dlg, int index)
{
    dlg->m_PopupType->setCurrentIndex(index);
    dlg->onPopupType();
}

TEST_F(DlgEquTest, PresetsAndSlidersReachTheSettingsAtOnce)
{
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  // The 23 entries include the custom one, which comes last at index 22.
                  EXPECT_EQ(dlg->m_PresetDataNum(), 23);
                  EXPECT_EQ(dlg->m_PopupType->currentText(), "Flat");
                  // The same button deletes while a preset is selected and registers while the
                  // custom entry is, and its title follows the selection.
                  EXPECT_EQ(dlg->m_ButtonRegist->text(), QString::fromUtf8("削除"));
                  // A slider step is a tenth of a decibel, so -180 to 180 stands for -18.0 to 18.0
                  // dB.
                  EXPECT_EQ(dlg->m_Slidertbl[0]->minimum(), -180);
                  EXPECT_EQ(dlg->m_Slidertbl[10]->maximum(), 180);
                  Choose(dlg, 1);  // Acoustic
                  EXPECT_EQ(dlg->m_Slidertbl[0]->value(), 45);
                  // The slider at 45 sets a gain of 4.5, but the label drops the fraction and
                  // shows 4.
                  EXPECT_EQ(dlg->m_Stringtbl[0]->text(), "4dB");
                  EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], 4.5);
                  EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[2], 4.0);
                  // By hand: truncated toward zero in the label, the custom entry.
                  dlg->m_Slidertbl[3]->setValue(-25);
                  // -25 is a gain of -2.5. Truncation gives -2, where rounding down would give -3.
                  EXPECT_EQ(dlg->m_Stringtbl[3]->text(), "-2dB");
                  EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[3], -2.5);
                  // Moving one slider selects the custom entry but must not reset the other gains,
                  // which still come from the preset.
                  EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], 4.5);
                  EXPECT_EQ(dlg->m_PopupType->currentIndex(), 22);
                  EXPECT_EQ(dlg->m_ButtonRegist->text(), QString::fromUtf8("登録"));
                  // Off: everything but the box and OK/Cancel is disabled.
                  dlg->m_CheckUse->click();
                  EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerOn, 0u);
                  for (QWidget* w : {static_cast<QWidget*>(dlg->m_PopupType), static_cast<QWidget*>(dlg->m_ButtonInit),
                                     static_cast<QWidget*>(dlg->m_Slidertbl[10])})
                      EXPECT_FALSE(w->isEnabled());
                  EXPECT_TRUE(dlg->m_ButtonOk->isEnabled());
                  dlg->m_ButtonCancel->click();
              }),
              0);
    // Cancel: the gains and the flag of the opening.
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], 0.0);
    // The box was switched off in the dialog and the change had already reached the settings, so
    // Cancel has to put the flag back as well as the gains.
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerOn, 1u);
}

TEST_F(DlgEquTest, OkKeepsThePresetAndALaterCancelKeepsItToo)
{
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  Choose(dlg, 1);
                  dlg->m_ButtonOk->click();
              }),
              1);
    EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "Acoustic");
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], 4.5);
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  EXPECT_EQ(dlg->m_PopupType->currentText(), "Acoustic");
                  EXPECT_EQ(dlg->m_Slidertbl[0]->value(), 45);
                  // This puts -10.0 in the settings at once. Cancel must return to 4.5, the gain
                  // this dialog opened with, and not to the 0 from before the first dialog.
                  dlg->m_Slidertbl[0]->setValue(-100);
                  dlg->m_ButtonCancel->click();
              }),
              0);
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], 4.5);
}

TEST_F(DlgEquTest, RegisterRefusesUsedEmptyAndLongNamesThenInsertsBeforeTheCustomEntry)
{
    // The answers to the name prompt, in turn; each refusal shows a message.
    const std::vector<std::string> answers = {"Rock", "", std::string(200, 'x'), "Mine"};
    size_t asked = 0;
    QStringList messages;
    // A named std::function, because the handler arms itself again for the next prompt. It and the
    // locals it refers to stay alive, since Run does not return before the dialog has ended.
    std::function<void(QWidget*)> answer = [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8("登録"));
        // Worked out before asked is advanced on the next line. With four answers it is true only
        // when asked is 3, the one name that is accepted.
        const bool lastAnswer = asked + 1 == answers.size();
        w->findChild<QLineEdit*>()->setText(QString::fromStdString(answers[asked++]));
        if (!lastAnswer) {
            // A refused name brings up a message, so the wait for it is armed before OK is clicked
            // at the end of the handler.
            WhenShown("DlgMessage", [&](QWidget* box) {
                messages << box->findChild<QLabel*>("labelText1")->text();
                // Closing the message brings the prompt back, so the next round is armed before
                // the message is dismissed.
                WhenShown("DlgAdrInput", answer);
                ButtonTitled(box, "OK")->click();
            });
        }
        ButtonTitled(w, "OK")->click();
    };
    EXPECT_EQ(Run([&](DlgEqu* dlg) {
                  dlg->m_Slidertbl[0]->setValue(-25);  // selects the custom entry
                  WhenShown("DlgAdrInput", answer);
                  dlg->m_ButtonRegist->click();
                  auto* closer = new QTimer(dlg->m_MyWindow());
                  QObject::connect(closer, &QTimer::timeout, closer, [dlg, closer] {
                      // The new entry makes 24 out of 23. Waiting for both conditions keeps OK
                      // from being clicked while the prompts are still going on.
                      if (dlg->m_PresetDataNum() != 24 || !dlg->closeButtonEnabled()) return;
                      closer->stop();
                      dlg->m_ButtonOk->click();
                  });
                  closer->start(5);
              }),
              1);
    EXPECT_EQ(asked, answers.size());
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], QString::fromUtf8("入力された登録名は既に使われています\n\n登録名を変更して下さい"));
    EXPECT_EQ(messages[1], QString::fromUtf8("登録名は1〜127バイトで入力して下さい"));
    // Empty and over-long names share one message: 0 and 200 bytes both lie outside 1 to 127.
    EXPECT_EQ(messages[2], messages[1]);
    EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "Mine");
    // The new preset takes index 22 and pushes the custom entry to 23, which keeps that one last.
    EXPECT_EQ(last->m_PopupType->itemText(22), "Mine");
    EXPECT_EQ(last->m_PopupType->itemText(23), QString::fromUtf8("カスタム"));

    // The user file holds the new list; the next opening reads it.
    std::vector<tagEqualizerPreset> stored;
    ASSERT_TRUE(LoadEqualizerPresets(userFile.c_str(), &stored));
    ASSERT_EQ(stored.size(), 24u);
    EXPECT_STREQ(stored[22].name, "Mine");
    // The gain set by hand before registering, slider value -25, is saved under the new name.
    EXPECT_EQ(stored[22].gain[0], -2.5);
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  EXPECT_EQ(dlg->m_PopupType->currentText(), "Mine");
                  dlg->m_ButtonCancel->click();
              }),
              0);
}

TEST_F(DlgEquTest, UserFileWithoutPresetsOpensWithTheBuiltIns)
{
    // The file exists but yields no preset. The dialog must fall back to the 23 built-in entries
    // instead of opening with an empty list.
    ASSERT_TRUE(zemtest::WriteFileBytes(userFile, {0, 0, 0, 0}));
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  EXPECT_EQ(dlg->m_PresetDataNum(), 23);
                  EXPECT_EQ(dlg->m_PopupType->itemText(22), QString::fromUtf8("カスタム"));
                  dlg->m_ButtonCancel->click();
              }),
              0);
}

TEST_F(DlgEquTest, AnImportedLongNameIsCutForTheSettingsAndStillMatched)
{
    std::vector<tagEqualizerPreset> list = BuiltinEqualizerPresets();
    const std::string longName = std::string(126, 'L') + "音";  // 129 bytes
    // The extra byte copies the terminating zero, so nothing of the old name is left behind the
    // new one.
    std::memcpy(list[0].name, longName.c_str(), longName.size() + 1);
    list[0].gain[0] = 3;
    ASSERT_TRUE(SaveEqualizerPresets(userFile.c_str(), list));
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  Choose(dlg, 0);
                  dlg->m_ButtonOk->click();
              }),
              1);
    // The last character takes three bytes and does not fit whole within the 127 bytes allowed for
    // a name. It is dropped entirely rather than split, which leaves the 126 letters.
    EXPECT_EQ(std::string(PlayerState().m_Config.m_Sound.m_EqualizerName), std::string(126, 'L'));
    EXPECT_EQ(Run([](DlgEqu* dlg) {
                  // The stored name is now shorter than the one in the list, so the lookup has to
                  // compare names after the same cut. The gain of 3 appears as slider value 30.
                  EXPECT_EQ(dlg->m_PopupType->currentIndex(), 0);
                  EXPECT_EQ(dlg->m_Slidertbl[0]->value(), 30);
                  dlg->m_ButtonCancel->click();
              }),
              0);
}

TEST_F(DlgEquTest, DeleteAsksAndSelectsTheFollowingPreset)
{
    std::strcpy(PlayerState().m_Config.m_Sound.m_EqualizerName, "Acoustic");
    QString question;
    EXPECT_EQ(Run([&](DlgEqu* dlg) {
                  EXPECT_EQ(dlg->m_ButtonRegist->text(), QString::fromUtf8("削除"));
                  // Armed before the button is clicked, since deleting asks first and goes on only
                  // after the answer.
                  WhenShown("DlgMessage", [&](QWidget* box) {
                      question = box->findChild<QLabel*>("labelText1")->text();
                      box->findChild<QPushButton*>("buttonOk")->click();
                  });
                  dlg->m_ButtonRegist->click();
                  auto* closer = new QTimer(dlg->m_MyWindow());
                  QObject::connect(closer, &QTimer::timeout, closer, [dlg, closer] {
                      // 22 entries, one fewer than before, show that the deletion is done; OK
                      // before that would save the old selection.
                      if (!dlg->closeButtonEnabled() || dlg->m_PresetDataNum() != 22) return;
                      closer->stop();
                      dlg->m_ButtonOk->click();
                  });
                  closer->start(5);
              }),
              1);
    EXPECT_EQ(question, QString::fromUtf8("Acousticの登録を削除します"));
    // Acoustic was at index 1. Once it is gone the next preset moves up to that index and becomes
    // the selected one.
    EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "Bass Booster");
    std::vector<tagEqualizerPreset> stored;
    ASSERT_TRUE(LoadEqualizerPresets(userFile.c_str(), &stored));
    EXPECT_EQ(stored.size(), 22u);
    EXPECT_STREQ(stored[1].name, "Bass Booster");
}

TEST_F(DlgEquTest, ImportExportAndBuiltIns)
{
    // A file that is refused changes nothing and writes no user file.
    std::vector<uint8_t> twoClaimed = {2, 0, 0, 0, 1, 'A'};
    twoClaimed.resize(twoClaimed.size() + 44, 0);
    for (const auto& bytes : {twoClaimed, std::vector<uint8_t>{0, 0, 0, 0}}) {
        const std::string bad = dir / "bad.zemeq";
        ASSERT_TRUE(zemtest::WriteFileBytes(bad, bytes));
        // A new empty string for each file, because the timer in Step takes an empty one to mean
        // that the message has not been read yet.
        QString failure;
        // The result 1 comes from the OK at the end of Step: a failed import leaves the dialog
        // open and usable.
        EXPECT_EQ(Step(&DlgEqu::m_ButtonInput, bad, &failure), 1);
        EXPECT_EQ(failure, QString::fromUtf8("読み込みに失敗しました"));
        EXPECT_EQ(last->m_PresetDataNum(), 23);
        // The dialog was closed with OK, so this also shows that OK alone does not write the user
        // file when the list has not changed.
        EXPECT_FALSE(zemtest::FileExists(userFile));
    }

    // A good file replaces the list; its first preset is chosen at once.
    std::vector<tagEqualizerPreset> mine(2);
    mine[0] = {};
    std::strcpy(mine[0].name, "Mine");
    mine[0].gain[0] = -2.5;
    mine[1] = {};
    std::strcpy(mine[1].name, "Custom");
    const std::string good = dir / "good.zemeq";
    ASSERT_TRUE(SaveEqualizerPresets(good.c_str(), mine));
    EXPECT_EQ(Step(&DlgEqu::m_ButtonInput, good, nullptr), 1);
    EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "Mine");
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], -2.5);
    std::vector<tagEqualizerPreset> stored;
    ASSERT_TRUE(LoadEqualizerPresets(userFile.c_str(), &stored));
    // The import itself updates the user file, and it replaces the 23 entries instead of adding to
    // them.
    EXPECT_EQ(stored.size(), 2u);

    // Export writes the whole list where the panel says.
    const std::string exported = dir / "out.zemeq";
    EXPECT_EQ(Step(&DlgEqu::m_ButtonOutput, exported, nullptr), 1);
    // This dialog read its list from the user file written by the import, so equal bytes show that
    // the two presets survive loading and saving unchanged.
    EXPECT_EQ(zemtest::ReadFileBytes(exported), zemtest::ReadFileBytes(good));

    // Back to the built-ins, "Flat" chosen.
    PlayerState().m_Config.m_Sound.m_EqualizerGain[4] = 7;
    EXPECT_EQ(Step(&DlgEqu::m_ButtonInit, "", nullptr), 1);
    EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "Flat");
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[0], 0.0);
    // The 7 put in before the step must be overwritten, which shows that choosing "Flat" writes
    // its gains to the settings and not just its name.
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerGain[4], 0.0);
    ASSERT_TRUE(LoadEqualizerPresets(userFile.c_str(), &stored));
    // stored still held two presets from the earlier load; 23 and not 25 means that loading
    // replaces the contents of the vector.
    EXPECT_EQ(stored.size(), 23u);
}

}  // namespace
