// The picture dialog: each adjustment opens at its own field (at 0 when it
// is off), every change reaches the settings at once, and Cancel of the
// dialog thread's run brings back the whole settings block.

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <gtest/gtest.h>

#include <cstring>

#include "DlgVideo.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

// Drives the picture dialog against the global settings block it edits. Each test queues a step
// with WhenShown before the call that runs the dialog, because that call returns only once the
// dialog is closed; the step works the widgets and reads the settings while the dialog is still
// up. One table of member pointers lets the same loop check the four adjustments alike. What is
// left to check afterwards is the result code and the settings block.
class DlgVideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so a dialog still counted from
        // an earlier test cannot blur this one.
        ASSERT_EQ(g_DialogCount.load(), 0);
        std::memset(&PlayerState().m_Config, 0, sizeof PlayerState().m_Config);
        PlayerState().m_Config.m_DlgStyle = 4;
    }
    void TearDown() override
    {
        // Drops the global reference first, then waits for the count to reach 0; the next SetUp
        // checks the count at once, without waiting.
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
};

struct Adj {
    const char* what;
    uint32_t tagPlayerConfig::*on;
    int32_t tagPlayerConfig::*value;
    QCheckBox* DlgVideo::*check;
    QSlider* DlgVideo::*slider;
};

// The row order matters: row i is paired with values[i] in the first test, so brightness gets -70
// and temperature -55.
const Adj kAdj[] = {
    {"brightness", &tagPlayerConfig::m_BrightOn, &tagPlayerConfig::m_Bright, &DlgVideo::m_CheckBright,
     &DlgVideo::m_SliderBright},
    {"contrast", &tagPlayerConfig::m_ContrastOn, &tagPlayerConfig::m_Contrast, &DlgVideo::m_CheckContrast,
     &DlgVideo::m_SliderContrast},
    {"saturation", &tagPlayerConfig::m_SaturationOn, &tagPlayerConfig::m_Saturation, &DlgVideo::m_CheckSaturation,
     &DlgVideo::m_SliderSaturation},
    {"temperature", &tagPlayerConfig::m_TempOn, &tagPlayerConfig::m_Temp, &DlgVideo::m_CheckTemp,
     &DlgVideo::m_SliderTemp},
};

TEST_F(DlgVideoTest, EachAdjustmentOpensAtItsOwnFieldAndTickingWritesIt)
{
    // Distinct values: a slider bound to another field shows.
    const int32_t values[] = {-70, 35, 12, -55};
    // Each round turns one adjustment off. With off = 1 the sliders must open at -70, 0, 12 and
    // -55.
    for (int off = 0; off < 4; ++off) {
        SCOPED_TRACE(kAdj[off].what);
        std::memset(&PlayerState().m_Config, 0, sizeof PlayerState().m_Config);
        PlayerState().m_Config.m_VideoRatio = 2;
        PlayerState().m_Config.m_VideoAspect = 1;
        for (int i = 0; i < 4; ++i) {
            PlayerState().m_Config.*kAdj[i].on = 1;
            PlayerState().m_Config.*kAdj[i].value = values[i];
        }
        // One adjustment stored off, with a value of 40.
        PlayerState().m_Config.*kAdj[off].on = 0;
        // 40 is neither 0 nor one of the values above, so a slider that took the stored value
        // despite the cleared flag would stand out.
        PlayerState().m_Config.*kAdj[off].value = 40;
        auto dlg = std::make_shared<DlgVideo>(PlayerState().m_Config);
        WhenShown("DlgVideo", [dlg, off, values](QWidget*) {
            EXPECT_EQ(dlg->m_PopupRatio->currentIndex(), 2);
            EXPECT_EQ(dlg->m_PopupAspect->currentIndex(), 1);
            for (int i = 0; i < 4; ++i) {
                QSlider* s = (*dlg).*kAdj[i].slider;
                EXPECT_EQ(s->minimum(), -100);
                EXPECT_EQ(s->maximum(), 100);
                EXPECT_EQ(((*dlg).*kAdj[i].check)->isChecked(), i != off) << kAdj[i].what;
                EXPECT_EQ(s->value(), i == off ? 0 : values[i]) << kAdj[i].what;
                EXPECT_EQ(s->isEnabled(), i != off) << kAdj[i].what;
            }
            // Ticking writes the flag and the slider's 0, and enables it.
            ((*dlg).*kAdj[off].check)->click();
            EXPECT_EQ(PlayerState().m_Config.*kAdj[off].on, 1u);
            EXPECT_EQ(PlayerState().m_Config.*kAdj[off].value, 0);
            EXPECT_TRUE(((*dlg).*kAdj[off].slider)->isEnabled());
            dlg->m_ButtonOk->click();
        });
        EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
        // After OK the block must hold what the step saw: for off = 2 that is -70, 35, 0, -55 with
        // all flags 1.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(PlayerState().m_Config.*kAdj[i].on, 1u) << kAdj[i].what;
            EXPECT_EQ(PlayerState().m_Config.*kAdj[i].value, i == off ? 0 : values[i]) << kAdj[i].what;
        }
    }
}

TEST_F(DlgVideoTest, ChangesAreLiveAndCancelBringsBackTheWholeBlock)
{
    PlayerState().m_Config.m_BrightOn = 1;
    PlayerState().m_Config.m_Bright = 10;
    PlayerState().m_Config.m_Contrast = 40;  // off
    std::strcpy(PlayerState().m_Config.m_LibPath, "/home/me/Movies");
    tagPlayerConfig before = PlayerState().m_Config;
    WhenShown("DlgVideo", [](QWidget* w) {
        // Relies on the brightness slider being the first child slider found; the m_Bright check
        // below fails if the dialog's order changes.
        auto* bright = w->findChildren<QSlider*>().at(0);
        bright->setValue(25);
        EXPECT_EQ(PlayerState().m_Config.m_Bright, 25);
        // Every field is written at once: the contrast that is off now holds
        // its slider's 0.
        EXPECT_EQ(PlayerState().m_Config.m_Contrast, 0);
        w->findChildren<QComboBox*>().at(0)->setCurrentIndex(3);
        EXPECT_EQ(PlayerState().m_Config.m_VideoRatio, 3);
        // The step only has a QWidget pointer, so reject is called by name through Qt's
        // meta-object system.
        QMetaObject::invokeMethod(w, "reject");
    });
    EXPECT_EQ(DlgVideo::Run(PlayerState().m_Config, nullptr, true), 0);
    // Compares every byte, so brightness must be 10 again, contrast 40, the ratio 0 and the path
    // untouched.
    EXPECT_EQ(std::memcmp(&PlayerState().m_Config, &before, sizeof before), 0);
}

}  // namespace
