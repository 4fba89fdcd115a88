// The settings dialogs: picture adjustment, noise filter, equalizer, new
// edit, audio delay, aspect, trimming and transition. Each is loaded
// offscreen and driven through its controls; runs that need a result are
// ended by a click once the window shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "CPublished.h"
#include "DlgEditSettings.h"
#include "DlgEqualizer.h"
#include "DlgFilter.h"
#include "EditorConfig.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "PreviewView.h"
#include "RingBuf.h"
#include "SoundCheck.h"
#include "TestSupport.h"
#include "Wave.h"

using namespace zemcut;

namespace {

// Runs the dialog on this thread; once its window shows, `act` fills it and
// `button` is clicked.
template <typename D>
int64_t RunAndClick(const std::shared_ptr<D>& dlg, const char* button, const std::function<void(D&)>& act = {})
{
    // doDialog does not return until the dialog ends, so the click has to come from a timer that
    // fires inside its event loop.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // The order matters: the window is touched only once it is known to be loaded.
        if (!dlg->isWindowLoaded() || !dlg->m_MyWindow()->isVisible()) return;
        // Stopped before acting, so that no later tick can fill in or click the dialog a second
        // time.
        poll.stop();
        if (act) act(*dlg);
        // The button is looked up by object name and must exist, since the result is used without
        // a check.
        dlg->m_MyWindow()->template findChild<QPushButton*>(button)->click();
    });
    poll.start();
    return dlg->doDialog(nullptr, true);
}

// Keeps events running for the whole time given, so that a dialog's own timer gets the chance to
// fire. A single pass over the queue could return before the timer is due.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Starts each test with settings that are zero throughout, so a test sets just the fields it is
// about and an untouched flag counts as off.
class SettingsDialogs : public EditorTestHome {
protected:
    void SetUp() override
    {
        EditorTestHome::SetUp();
        std::memset(&EditorState().m_Config, 0, sizeof(EditorState().m_Config));
    }
};

}  // namespace

TEST_F(SettingsDialogs, FilterWritesValuesAtTheTickAndFlagsAtOnce)
{
    EditorState().m_Config.m_BrightUse = 1;
    EditorState().m_Config.m_Bright = -20;
    EditorState().m_Config.m_ContrastUse = 7;  // any non-zero word is on
    EditorState().m_Config.m_Contrast = 30;
    EditorState().m_Config.m_Color = 55;
    // Taken before the dialog exists, because opening already changes the settings.
    const tagEditorConfig opened = EditorState().m_Config;
    auto dlg = std::make_shared<DlgFilter>(EditorState().m_Config);
    int redraws = 0;
    dlg->m_DispCurFrame = [&] { ++redraws; };
    // Loads the window and fills its controls without running the dialog, so the test can work on
    // them directly.
    dlg->window();
    EXPECT_EQ(dlg->m_Slider[DlgFilter::kBright]->value(), -20);
    EXPECT_EQ(dlg->m_Text[DlgFilter::kContrast]->text(), "30");
    EXPECT_TRUE(dlg->m_Slider[DlgFilter::kBright]->isEnabled());
    // Color has the value 55 but its flag is zero, so its slider and text are disabled.
    EXPECT_FALSE(dlg->m_Slider[DlgFilter::kColor]->isEnabled());
    EXPECT_FALSE(dlg->m_Text[DlgFilter::kColor]->isEnabled());
    EXPECT_EQ(EditorState().m_Config.m_ContrastUse, 1);  // written as 0/1 at opening

    // The slider shows in the settings and the preview at the next tick.
    dlg->m_Slider[DlgFilter::kBright]->setValue(40);
    // Moving the slider has not yet touched the settings, which still hold the opening value.
    EXPECT_EQ(EditorState().m_Config.m_Bright, -20);
    // Long enough for the dialog's own timer to tick. Further down, onTimer0 is called directly to
    // save the wait.
    Pump(250);
    EXPECT_EQ(EditorState().m_Config.m_Bright, 40);
    EXPECT_EQ(dlg->m_Text[DlgFilter::kBright]->text(), "40");
    EXPECT_EQ(redraws, 1);
    // A box writes its flag at once and redraws nothing.
    dlg->m_Check[DlgFilter::kColor]->click();
    EXPECT_EQ(EditorState().m_Config.m_ColorUse, 1);
    EXPECT_TRUE(dlg->m_Slider[DlgFilter::kColor]->isEnabled());
    dlg->m_Check[DlgFilter::kBright]->click();
    EXPECT_EQ(EditorState().m_Config.m_BrightUse, 0);
    // The box for Temp is off, yet the moved slider is still written at the tick and counts as a
    // redraw.
    dlg->m_Slider[DlgFilter::kTemp]->setValue(-100);
    dlg->onTimer0();
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(EditorState().m_Config.m_Temp, -100);

    // Cancel puts back the block as it was opened, byte for byte (the flags
    // as 0/1).
    tagEditorConfig want = opened;
    // The 7 became 1 at opening, so that is what Cancel can bring back. Comparing the whole block
    // also catches a change in a field that this test does not look at.
    want.m_ContrastUse = 1;
    dlg->m_MyWindow()->findChild<QPushButton*>("m_ButtonCancel")->click();
    EXPECT_EQ(std::memcmp(&EditorState().m_Config, &want, sizeof(want)), 0);
}

// The starting values include Color, which has a value but no flag, so the reset must also clear a
// value that is not in use.
TEST_F(SettingsDialogs, FilterResetClearsEverythingWithoutRedraw)
{
    EditorState().m_Config.m_BrightUse = EditorState().m_Config.m_SaturationUse = EditorState().m_Config.m_TempUse = 1;
    EditorState().m_Config.m_Bright = 10, EditorState().m_Config.m_Saturation = -50, EditorState().m_Config.m_Temp = 99,
    EditorState().m_Config.m_Color = 3;
    auto dlg = std::make_shared<DlgFilter>(EditorState().m_Config);
    int redraws = 0;
    dlg->m_DispCurFrame = [&] { ++redraws; };
    dlg->window();
    dlg->m_ButtonZero->click();
    for (int i = 0; i < DlgFilter::kCount; ++i) {
        EXPECT_FALSE(dlg->m_Check[i]->isChecked());
        EXPECT_EQ(dlg->m_Slider[i]->value(), 0);
        EXPECT_FALSE(dlg->m_Slider[i]->isEnabled());
    }
    EXPECT_EQ(EditorState().m_Config.m_BrightUse + EditorState().m_Config.m_SaturationUse +
                  EditorState().m_Config.m_TempUse,
              0);
    // A bitwise OR is zero only when all four values are. A sum would not do, since values such as
    // 10 and -10 cancel out.
    EXPECT_EQ(EditorState().m_Config.m_Bright | EditorState().m_Config.m_Saturation | EditorState().m_Config.m_Temp |
                  EditorState().m_Config.m_Color,
              0);
    // The reset has already written the zeros, so the tick finds no change and must not ask for a
    // redraw.
    dlg->onTimer0();
    EXPECT_EQ(redraws, 0);
    dlg->onOk();
    EXPECT_EQ(EditorState().m_Config.m_Temp, 0);
}

// Follows the noise settings through defaults, a slider move and switching off, then checks that
// closing the window undoes them.
TEST_F(SettingsDialogs, NoiseDialogDefaultsEnableAndCancel)
{
    // 0x101 is 257, with a low byte of 1. The word stays 257 until the box is clicked, and Cancel
    // then puts back 1 rather than 257.
    EditorState().m_Config.m_NoiseUse = 0x101;  // only the low byte is kept for Cancel
    EditorState().m_Config.m_NoiseArea = 2;
    EditorState().m_Config.m_NoiseStrength = 10;
    EditorState().m_Config.m_NoiseEdge = 90;
    auto dlg = std::make_shared<DlgNoizeF>(EditorState().m_Config);
    dlg->window();
    ASSERT_EQ(dlg->m_PopupArea->count(), 3);
    EXPECT_EQ(dlg->m_PopupArea->itemText(1), QString::fromUtf8("5x5 (大きめのノイズ用)"));
    EXPECT_EQ(dlg->m_PopupArea->currentIndex(), 2);
    EXPECT_EQ(dlg->m_TextEdge->text(), "90");
    dlg->m_ButtonDefault->click();
    EXPECT_EQ(EditorState().m_Config.m_NoiseArea, 0);
    EXPECT_EQ(EditorState().m_Config.m_NoiseStrength, 75);
    EXPECT_EQ(EditorState().m_Config.m_NoiseEdge, 75);
    // The default button sets the three values but leaves the use word as it is, upper byte
    // included.
    EXPECT_EQ(EditorState().m_Config.m_NoiseUse, 0x101);
    EXPECT_TRUE(dlg->m_CheckUse->isChecked());
    dlg->m_SliderEdge->setValue(20);
    dlg->onTimer0();
    EXPECT_EQ(EditorState().m_Config.m_NoiseEdge, 20);
    dlg->m_CheckUse->click();
    EXPECT_EQ(EditorState().m_Config.m_NoiseUse, 0);
    // The list type is spelled out because the controls are pointers to different widget classes,
    // from which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->m_PopupArea, dlg->m_SliderStrength, dlg->m_SliderEdge,
                                                      dlg->m_ButtonDefault})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // QDialog turns a close into a reject only while it is visible, so the window has to be shown
    // first.
    dlg->m_MyWindow()->show();
    dlg->m_MyWindow()->close();  // the close button is Cancel
    EXPECT_EQ(EditorState().m_Config.m_NoiseUse, 1);
    EXPECT_EQ(EditorState().m_Config.m_NoiseArea, 2);
    EXPECT_EQ(EditorState().m_Config.m_NoiseStrength, 10);
    EXPECT_EQ(EditorState().m_Config.m_NoiseEdge, 90);
}

// Checks the band labels, the mapping from sliders to stored values, the switch and the zero
// button, then that Esc undoes everything.
TEST_F(SettingsDialogs, EqualizerLabelsSwitchZeroAndCancel)
{
    EditorState().m_Config.m_EqualizerUse = 1;
    // The eleven entries run from -5 to 5, so each has its own value and a mixed-up index would
    // show. Entry 0 is the -5 read from the first label below.
    for (int i = 0; i < 11; ++i) EditorState().m_Config.m_EqualizerDB[i] = i - 5;
    auto dlg = std::make_shared<DlgEqualizer>(EditorState().m_Config);
    dlg->window();
    auto* text31 = dlg->m_MyWindow()->findChild<QLabel*>("m_Text32");
    ASSERT_NE(text31, nullptr);
    EXPECT_EQ(text31->text(), "-5dB");
    dlg->m_MyWindow()->findChild<QSlider*>("m_Slider1k")->setValue(-6);
    dlg->m_MyWindow()->findChild<QSlider*>("m_SliderBoost")->setValue(30);  // the slider keeps 18
    dlg->onTimer0();
    EXPECT_EQ(dlg->m_MyWindow()->findChild<QLabel*>("m_Text1k")->text(), "-6dB");
    // The 1k slider belongs to entry 5 and the boost slider to entry 10, the last one.
    EXPECT_EQ(EditorState().m_Config.m_EqualizerDB[5], -6);
    EXPECT_EQ(EditorState().m_Config.m_EqualizerDB[10], 18);
    // The box writes the switch at once.
    dlg->m_CheckUse->click();
    EXPECT_EQ(EditorState().m_Config.m_EqualizerUse, 0);
    for (QSlider* s : dlg->m_Slider) EXPECT_FALSE(s->isEnabled());
    EXPECT_FALSE(dlg->m_ButtonZero->isEnabled());
    // Called directly, because click() does nothing on a disabled button. Zeroing must leave the
    // switch as it is.
    dlg->onZero();
    for (int i = 0; i < 11; ++i) EXPECT_EQ(EditorState().m_Config.m_EqualizerDB[i] + 0, 0);
    EXPECT_EQ(EditorState().m_Config.m_EqualizerUse, 0);
    dlg->m_MyWindow()->reject();  // Esc is Cancel
    EXPECT_EQ(EditorState().m_Config.m_EqualizerUse, 1);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(EditorState().m_Config.m_EqualizerDB[i], i - 5);
}

// What the dialogs change while open reaches a worker's copy of the
// published settings (the sound thread's, the preview's): each slider tick,
// box and button, and the Cancel that puts the opening values back. The
// filter's redraw already sees the value its tick wrote.
TEST_F(SettingsDialogs, ChangesWhileOpenReachAWorkersCopy)
{
    EditorState().m_Config.m_EqualizerUse = 1;
    // Workers read the published block, not m_Config, so the starting values set by hand must be
    // published before the copy is made.
    PublishEditorConfig();
    CPublishedCopy<tagEditorConfig> worker(EditorState().m_PublishedConfig);

    auto eq = std::make_shared<DlgEqualizer>(EditorState().m_Config);
    eq->window();
    eq->m_MyWindow()->findChild<QSlider*>("m_Slider1k")->setValue(12);
    eq->onTimer0();
    // Refresh has to report that something new was published, and it brings this long-lived copy
    // up to date.
    ASSERT_TRUE(worker.Refresh());
    EXPECT_EQ(worker->m_EqualizerDB[5], 12);
    eq->m_CheckUse->click();
    worker.Refresh();
    EXPECT_EQ(worker->m_EqualizerUse, 0);
    eq->m_MyWindow()->reject();
    worker.Refresh();
    EXPECT_EQ(worker->m_EqualizerUse, 1);
    // The band was zero when the dialog opened, so Cancel must publish that zero and not the 12
    // from the tick.
    EXPECT_EQ(worker->m_EqualizerDB[5], 0);

    auto filter = std::make_shared<DlgFilter>(EditorState().m_Config);
    // Stays at -1 if the redraw is not called.
    int32_t brightAtRedraw = -1;
    filter->m_DispCurFrame = [&] {
        // A fresh copy made inside the callback sees what is published at that moment. Reading 40
        // shows that the tick publishes before it asks for the redraw.
        CPublishedCopy<tagEditorConfig> preview(EditorState().m_PublishedConfig);
        brightAtRedraw = preview->m_Bright;
    };
    filter->window();
    filter->m_Check[DlgFilter::kBright]->click();
    worker.Refresh();
    EXPECT_EQ(worker->m_BrightUse, 1);
    filter->m_Slider[DlgFilter::kBright]->setValue(40);
    filter->onTimer0();
    EXPECT_EQ(brightAtRedraw, 40);
    worker.Refresh();
    EXPECT_EQ(worker->m_Bright, 40);
    filter->m_MyWindow()->findChild<QPushButton*>("m_ButtonCancel")->click();
    worker.Refresh();
    EXPECT_EQ(worker->m_BrightUse, 0);
    EXPECT_EQ(worker->m_Bright, 0);

    auto delay = std::make_shared<DlgAudioDelay>(EditorState().m_Config);
    delay->window();
    delay->m_CheckUse->click();
    delay->m_TextOffset->setText("0.75");
    // For the audio delay the copy is checked after OK, which has to publish the flag and the
    // typed number together.
    delay->onOk();
    worker.Refresh();
    EXPECT_EQ(worker->m_AudioDelayUse, 1);
    const double sec = worker->m_AudioDelaySec;  // packed: read by value
    // 0.75 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(sec, 0.75);
}

// Checks how a stored rotation selects an entry, and that OK stores the entry chosen in the open
// dialog.
TEST_F(SettingsDialogs, NewEditSelectsAndStoresTheRotation)
{
    const struct {
        int32_t stored;
        int shown;
    } rows[] = {{3, 3}, {0, 0}, {4, 4}, {9, 0}, {-1, 0}};
    for (const auto& row : rows) {
        EditorState().m_Config.m_ForceRotation = row.stored;
        auto dlg = std::make_shared<DlgNew>();
        dlg->window();
        EXPECT_EQ(dlg->m_PopupRotation->currentIndex(), row.shown) << row.stored;
        EXPECT_EQ(dlg->m_PopupRotation->count(), 5);
    }
    EditorState().m_Config.m_ForceRotation = 3;
    auto dlg = std::make_shared<DlgNew>();
    QString shown;
    // The text is read before the index is changed, so it shows what the stored 3 had selected.
    const int64_t r = RunAndClick<DlgNew>(dlg, "m_ButtonOk", [&](DlgNew& d) {
        shown = d.m_PopupRotation->currentText();
        d.m_PopupRotation->setCurrentIndex(0);
        d.m_CheckOpen->setChecked(true);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(shown, QString::fromUtf8("強制回転 - 180度"));
    const int32_t rotation = EditorState().m_Config.m_ForceRotation;  // a packed field: no reference to it
    EXPECT_EQ(rotation, 0);
    // The box is also kept in a member of the dialog, which can be read after the window has
    // ended.
    EXPECT_EQ(dlg->m_CheckOpenVal, 1);
    EXPECT_FALSE(dlg->outletImageView->pixmap().isNull());
}

// Checks that unusable text leaves the old delay in place without holding back the two flags.
TEST_F(SettingsDialogs, AudioDelayStoresFiniteNumbersAndBothBoxes)
{
    const struct {
        const char* text;
        double stored;
    } rows[] = {{"-0.5", -0.5}, {"2.25", 2.25}, {"abc", 1.5}, {"nan", 1.5}, {"inf", 1.5}, {"", 1.5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EditorState().m_Config.m_AudioDelayUse = 0;
        EditorState().m_Config.m_AudioDelayCut = 0;
        EditorState().m_Config.m_AudioDelaySec = 1.5;
        auto dlg = std::make_shared<DlgAudioDelay>(EditorState().m_Config);
        dlg->window();
        // The delay is shown with two decimals, so 1.5 reads as 1.50.
        EXPECT_EQ(dlg->m_TextOffset->text(), "1.50");
        EXPECT_FALSE(dlg->m_TextOffset->isEnabled());
        EXPECT_FALSE(dlg->m_CheckCut->isEnabled());
        // The use box comes first, because the cut box is disabled until then and would ignore a
        // click.
        dlg->m_CheckUse->click();
        EXPECT_TRUE(dlg->m_CheckCut->isEnabled());
        dlg->m_CheckCut->click();
        dlg->m_TextOffset->setText(row.text);
        dlg->onOk();
        const double delay = EditorState().m_Config.m_AudioDelaySec;  // packed: read by value
        EXPECT_EQ(delay, row.stored);
        // Both flags are stored in every row, including those whose text was refused.
        EXPECT_EQ(EditorState().m_Config.m_AudioDelayUse, 1);
        EXPECT_EQ(EditorState().m_Config.m_AudioDelayCut, 1);
    }
}

TEST_F(SettingsDialogs, AspectShowsWholeTermsAndKeepsUnusableOnes)
{
    EditorState().m_Config.m_AspectUse = 1;
    EditorState().m_Config.m_AspectH = 16.0;
    EditorState().m_Config.m_AspectV = 1.85;
    auto dlg = std::make_shared<DlgAspect>(EditorState().m_Config);
    dlg->window();
    // Terms are rounded to whole numbers for display: 16.0 reads as 16 and 1.85 as 2.
    EXPECT_EQ(dlg->m_TextH->text(), "16");
    EXPECT_EQ(dlg->m_TextV->text(), "2");
    EXPECT_TRUE(dlg->m_TextV->isEnabled());
    dlg->m_CheckAspect->click();
    EXPECT_FALSE(dlg->m_TextH->isEnabled());

    // Each text is unusable as a vertical term: zero, negative, not finite, or no number at all.
    for (const char* bad : {"0", "-1", "inf", "nan", "abc", ""}) {
        SCOPED_TRACE(bad);
        EditorState().m_Config.m_AspectUse = 1;
        EditorState().m_Config.m_AspectH = 4.0;
        EditorState().m_Config.m_AspectV = 3.0;
        auto d = std::make_shared<DlgAspect>(EditorState().m_Config);
        d->window();
        d->m_TextH->setText("21");
        d->m_TextV->setText(bad);
        // Switching the box off disables the fields after they were filled in, yet OK still reads
        // them.
        d->m_CheckAspect->click();
        d->onOk();
        const double h = EditorState().m_Config.m_AspectH,
                     v = EditorState().m_Config.m_AspectV;  // packed: read by value
        // The two terms are judged separately: the typed 21 is stored although the other is
        // refused and stays 3.
        EXPECT_EQ(h, 21.0);
        EXPECT_EQ(v, 3.0);
        EXPECT_EQ(EditorState().m_Config.m_AspectUse, 0);
    }
}

TEST_F(SettingsDialogs, TrimmingEnablesShowsTheRectangleAndAsksForTheMouse)
{
    // The dialogs hold a plain pointer to this view, so it is declared before them and outlives
    // them.
    OpenGLVideoView preview;
    auto dlg = std::make_shared<DlgTrimming>();
    // The fields are the dialog's input and are set before window(), which copies them into the
    // controls.
    dlg->m_CheckUse = 0;
    dlg->m_EditStartX = 8, dlg->m_EditStartY = 6, dlg->m_EditSizeX = 320, dlg->m_EditSizeY = 200;
    dlg->m_EnableMouseInput = 0;
    dlg->m_PreviewView = &preview;
    dlg->window();
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->m_TextX, dlg->m_TextY, dlg->m_TextCX, dlg->m_TextCY,
                                                      dlg->m_ButtonUpdate, dlg->m_ButtonMouse})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(preview.trimmingArea());
    EXPECT_EQ(dlg->m_TextCX->text(), "320");
    dlg->m_CheckTrimming->click();
    EXPECT_TRUE(dlg->m_TextX->isEnabled());
    EXPECT_TRUE(dlg->m_ButtonUpdate->isEnabled());
    EXPECT_FALSE(dlg->m_ButtonMouse->isEnabled());  // no picture
    // Switching trimming on shows the rectangle in the preview at once, without pressing the
    // update button.
    EXPECT_TRUE(preview.trimmingArea());
    EXPECT_EQ(preview.trimmingRect(), QRectF(8, 6, 320, 200));
    // No limit: a rectangle beyond any frame is taken as typed.
    dlg->m_TextCX->setText("99999");
    dlg->m_TextY->setText("-4");
    dlg->m_TextX->setText("x");
    dlg->m_ButtonUpdate->click();
    // The x typed for the left edge is no number, so 8 stays. The top takes -4, the width 99999,
    // and the untouched height remains 200.
    EXPECT_EQ(preview.trimmingRect(), QRectF(8, -4, 99999, 200));
    dlg->onOk();
    // Ending the dialog takes the rectangle off the preview again, although trimming itself stays
    // on.
    EXPECT_FALSE(preview.trimmingArea());
    EXPECT_EQ(dlg->m_CheckUse, 1);
    EXPECT_EQ(dlg->m_MouseRequest, 0);

    // With a picture the mouse button is offered; it ends with 1 and leaves
    // the typed values unread.
    auto mouse = std::make_shared<DlgTrimming>();
    mouse->m_CheckUse = 1;
    mouse->m_EditStartX = 1, mouse->m_EditStartY = 2, mouse->m_EditSizeX = 3, mouse->m_EditSizeY = 4;
    mouse->m_EnableMouseInput = 1;
    mouse->m_PreviewView = &preview;
    bool offered = false;
    const int64_t r = RunAndClick<DlgTrimming>(mouse, "m_ButtonMouse", [&](DlgTrimming& d) {
        offered = d.m_ButtonMouse->isEnabled();
        d.m_TextX->setText("500");
        // Both changes differ from the opening values, so the checks below would notice if the
        // mouse button read the controls.
        d.m_CheckTrimming->setChecked(false);
    });
    EXPECT_TRUE(offered);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(mouse->m_MouseRequest, 1);
    EXPECT_EQ(mouse->m_EditStartX, 1);
    EXPECT_EQ(mouse->m_CheckUse, 1);
    EXPECT_FALSE(preview.trimmingArea());
}

// Runs the dialog once per row and checks the result, the chosen type and the seconds read from
// the text.
TEST_F(SettingsDialogs, TransitionListsTheTypesAndReadsTheDuration)
{
    const struct {
        const char* text;
        int type;
        const char* button;
        int64_t result;
        double seconds;
    } rows[] = {
        {"2.5", 2, "m_ButtonAdd", 1, 2.5},  {"", 5, "m_ButtonAdd", 1, 0.0},     {"nan", 0, "m_ButtonAdd", 1, 0.0},
        {"-1", 21, "m_ButtonAdd", 1, -1.0}, {"3", 7, "m_ButtonCancel", 0, 3.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto dlg = std::make_shared<DlgTransitionAdd>();
        int names = 0;
        QString shown;
        const int64_t r = RunAndClick<DlgTransitionAdd>(dlg, row.button, [&](DlgTransitionAdd& d) {
            // Read before anything is changed, so these are the contents the dialog opens with.
            names = d.outletType->count();
            shown = d.outletCommon->text();
            d.outletType->setCurrentIndex(row.type);
            d.outletCommon->setText(row.text);
        });
        EXPECT_EQ(names, 22);
        EXPECT_EQ(shown, "1");
        EXPECT_EQ(r, row.result);
        // The type and the seconds are filled in for the Cancel row too, so a caller has to look
        // at the result to tell the two endings apart.
        EXPECT_EQ(dlg->m_EffectType, row.type);
        EXPECT_EQ(dlg->m_TransitionSec, row.seconds);
    }
}

// The band raised in the open dialog is heard on the device: a 1 kHz tone
// played through the disk driver, the 1 kHz slider moved to +12 dB after
// two seconds; the last second is 12 dB above the first.
TEST(EqualizerDialogSound, RaisedBandIsHeardOnTheDevice)
{
    // The parent does no more than start this same test again in a child process, with the
    // environment that selects SDL's disk driver. The child plays and measures the sound, and the
    // parent checks its exit code.
    if (!soundcheck::InChild()) {
        zemtest::TempDir dir;
        const std::string file = dir / "eq.raw";
        // The name must match this test's suite and name, or the child would not run it.
        ASSERT_EQ(soundcheck::RunThisTestInChild("EqualizerDialogSound.RaisedBandIsHeardOnTheDevice",
                                                 {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file,
                                                  "SDL_DISKAUDIODELAY=0"}),
                  0);
        return;
    }
    constexpr int kRate = 44100;
    // This test has no fixture, so it sets up the editor state itself and shuts it down before
    // measuring.
    EditorStateInit();
    std::memset(&EditorState().m_Config, 0, sizeof(EditorState().m_Config));
    EditorState().m_Config.m_EqualizerUse = 1;
    PublishEditorConfig();
    // At 44100 frames of 4 bytes a second of sound takes 176400 bytes, so the ring holds a little
    // over one second.
    EditorState().m_SoundRingBuf->AllocBuf(192000);
    CWave wave;
    tagEqualizerPara* eq = wave.SetEqualizer(2, kRate, 16, 0.0);
    {
        // The inner block ends the sound object before DelEqualizer frees the parameters it was
        // given.
        CSound sound;
        sound.m_EqualizerParam = eq;
        sound.Start(2, kRate, 16, EditorState().m_SoundRingBuf, -1);
        auto dlg = std::make_shared<DlgEqualizer>(EditorState().m_Config);
        dlg->window();
        // Four seconds are 176400 frames, or 705600 bytes in 16-bit stereo. Half of that, 352800
        // bytes, marks the two seconds before the band is raised.
        const soundcheck::Bytes tone = soundcheck::Tone16(2, kRate * 4, 1000, kRate, {2000, 2000});
        // Atomic, because the feeder thread writes it while this thread polls it.
        std::atomic<size_t> written{0};
        // The second half waits until the band is raised: the disk driver
        // takes sound as fast as it comes, so the whole tone could otherwise
        // pass before the dialog's tick.
        std::promise<void> raised;
        // Waiting on a shared future can be repeated, as the feeder does for each block of the
        // second half. Once the promise is set, these waits return at once.
        const std::shared_future<void> bandRaised = raised.get_future().share();
        std::thread feeder([&] {
            for (size_t pos = 0; pos < tone.size(); pos += 8192) {
                // Blocks are 8192 bytes, so the first one held back starts at 360448. By then
                // `written` has already passed the 352800 that the main thread waits for.
                if (pos >= tone.size() / 2) bandRaised.wait();
                const auto len = static_cast<int32_t>(std::min<size_t>(8192, tone.size() - pos));
                // The tone is longer than the ring, so this blocks until the sound side has made
                // room.
                EditorState().m_SoundRingBuf->Write(tone.data() + pos, len, INFINITE);
                written = pos + static_cast<size_t>(len);
            }
        });
        QElapsedTimer t;
        t.start();
        while (written < tone.size() / 2 && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        dlg->m_MyWindow()->findChild<QSlider*>("m_Slider1k")->setValue(12);
        // The settings change within this pump. Releasing the feeder earlier could let the second
        // half through with the old band.
        Pump(250);  // the dialog's tick writes the settings
        // Must come before join(), since the feeder is waiting for it and would not end otherwise.
        raised.set_value();
        feeder.join();
        // Waits up to about 3 seconds for the ring to drain. The further 300 ms are for sound
        // already taken from the ring but not yet written out.
        for (int i = 0; i < 300 && EditorState().m_SoundRingBuf->GetValidSize() > 0; ++i) Sleep(10);
        Sleep(300);
        sound.Stop();
        EXPECT_EQ(EditorState().m_Config.m_EqualizerDB[5], 12);
        dlg->onOk();
    }
    wave.DelEqualizer(eq);
    EditorStateShutdown();
    const soundcheck::Bytes file = zemtest::ReadFileBytes(getenv("SDL_DISKAUDIOFILE"));
    const std::vector<double> left = soundcheck::Channel16(file, 2, 0);
    // Skips the silence at the start of the file, so the times below count from the start of the
    // tone.
    size_t first = 0;
    while (first < left.size() && left[first] == 0) ++first;
    ASSERT_GT(left.size(), first + kRate * 3);
    // The end is four seconds after the start of the tone, or the end of the file if that comes
    // sooner. Silence after the tone is left out this way.
    const size_t end = first + kRate * 4 <= left.size() ? first + kRate * 4 : left.size();
    // Measures from 0.1 to 0.6 seconds into the tone, clear of its beginning and well before the
    // band is raised.
    const double before = soundcheck::Rms(soundcheck::Channel16(file, 2, 0, first + 4410, kRate / 2));
    // Measures one second that stops 0.1 seconds short of the end. For a full tone that is 2.9 to
    // 3.9 seconds, after the change at about two.
    const double after = soundcheck::Rms(soundcheck::Channel16(file, 2, 0, end - kRate - 4410, kRate));
    // A rise of 12 dB is a factor of about 3.98, which takes the amplitude of 2000 to about 7960,
    // far from the 16-bit limit. The tolerance admits factors from about 3.35 to 4.73.
    EXPECT_NEAR(20 * std::log10(after / before), 12.0, 1.5);
}
