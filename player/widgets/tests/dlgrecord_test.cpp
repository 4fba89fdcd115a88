// The recording dialog: which factors end it, what it stores for each file
// type, how stored values pick the items, the level meter it drives from a
// monitored test source, and the meter's bitmap at both scales.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

#include "DlgRecord.h"
#include "DlgWindowList.h"
#include "InternalAudio.h"
#include "LevelView.h"
#include "sound_input_support.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

// Gives a fresh stereo source at 44100 Hz, a 440 Hz sine of amplitude 0.5, so the meter tests know
// the level to expect.
CSoundInput* MakeTone() { return new TestSoundInput(44100, 2, Sine(440, 44100, 0.5)); }

// Puts the test source in place of real capture and runs each dialog over one settings record. A
// test scripts the dialog through Run and then reads the result and the record.
class DlgRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // WhenShown finds dialogs by name, so one left over from an earlier test could be taken
        // for the new one.
        ASSERT_EQ(g_DialogCount.load(), 0);
        SetSoundInputFactoryForTest(MakeTone);
    }
    void TearDown() override
    {
        SetSoundInputFactoryForTest(nullptr);
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // Runs the dialog modal; act works the controls and ends it.
    int64_t Run(std::function<void(DlgRecord&)> act)
    {
        // The callback holds a second reference to the dialog, so it is still alive while act
        // works on it. The callback has to be set before doDialog, which returns only when the
        // dialog has ended.
        auto dlg = std::make_shared<DlgRecord>(&settings);
        WhenShown("DlgRecord", [dlg, act](QWidget*) { act(*dlg); });
        return dlg->doDialog(nullptr, true);
    }
    // Handed to the dialog by pointer and kept between calls of Run, so a later dialog in the same
    // test opens with what an earlier one stored.
    tagRecordSettings settings;
};

TEST_F(DlgRecordTest, FactorOutsideTheRangeKeepsTheDialogOpen)
{
    // typed factor, accepted
    const struct {
        // Both ends of the range count as inside: 100 and 0.1 pass, 100.5 and 0.05 do not. "nan"
        // and "inf" are here because number parsers commonly accept them, so a check for readable
        // text alone would let them in.
        const char* text;
        bool accepted;
    } rows[] = {{"100", true},  {"0.1", true},  {"100.5", false}, {"0.05", false},
                {"abc", false}, {"nan", false}, {"inf", false},   {"", false}};
    for (const auto& row : rows) {
        QStringList messages;
        const int64_t r = Run([&](DlgRecord& d) {
            d.outletDoubleRatio->setText(QString::fromUtf8(row.text));
            if (!row.accepted) {
                // Registered before OK is clicked below, because that click is what brings up the
                // message.
                WhenShown("DlgMessage", [&messages, &d](QWidget* box) {
                    messages << box->findChild<QLabel*>("labelText1")->text();
                    // The dialog is still there; a good factor then ends it.
                    QTimer::singleShot(0, [&d] {
                        // The zero timer fires only from the event loop, so this retry comes after
                        // the message's own OK has been clicked. Clicking straight away would work
                        // the dialog while its message is still open.
                        d.outletDoubleRatio->setText(QStringLiteral("2"));
                        d.m_ButtonOk->click();
                    });
                    for (auto* b : box->findChildren<QPushButton*>())
                        if (b->text() == "OK") b->click();
                });
            }
            d.m_ButtonOk->click();
        });
        // Refused rows also end with 1, through the retry with "2".
        EXPECT_EQ(r, 1) << row.text;
        if (row.accepted) {
            EXPECT_TRUE(messages.isEmpty()) << row.text;
            EXPECT_DOUBLE_EQ(settings.m_VolumeRatio, std::stod(row.text));
        } else {
            // Comparing with a list of one also shows that the retry raised no second message.
            EXPECT_EQ(messages, QStringList{QString::fromUtf8(DlgRecord::kFactorText)}) << row.text;
            EXPECT_DOUBLE_EQ(settings.m_VolumeRatio, 2.0);
        }
    }
}

TEST_F(DlgRecordTest, TypeChoicesStoreTheirValuesAndStoredValuesPickItems)
{
    settings.m_TypeNo = 0;
    settings.m_Freq = 44100;
    settings.m_Bits = 8;
    ASSERT_EQ(Run([](DlgRecord& d) {
                  EXPECT_EQ(d.outletFreq->currentText(), "44100Hz");
                  EXPECT_EQ(d.outletBitrate->currentText(), "8Bit");
                  EXPECT_EQ(d.outletBitrateStr->text(), QString::fromUtf8("ビット数"));
                  EXPECT_EQ(d.outletDoubleRatio->text(), "1.000");
                  d.outletType->setCurrentIndex(1);
                  // The lists depend on the type, so onType has to refill them before items are
                  // picked; type 1 leaves two frequencies and rates in kbps.
                  d.onType();
                  EXPECT_EQ(d.outletFreq->count(), 2);
                  EXPECT_EQ(d.outletBitrate->currentText(), "192kbps");
                  // Picked by position: item 5 is stored as 96000 and frequency item 1 as 44100.
                  // The rate is kept in bits per second although the items read in kbps.
                  d.outletBitrate->setCurrentIndex(5);
                  d.outletFreq->setCurrentIndex(1);
                  d.m_ButtonOk->click();
              }),
              1);
    EXPECT_EQ(settings.m_TypeNo, 1);
    EXPECT_EQ(settings.m_Bitrate, 96000);
    EXPECT_EQ(settings.m_Freq, 44100);

    // Back to WAV: the stored 44100 picks its item; 16000 is in no list.
    for (const auto& [freq, item] : {std::pair<int32_t, const char*>{44100, "44100Hz"}, {16000, "8000Hz"}}) {
        settings.m_Freq = freq;
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding directly. The dialog opens with the stored type 1 and is switched back to 0, so
        // the pick is checked after a refill.
        Run([item = item](DlgRecord& d) {
            d.outletType->setCurrentIndex(0);
            d.onType();
            EXPECT_EQ(d.outletFreq->currentText(), item);
            d.m_ButtonCancel->click();
        });
    }
    // The last dialog showed 8000Hz for the stored 16000, so storing the choice would have changed
    // the value.
    EXPECT_EQ(settings.m_Freq, 16000) << "Cancel stores no choices";
}

TEST_F(DlgRecordTest, MonitoringDrivesTheMeterAndStopsWithTheDialog)
{
    // The device list comes from the driver; the test source stands in for
    // whatever device it names.
    if (CSoundInput::GetDeviceList().empty()) GTEST_SKIP() << "no capture device";
    ASSERT_EQ(Run([this](DlgRecord& d) {
                  ASSERT_NE(d.monitor(), nullptr);
                  // The level arrives while events are processed, so the test waits for it. 0.4
                  // lies clearly below the tone's amplitude of 0.5 and clearly above silence.
                  SpinUntil([&d] { return d.outletLevelMeter->levelL() > 0.4; }, "the meter shows the level");
                  EXPECT_NEAR(d.outletLevelMeter->levelR(), 0.49, 0.02);
                  d.outletDoubleRatio->setText(QStringLiteral("abc"));
                  // Set to a value that neither the text nor the fallback gives, so the 1.0 below
                  // can only come from onEnter. Unlike OK, onEnter does not refuse unreadable
                  // text.
                  settings.m_VolumeRatio = 7;
                  d.onEnter();
                  EXPECT_DOUBLE_EQ(settings.m_VolumeRatio, 1.0) << "unreadable text applies 1.0";
                  d.outletDoubleRatio->setText(QStringLiteral("1.5"));
                  d.m_ButtonOk->click();
                  // Checked right after the click and still inside the callback, so ending the
                  // monitor cannot be left to the destructor.
                  EXPECT_EQ(d.monitor(), nullptr) << "monitoring ends with the dialog";
              }),
              1);
}

// Declared here and defined in the second unnamed namespace below. Both blocks are the same
// namespace within one source file, so this names that function.
std::vector<tagWindowEntry> TwoWindows();

TEST_F(DlgRecordTest, OneApplicationsSoundAsksForItsWindow)
{
    // input of one application, window list answer (row; -1 Cancel),
    // result, the window recorded
    const struct {
        bool oneApp;
        int row;
        bool result;
        uint32_t window;
    } rows[] = {{true, 1, true, 0x600002}, {true, -1, false, 0}, {false, 0, true, 0}};
    for (const auto& r : rows) {
        // A value that no row expects, so a result of 0 shows that the old window was cleared and
        // not just left alone.
        g_RecordWindowID = 0x1234;
        settings.m_devlist.clear();
        auto dlg = std::make_shared<DlgRecord>(&settings);
        WhenShown("DlgRecord", [this, dlg, r](QWidget*) {
            // The entry is added once the dialog is up, at the end of both the settings' list and
            // the combo box. The box supplies the chosen position and the list the id, so the two
            // have to be extended together.
            tagAudioInputDev dev;
            dev.id = r.oneApp ? kInternalAudioApp : 7;
            std::snprintf(dev.name, sizeof dev.name, "%s", "input");
            settings.m_devlist.push_back(dev);
            dlg->outletDevice->addItem(QStringLiteral("input"));
            dlg->outletDevice->setCurrentIndex(dlg->outletDevice->count() - 1);
            dlg->m_ButtonOk->click();
        });
        bool listShown = false;
        // The window list is expected only for one application's sound. For the plain device
        // nothing answers it, and listShown must stay false.
        if (r.oneApp) {
            WhenShown("DlgWindowList", [&listShown, r](QWidget* w) {
                listShown = true;
                auto* table = w->findChild<QListWidget*>();
                ASSERT_NE(table, nullptr);
                // Row -1 chooses nothing and presses Cancel. The whole call then gives false,
                // although the record dialog itself had been accepted.
                if (r.row >= 0) table->setCurrentRow(r.row);
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text() == (r.row >= 0 ? QStringLiteral("OK") : QStringLiteral("キャンセル"))) b->click();
            });
        }
        EXPECT_EQ(RunRecordDialogs(dlg.get(), nullptr, true, TwoWindows), r.result) << r.oneApp << r.row;
        EXPECT_EQ(listShown, r.oneApp);
        EXPECT_EQ(g_RecordWindowID, r.window) << r.oneApp << r.row;
    }
    // The window id is global and would otherwise reach later tests.
    g_RecordWindowID = 0;
}

TEST(LevelViewBitmap, FullLevelFillsInsideTheBar)
{
    for (int scale : {1, 2}) {
        const int w = 40, h = 100;
        const QImage img = LevelView::MakeBitmap(w, h, scale, 1.0, 0.0);
        // Borders and bar width are given in unscaled pixels and multiplied, so scale 2 has a
        // border of 2 and a bar of 24.
        const int H = h * scale, r = scale, barW = 12 * scale;
        ASSERT_EQ(img.height(), H);
        // The cut comes before the scaling. For scale 2 the right bar starts at 22 * 2 = 44, while
        // 0.57 of the full 80 pixels would give 45.
        const int left = 9 * scale, right = 22 * scale;  // trunc(0.23 W), trunc(0.57 W)
        const QRgb black = 0xFF000000, green = 0xFF00FF00;
        // Left bar: green from r to H - r, a black border of r around it.
        EXPECT_EQ(img.pixel(left, H / 2), black) << scale;
        // For scale 1 the green covers rows 1 to 98 and columns 10 to 19. The checks take the
        // outermost green pixels and their black neighbours, so a fill one pixel off is noticed.
        EXPECT_EQ(img.pixel(left + r, r), green) << scale;
        EXPECT_EQ(img.pixel(left + r, r - 1), black) << scale;
        EXPECT_EQ(img.pixel(left + barW - r - 1, H - r - 1), green) << scale;
        EXPECT_EQ(img.pixel(left + barW - r, H / 2), black) << scale;
        EXPECT_EQ(img.pixel(left + r, H - r), black) << scale;
        // Right bar at level 0: all black; outside the bars: untouched.
        EXPECT_EQ(img.pixel(right + r, H / 2), black) << scale;
        // Zero means fully transparent, which differs from the opaque black of an empty bar.
        EXPECT_EQ(img.pixel(right - 1, H / 2), 0u) << scale;
        EXPECT_EQ(img.pixel(right + barW, H / 2), 0u) << scale;
    }
    // Half level: the fill starts half way down, plus r.
    const QImage half = LevelView::MakeBitmap(40, 100, 1, 0.5, 0.5);
    EXPECT_EQ(half.pixel(10, 50), 0xFF000000u);
    EXPECT_EQ(half.pixel(10, 51), 0xFF00FF00u);
}

}  // namespace

namespace {

std::vector<tagWindowEntry> TwoWindows()
{
    // The order is part of the tests: row 1 must be "Player" with 0x600002.
    std::vector<tagWindowEntry> list(2);
    std::snprintf(list[0].name, sizeof list[0].name, "Editor");
    list[0].window = 0x400001;
    std::snprintf(list[1].name, sizeof list[1].name, "Player");
    list[1].window = 0x600002;
    return list;
}

TEST(DlgWindowListTest, OkTakesTheChosenRowAndNeedsOne)
{
    // chosen row (-1 none), result, window
    const struct {
        int row;
        int64_t result;
        uint32_t window;
    } rows[] = {{1, 1, 0x600002}, {0, 1, 0x400001}, {-1, 0, 0}};
    for (const auto& r : rows) {
        // The dialog gets the function, not a finished list, and calls it for its entries.
        auto dlg = std::make_shared<DlgWindowList>(TwoWindows);
        WhenShown("DlgWindowList", [dlg, r](QWidget*) {
            EXPECT_EQ(dlg->outletTable->count(), 2);
            EXPECT_EQ(dlg->outletTable->item(1)->text(), "Player");
            if (r.row >= 0) dlg->outletTable->setCurrentRow(r.row);
            // With no row chosen, OK still closes the dialog, but with the result of a cancel, 0,
            // and window 0.
            dlg->m_ButtonOk->click();
        });
        EXPECT_EQ(dlg->doDialog(nullptr, true), r.result) << r.row;
        // The local reference keeps the dialog alive after it has closed, so the chosen window can
        // be read here.
        EXPECT_EQ(dlg->m_SelectedWindowID, r.window) << r.row;
    }
}

}  // namespace
