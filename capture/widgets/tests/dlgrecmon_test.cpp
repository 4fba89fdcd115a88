// The sound-input monitor dialog over fake device lists, with a counter in
// place of the controller's monitor restart.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <cstring>
#include <functional>
#include <memory>

#include "../../../appframe/widgets/tests/widgets_support.h"
#include "DlgRecMon.h"
#include "RecMon.h"

using namespace screnvo;

namespace {

using widgets_test::SpinUntil;
using widgets_test::WhenShown;

// Works a sound-input monitor dialog modally over settings that belong to the fixture. Run points
// a new dialog at the fixture's fields, so choices made while it is open are written straight into
// them, and the change callback only counts. A test therefore fills the fields first, works the
// widgets in the callback, and reads the same fields during or after the run. OK leaves the live
// values in place, while Cancel has to put the opening ones back.
class DlgRecMonTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // Runs a new dialog modal over the fields below; `act` runs once it shows.
    int64_t Run(std::function<void(DlgRecMon*)> act)
    {
        auto dlg = std::make_shared<DlgRecMon>();
        dlg->m_OutDevNum = int(outputs.size());
        // The dialog gets a bare pointer and a count, so `outputs` must not be changed until Run
        // has returned.
        dlg->m_OutDevList = outputs.data();
        dlg->m_CurOutDev = current;
        dlg->m_EqualizerDB = db;
        dlg->m_EqualizerSel = &sel;
        dlg->m_EqualizerAutoVol = &autoVol;
        dlg->m_EqualizerStereo = &stereo;
        dlg->m_InDevName = &inName;
        dlg->m_OutDevName = &outName;
        dlg->m_InputDevices = inputs;
        dlg->m_RecMonChange = [this] { ++changes; };
        WhenShown("DlgRecMon", [dlg, act](QWidget*) { act(dlg.get()); });
        return dlg->doDialog(nullptr, true);
    }

    std::vector<tagAudioDevListItem> outputs{{1, "Speakers"}, {2, "USB Audio"}};
    // Points into `outputs` when a test sets it; null means that no device is chosen.
    const tagAudioDevListItem* current = nullptr;
    std::vector<std::string> inputs{"Mic"};
    // Tenths of a decibel for 11 sliders. The labels drop the fraction towards zero, so -45 reads
    // "-4dB" and 33 reads "3dB".
    int16_t db[11] = {};
    int32_t sel = 0;
    int32_t autoVol = 0;
    int32_t stereo = 0;
    char inName[128] = "";
    char outName[128] = "";
    int changes = 0;
};

// setCurrentIndex does not emit `activated`, which QComboBox keeps for the user's own choice, so
// the handler is called by hand after it.
void Choose(QComboBox* box, int index, const std::function<void()>& action)
{
    box->setCurrentIndex(index);
    action();
}

// A repeated input name gets the same suffix each time, so three devices named X are listed as X,
// X #1 and X #1 after the default item. The stored X #1 fits two items, and the first of them, at
// index 2, must be chosen. With no output devices, two fixed items still fill the output list.
TEST_F(DlgRecMonTest, ListsTitleDevicesAsTheCaptureNamesThem)
{
    inputs = {"X", "X", "X"};
    strcpy(inName, "X #1");
    strcpy(outName, kRecMonWebOutput);
    outputs.clear();
    EXPECT_EQ(Run([](DlgRecMon* dlg) {
                  QStringList titles;
                  for (int i = 0; i < dlg->m_InputDevice->count(); ++i) titles << dlg->m_InputDevice->itemText(i);
                  EXPECT_EQ(titles, (QStringList{QString::fromUtf8(kRecMonDefaultInput), "X", "X #1", "X #1"}));
                  EXPECT_EQ(dlg->m_InputDevice->currentIndex(), 2);
                  EXPECT_EQ(dlg->m_OutputDevice->count(), 2);
                  EXPECT_EQ(dlg->m_OutputDevice->currentIndex(), 1);
                  EXPECT_EQ(dlg->m_OutputDevice->currentText(), QString::fromUtf8(kRecMonWebOutput));
                  dlg->m_ButtonOk->click();
              }),
              1);
    // Filling the lists and choosing the stored items must not count as a change by the user.
    EXPECT_EQ(changes, 0);
}

TEST_F(DlgRecMonTest, StoredNamesChooseTheirItems)
{
    struct Row {
        const char* what;
        const char* in;
        int curOut;  // index into outputs; -1 none
        int inItem;
        int outItem;
        const char* inStored;  // the input setting after loading
    };
    // Item 0 comes before the devices in both lists, so outputs[1] is item 2.
    const Row rows[] = {
        {"known names", "Mic", 1, 1, 2, "Mic"},
        {"a vanished input becomes the default", "Gone", -1, 0, 0, kRecMonDefaultInput},
    };
    for (const Row& r : rows) {
        strcpy(inName, r.in);
        current = r.curOut >= 0 ? &outputs[size_t(r.curOut)] : nullptr;
        Run([&r](DlgRecMon* dlg) {
            EXPECT_EQ(dlg->m_InputDevice->currentIndex(), r.inItem) << r.what;
            EXPECT_EQ(dlg->m_OutputDevice->currentIndex(), r.outItem) << r.what;
            dlg->m_ButtonOk->click();
        });
        EXPECT_STREQ(inName, r.inStored) << r.what;
    }
}

TEST_F(DlgRecMonTest, PresetsSlidersAndSwitches)
{
    // A stored level is shown as it is even with preset 0, which keeps the sliders disabled.
    db[0] = 33;
    EXPECT_EQ(Run([this](DlgRecMon* dlg) {
                  EXPECT_EQ(dlg->m_PresetDataNum(), 23);
                  // One item more than the presets: index 23 is the custom setting that a moved
                  // slider selects.
                  EXPECT_EQ(dlg->m_Equalizer->count(), 24);
                  EXPECT_EQ(dlg->m_Stringtbl[0]->text(), "3dB");
                  EXPECT_FALSE(dlg->m_Slidertbl[0]->isEnabled());

                  Choose(dlg->m_Equalizer, 4, [dlg] { dlg->onEqualizer(); });  // Bass Reducer
                  const int16_t want[11] = {-60, -45, -40, -30, -20, 0, 0, 0, 0, 0, 0};
                  const char* labels[11] = {"-6dB", "-4dB", "-4dB", "-3dB", "-2dB", "0dB",
                                            "0dB",  "0dB",  "0dB",  "0dB",  "0dB"};
                  for (int i = 0; i < 11; ++i) {
                      EXPECT_EQ(db[i], want[i]) << i;
                      EXPECT_EQ(dlg->m_Slidertbl[size_t(i)]->value(), want[i]) << i;
                      EXPECT_EQ(dlg->m_Stringtbl[size_t(i)]->text(), labels[i]) << i;
                  }
                  EXPECT_EQ(sel, 4);
                  EXPECT_TRUE(dlg->m_Slidertbl[0]->isEnabled());
                  EXPECT_EQ(changes, 1);

                  Choose(dlg->m_Equalizer, 17, [dlg] { dlg->onEqualizer(); });  // Rock
                  EXPECT_EQ(db[0], 45);
                  // setValue emits valueChanged as a real move does. Band 3 takes the new level,
                  // while db[0] keeps the preset's 45.
                  dlg->m_Slidertbl[3]->setValue(-25);  // by hand
                  EXPECT_EQ(dlg->m_Equalizer->currentText(), QString::fromUtf8("カスタム"));
                  EXPECT_EQ(sel, 23);
                  EXPECT_EQ(db[0], 45);
                  EXPECT_EQ(db[3], -25);
                  EXPECT_EQ(dlg->m_Stringtbl[3]->text(), "-2dB");
                  EXPECT_EQ(changes, 2);  // a slider restarts nothing

                  Choose(dlg->m_Equalizer, 0, [dlg] { dlg->onEqualizer(); });  // off
                  // Preset 0 clears the stored levels as well as the labels, so the 45 and -25 are
                  // gone.
                  for (int i = 0; i < 11; ++i) {
                      EXPECT_EQ(db[i], 0) << i;
                      EXPECT_FALSE(dlg->m_Slidertbl[size_t(i)]->isEnabled());
                      EXPECT_EQ(dlg->m_Stringtbl[size_t(i)]->text(), "0dB");
                  }
                  EXPECT_EQ(changes, 3);

                  dlg->m_CheckAGC->click();
                  dlg->m_CheckStereo->click();
                  EXPECT_EQ(autoVol, 1);
                  EXPECT_EQ(stereo, 1);
                  EXPECT_EQ(changes, 5);
                  dlg->m_ButtonOk->click();
              }),
              1);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(autoVol, 1);
}

TEST_F(DlgRecMonTest, CancelPutsTheOpeningValuesBackWithoutARestart)
{
    strcpy(outName, "Speakers");
    current = &outputs[0];
    sel = 17;
    db[0] = 45;
    EXPECT_EQ(Run([this](DlgRecMon* dlg) {
                  Choose(dlg->m_OutputDevice, 2, [dlg] { dlg->onOutputDevice(); });
                  EXPECT_STREQ(outName, "USB Audio");
                  Choose(dlg->m_Equalizer, 0, [dlg] { dlg->onEqualizer(); });
                  dlg->m_CheckAGC->click();
                  EXPECT_EQ(changes, 3);
                  dlg->m_ButtonCancel->click();
              }),
              0);
    // The three changes made while the dialog was open each called for a restart, and the count
    // stays at 3 after Cancel: the values go back without another call.
    EXPECT_EQ(changes, 3);
    EXPECT_STREQ(outName, "Speakers");
    EXPECT_EQ(sel, 17);
    EXPECT_EQ(db[0], 45);
    EXPECT_EQ(autoVol, 0);
}

}  // namespace
