// The recording dialog: what OK takes and refuses (and that a refusal
// stores nothing), how the record picks the target, sound input and boost
// items, the ZEM switch's extension and quality, the enabling, the
// defaults, the level meter's blocks, and the options dialog's round trip.
// The meter against a real capture device is DlgCaptureMeterChild (SDL's disk
// driver; ctest runs it as capture_widgets_meter_disk).

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "AudioIn.h"
#include "DlgCaptureEx.h"
#include "InternalAudio.h"
#include "LevelMeterView.h"
#include "MyBaseView.h"
#include "TestSupport.h"
#include "dlgcapture_test_support.h"

using namespace screnvo;

using namespace dlgcapture_test;
using namespace widgets_test;

namespace {

QStringList Items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Puts fakes behind the dialog's links to the system, so that displays, sound devices and the
// desktop folder are the same on whatever machine runs the tests.
class DlgCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_DialogCount.load(), 0);
        // The links are shared by the whole process. The lambdas capture the fixture and read its
        // members when called, so a test can change the displays or devices between two dialogs.
        tagDlgCaptureLinks& l = DlgCaptureLinks();
        l.displayNames = [this] { return displays; };
        l.systemSound = [this] { return systemSound; };
        l.exclusionAvailable = [] { return true; };
        l.desktopFolder = [] { return std::string("/home/u/デスクトップ"); };
        l.dialogStyle = [] { return 4; };
        l.inputDevices = [this] { return devices; };
    }
    void TearDown() override
    {
        // Clears the links while the fixture still exists. Lambdas left behind would hold a
        // dangling pointer to it.
        DlgCaptureLinks() = {};
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // A dialog shown modeless on the main thread over `mode`.
    std::shared_ptr<DlgCapture> Open(const tagRecMode& mode)
    {
        auto dlg = std::make_shared<DlgCapture>();
        dlg->setM_RecMode(mode);
        dlg->doModeless(nullptr);
        return dlg;
    }
    // Cancel ends the dialog, and stopAudio then ends the metering it may have started on opening,
    // so that no meter runs on into the next dialog.
    void Close(const std::shared_ptr<DlgCapture>& dlg)
    {
        dlg->m_ButtonCancel->click();
        dlg->stopAudio();
    }

    std::vector<std::string> displays{"Main", "Side"};
    // Empty by default, and with systemSound false there is no sound input at all. A test that
    // needs the sound box to stay on has to supply one.
    std::vector<std::string> devices;
    bool systemSound = false;
};

TEST_F(DlgCaptureTest, OkChecksFrameRateAndQualityFirst)
{
    // The frame rate may run from 1 to 60 and the quality from 0 to 100, ends included. Blanks
    // around a number are fine, but letters after it are not, and "nan" and "inf" are refused
    // although strtod would read them. With both fields wrong, as in the last row, the frame rate
    // is the one reported.
    const struct {
        const char* fps;
        const char* quality;
        const char* message;  // null: accepted
    } rows[] = {
        {"0.5", "90", DlgCapture::kFrameRateText},
        {"60.01", "90", DlgCapture::kFrameRateText},
        {"abc", "90", DlgCapture::kFrameRateText},
        {"nan", "90", DlgCapture::kFrameRateText},
        {"inf", "90", DlgCapture::kFrameRateText},
        {"30abc", "90", DlgCapture::kFrameRateText},
        {"", "90", DlgCapture::kFrameRateText},
        {"1", "90", nullptr},
        {"60", "90", nullptr},
        {" 29.97 ", "90", nullptr},
        {"30", "-1", DlgCapture::kQualityText},
        {"30", "101", DlgCapture::kQualityText},
        {"30", "x", DlgCapture::kQualityText},
        {"30", "50x", DlgCapture::kQualityText},
        {"30", "0", nullptr},
        {"30", "100", nullptr},
        {"0.5", "x", DlgCapture::kFrameRateText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fps) + " / " + row.quality);
        // A copy of the record as it was before the dialog, against which the refused rows are
        // compared field by field.
        const tagRecMode before = GoodMode();
        auto dlg = std::make_shared<DlgCapture>();
        dlg->setM_RecMode(before);
        QStringList messages;
        const int64_t r = RunModal<DlgCapture>(dlg, "DlgCapture", [&](DlgCapture& d) {
            // Fields that a refusal must not store.
            d.m_PopupMode->setCurrentIndex(1);
            d.m_CheckArea->setChecked(true);
            d.m_TextPath->setText("/tmp/other.mp4");
            d.m_CheckOnlyPreview->setChecked(true);
            d.m_TextFPS->setText(row.fps);
            d.m_TextQuality->setText(row.quality);
            if (row.message) {
                // The dialog is still open after the box: Cancel ends it.
                AnswerMessage(&messages, [&d] {
                    EXPECT_TRUE(d.m_MyWindow()->isVisible());
                    d.m_ButtonCancel->click();
                });
            }
            d.m_ButtonRec->click();
        });
        const tagRecMode& m = dlg->m_RecMode();
        if (row.message) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(messages, QStringList{QString::fromUtf8(row.message)});
            // The controls were changed before OK, so one value stored ahead of the checks would
            // show up here. A refusal must leave the whole record alone, including the fields that
            // were valid.
            EXPECT_EQ(m.displayno, before.displayno);
            EXPECT_EQ(m.areaset, before.areaset);
            EXPECT_STREQ(m.path, before.path);
            EXPECT_EQ(m.onlypreview, before.onlypreview);
            EXPECT_EQ(m.framerate, before.framerate);
            EXPECT_EQ(m.quality, before.quality);
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(messages.isEmpty());
            // strtod skips the leading blank of " 29.97 " and stops at the trailing one, so it
            // gives the 29.97 that the dialog should have stored.
            EXPECT_DOUBLE_EQ(m.framerate, std::strtod(row.fps, nullptr));
            EXPECT_EQ(m.quality, std::atoi(row.quality));
            EXPECT_EQ(m.displayno, 1);
            EXPECT_EQ(m.areaset, 1);
            EXPECT_EQ(m.width, 128);
            EXPECT_STREQ(m.path, "/tmp/other.mp4");
            EXPECT_EQ(m.onlypreview, 1);
        }
    }
}

TEST_F(DlgCaptureTest, TargetItemsFollowTheDisplayTable)
{
    const struct {
        int32_t displayno;
        // With two displays the window item is at index 2. Negative numbers select it, while 2 and
        // 5 name displays that do not exist and fall back to the first.
        int selected;
    } rows[] = {{0, 0}, {1, 1}, {5, 0}, {2, 0}, {-1, 2}, {-7, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.displayno);
        tagRecMode m = GoodMode();
        m.displayno = row.displayno;
        auto dlg = Open(m);
        EXPECT_EQ(Items(dlg->m_PopupMode),
                  (QStringList{"ディスプレイ0 - Main", "ディスプレイ1 - Side", "指定ウインドウ"}));
        EXPECT_EQ(dlg->m_PopupMode->currentIndex(), row.selected);
        Close(dlg);
    }
    // OK with the window item: the window is picked by a click afterwards.
    displays = {"Main", ""};
    auto dlg = Open(GoodMode());
    EXPECT_EQ(dlg->m_PopupMode->itemText(1), "ディスプレイ1 - ");
    // Item 2 lies past the two displays and is stored as -1, the same value that selects the
    // window item when a dialog opens. The empty display name just leaves the title without its
    // last part.
    dlg->m_PopupMode->setCurrentIndex(2);
    dlg->m_ButtonRec->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 1);
    EXPECT_EQ(dlg->m_RecMode().displayno, -1);
    dlg->stopAudio();
}

TEST_F(DlgCaptureTest, SoundInputListAndSelection)
{
    // Devices with equal names are told apart by a number, so the second "Mic" becomes "Mic #1"
    // and can be found again by that title. A stored name that is not in the list falls back to
    // the default input at index 0. The computer's sound has an item of its own just when the link
    // reports it.
    const struct {
        std::vector<std::string> devices;
        bool systemSound;
        const char* stored;
        uint8_t audio;
        QStringList items;
        int selected;
        uint8_t audioAfter;
    } rows[] = {
        {{"Mic", "Mic", "USB"}, false, "Mic #1", 0, {"規定の入力デバイス", "Mic", "Mic #1", "USB"}, 2, 0},
        {{"Mic"}, true, "----", 0, {"規定の入力デバイス", "内部音声", "Mic"}, 0, 0},
        {{"Mic"}, true, "内部音声", 0, {"規定の入力デバイス", "内部音声", "Mic"}, 1, 0},
        {{"Mic"}, false, "内部音声", 0, {"規定の入力デバイス", "Mic"}, 0, 0},
        // The computer's sound alone counts as an input: the box stays on.
        {{}, true, "----", 1, {"規定の入力デバイス", "内部音声"}, 0, 1},
        // Nothing to record from: the box goes off with the setting.
        {{}, false, "----", 1, {"規定の入力デバイス"}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        devices = row.devices;
        systemSound = row.systemSound;
        tagRecMode m = GoodMode();
        m.audio = row.audio;
        std::strcpy(m.curaudioname, row.stored);
        auto dlg = Open(m);
        EXPECT_EQ(Items(dlg->outletAudio), row.items);
        EXPECT_EQ(dlg->outletAudio->currentIndex(), row.selected);
        // Opening the dialog is enough to change the record: a stored name such as "----" is
        // replaced by the title of the item that was selected for it.
        EXPECT_EQ(dlg->m_RecMode().curaudioname, row.items[row.selected].toStdString());
        EXPECT_EQ(dlg->m_RecMode().audio, row.audioAfter);
        EXPECT_EQ(dlg->outletCheckAudio->isChecked(), row.audioAfter != 0);
        Close(dlg);
    }
    // Titles the sound capture takes: those RecordEx names devices by.
    EXPECT_EQ(CaptureDeviceDisplayNames({"Mic", "Mic"}), (std::vector<std::string>{"Mic", "Mic #1"}));
}

TEST_F(DlgCaptureTest, BoostItemFromTheRatio)
{
    // The ratios 1, 2, 8 and 16 find their own item. Values between the steps or outside them,
    // such as 3, 0 and 32, show as 1.0.
    const struct {
        int32_t ratio;
        const char* shown;
    } rows[] = {{1, "1.0倍"}, {2, "2.0倍"}, {3, "1.0倍"}, {8, "8.0倍"}, {16, "16.0倍"}, {0, "1.0倍"}, {32, "1.0倍"}};
    for (const auto& row : rows) {
        tagRecMode m = GoodMode();
        m.boostratio = row.ratio;
        m.volume = 37;
        auto dlg = Open(m);
        EXPECT_EQ(dlg->outletBoost->currentText(), QString::fromUtf8(row.shown)) << row.ratio;
        EXPECT_EQ(dlg->outletVolume->value(), 37);
        Close(dlg);
    }
    // The handlers store the item's factor and the slider's value.
    auto dlg = Open(GoodMode());
    // The factor is 2 to the power of the item's index: item 4 gives 16, item 2 gives 4 and item 0
    // gives 1.
    for (const auto& [item, ratio] : {std::pair{4, 16}, {2, 4}, {0, 1}}) {
        dlg->outletBoost->setCurrentIndex(item);
        dlg->onBoostChange();
        EXPECT_EQ(dlg->m_RecMode().boostratio, ratio);
    }
    // No handler is called here: QSlider emits valueChanged for a change made in code too, and the
    // record has to follow it.
    dlg->outletVolume->setValue(12);
    EXPECT_EQ(dlg->m_RecMode().volume, 12);
    Close(dlg);
}

TEST_F(DlgCaptureTest, ZemSwitchChangesExtensionAndQuality)
{
    tagRecMode m = GoodMode();
    // The folder has a dot in its name and the file has none. A search for the last dot in the
    // whole path would cut it at "rec" and lose the file name.
    std::strcpy(m.path, "/tmp/rec.d/take");
    m.zemtype = 3;
    auto dlg = std::make_shared<DlgCapture>();
    dlg->setM_RecMode(m);
    QStringList messages;
    const int64_t r = RunModal<DlgCapture>(dlg, "DlgCapture", [&](DlgCapture& d) {
        // The two answers are nested because the second message is raised from within the answer
        // to the first. The outer one checks the state with ZEM on, arms the inner one and then
        // clicks the box again. The text fields are already changed when a message comes up.
        AnswerMessage(&messages, [&d, &messages] {
            // ZEM on with ZEM-DCT+: ".zem" appended and quality 50.
            EXPECT_EQ(d.m_TextPath->text(), "/tmp/rec.d/take.zem");
            EXPECT_EQ(d.m_TextQuality->text(), "50");
            EXPECT_TRUE(d.m_PopupZEM->isEnabled());
            AnswerMessage(&messages, [&d] {
                // Switching back replaces ".zem" instead of adding to it, and returns the quality
                // from 50 to 90.
                EXPECT_EQ(d.m_TextPath->text(), "/tmp/rec.d/take.mp4");
                EXPECT_EQ(d.m_TextQuality->text(), "90");
                EXPECT_FALSE(d.m_PopupZEM->isEnabled());
                d.m_ButtonCancel->click();
            });
            d.m_CheckZEM->click();
        });
        // Starts the whole chain, so the first answer has to be armed by now.
        d.m_CheckZEM->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(messages, (QStringList{DlgCapture::kToZemText, DlgCapture::kToMp4Text}));
    // The extension rule alone.
    const struct {
        const char* path;
        const char* want;
    } rows[] = {{"/tmp/a.mp4", "/tmp/a.zem"},
                {"~/rec.d/take", "~/rec.d/take.zem"},
                {"take", "take.zem"},
                {"a.b.c", "a.b.zem"},
                {"", ".zem"}};
    // Just the last extension is replaced, so "a.b.c" becomes "a.b.zem". A name without one gets
    // it appended, and an empty path becomes the bare extension.
    for (const auto& row : rows)
        EXPECT_EQ(DlgCapture::ChangeFileExt(row.path, ".zem"), QString::fromUtf8(row.want)) << row.path;
}

TEST_F(DlgCaptureTest, EnablingFollowsZemTypeAndSound)
{
    auto dlg = Open(GoodMode());
    DlgCapture& d = *dlg;
    // The quality field is greyed in two cases, ZEM on with type 0 or with type 1. With ZEM off
    // the type does not matter. The ZEM controls follow the ZEM box and the sound controls follow
    // the sound box, independently of each other.
    const struct {
        bool zem;
        int type;
        bool audio;
        bool quality, zemParts, soundParts;
    } rows[] = {
        {false, 0, false, true, false, false}, {false, 3, true, true, false, true},
        {true, 0, false, false, true, false},  {true, 1, true, false, true, true},
        {true, 2, false, true, true, false},   {true, 3, true, true, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.zem << r.type << r.audio);
        d.m_CheckZEM->setChecked(r.zem);
        d.m_PopupZEM->setCurrentIndex(r.type);
        d.outletCheckAudio->setChecked(r.audio);
        // setChecked does not emit clicked, and setCurrentIndex does not emit activated, so the
        // enabling is worked out by a direct call once the three controls are set.
        d.setupEnable();
        EXPECT_EQ(d.m_TextQuality->isEnabled(), r.quality);
        EXPECT_EQ(d.m_PopupZEM->isEnabled(), r.zemParts);
        EXPECT_EQ(d.m_CheckZEM3->isEnabled(), r.zemParts);
        EXPECT_EQ(d.m_CheckADPCM->isEnabled(), r.zemParts);
        EXPECT_EQ(d.outletAudio->isEnabled(), r.soundParts);
        EXPECT_EQ(d.outletBoost->isEnabled(), r.soundParts);
        EXPECT_EQ(d.outletVolume->isEnabled(), r.soundParts);
    }
    Close(dlg);
}

TEST_F(DlgCaptureTest, ExclusionBoxOnlyWhereTheCaptureCanDoIt)
{
    for (bool available : {true, false}) {
        // The link has to be replaced before the dialog opens, since the box is shown or hidden to
        // match its answer.
        DlgCaptureLinks().exclusionAvailable = [available] { return available; };
        auto dlg = Open(GoodMode());
        EXPECT_EQ(dlg->m_CheckExcludeMonitor->isVisible(), available);
        Close(dlg);
    }
}

TEST_F(DlgCaptureTest, DefaultSetsEveryControlAndValue)
{
    tagRecMode m{};
    // The fill leaves no zero byte, so the two strings would have no terminator and are emptied
    // below. The display number needs a real value as well: a number outside the table would
    // select item 0, which is already the default, and the check of the target would prove
    // nothing.
    std::memset(&m, 0x5A, sizeof m);  // every value other than its default
    m.displayno = 1;
    m.framerate = 12;
    m.quality = 5;
    m.limitsize = 3;
    m.path[0] = '\0';
    m.curaudioname[0] = '\0';
    auto dlg = Open(m);
    DlgCapture& d = *dlg;
    d.m_CheckZEM->setChecked(true);
    // ZEM with type 0 greys the quality field, so the button also has to work out the enabling
    // again and not just reset the values.
    d.m_PopupZEM->setCurrentIndex(0);
    d.m_ButtonDefault->click();

    // Gathered in a table and checked with EXPECT, so that one run names each control that is
    // wrong instead of stopping at the first.
    const struct {
        const char* name;
        bool same;
    } controls[] = {
        {"target", d.m_PopupMode->currentIndex() == 0},
        {"area", !d.m_CheckArea->isChecked()},
        {"frame rate", d.m_TextFPS->text() == "30.00"},
        {"quality", d.m_TextQuality->text() == "90"},
        {"sound", d.outletCheckAudio->isChecked()},
        {"input", d.outletAudio->currentIndex() == 0},
        {"boost", d.outletBoost->currentText() == "1.0倍"},
        {"volume", d.outletVolume->value() == 100},
        {"date", !d.m_CheckDate->isChecked()},
        {"path", d.m_TextPath->text() == "/home/u/デスクトップ/Screnvo.mp4"},
        {"zem", !d.m_CheckZEM->isChecked()},
        {"zem type", d.m_PopupZEM->currentText() == "ZEM-DCT"},
        {"zem3", !d.m_CheckZEM3->isChecked()},
        {"adpcm", !d.m_CheckADPCM->isChecked()},
        {"only preview", !d.m_CheckOnlyPreview->isChecked()},
        {"exclusion", !d.m_CheckExcludeMonitor->isChecked()},
        {"quality enabled", d.m_TextQuality->isEnabled()},
        {"zem type greyed", !d.m_PopupZEM->isEnabled()},
    };
    for (const auto& c : controls) EXPECT_TRUE(c.same) << c.name;

    const tagRecMode& s = d.m_RecMode();
    const struct {
        const char* name;
        // The fields differ in type, so they are widened to double to share one table. The
        // integers here are small enough to be held exactly.
        double got, want;
    } values[] = {
        {"audio", double(s.audio), 1},           {"boostratio", double(s.boostratio), 1},
        {"volume", double(s.volume), 100},       {"outwidth", double(s.outwidth), 854},
        {"outheight", double(s.outheight), 480}, {"timelimit", double(s.timelimit), 0},
        {"limitsec", double(s.limitsec), 60},    {"sizelimit", double(s.sizelimit), 0},
        {"limitsize", s.limitsize, 10.0},        {"deloldfile", double(s.deloldfile), 1},
        {"maxfilenum", double(s.maxfilenum), 2}, {"limitsleep", double(s.limitsleep), 0},
        {"limitloop", double(s.limitloop), 0},   {"cursor", double(s.cursor), 1},
        {"hidpi", double(s.hidpi), 0},           {"iconblink", double(s.iconblink), 1},
        {"icontext", double(s.icontext), 0},     {"outres", double(s.outres), 0},
        {"adddate", double(s.adddate), 0},       {"zemout", double(s.zemout), 0},
        {"zemtype", double(s.zemtype), 2},       {"zem3", double(s.zem3), 0},
        {"adpcm", double(s.adpcm), 0},
    };
    for (const auto& v : values) EXPECT_EQ(v.got, v.want) << v.name;
    // After the button the record holds "----" for the default input, not the title of the item
    // that is selected. Sound is switched on as well, although this fixture offers no input
    // device.
    EXPECT_STREQ(s.curaudioname, "----");
    // The path is the folder given by the desktopFolder link with the file name added to it, so it
    // does not depend on the user running the test.
    EXPECT_STREQ(s.path, "/home/u/デスクトップ/Screnvo.mp4");
    Close(dlg);
}

TEST_F(DlgCaptureTest, LongPathIsCutOnACharacterBoundary)
{
    auto dlg = Open(GoodMode());
    // 170 three-byte characters (510 bytes) and one more: 513 bytes.
    QString path = QStringLiteral("/");
    // With the slash the path takes 1 + 171 * 3 = 514 bytes in UTF-8.
    for (int i = 0; i < 171; ++i) path += QStringLiteral("録");
    dlg->m_TextPath->setText(path);
    dlg->m_ButtonRec->click();
    ASSERT_EQ(dlg->m_ModelessResult.load(), 1);
    const tagRecMode& m = dlg->m_RecMode();
    // The last character is dropped whole, which leaves 1 + 170 * 3 = 511 bytes. A cut in the
    // middle of it would leave bytes that are not valid UTF-8, and the text read back would differ
    // from the first 171 characters typed.
    EXPECT_EQ(std::strlen(m.path), 1u + 170u * 3u);
    EXPECT_EQ(QString::fromUtf8(m.path), path.left(171));
    dlg->stopAudio();
}

// 16-bit stereo frames with the given left and right values.
std::vector<uint8_t> Block(int frames, int16_t left, int16_t right)
{
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i) {
        // The sign changes from frame to frame, starting with the negative value, so the peak has
        // to be taken from absolute values. Left and right are interleaved, which makes a frame 4
        // bytes long.
        s.push_back(i % 2 ? left : int16_t(-left));
        s.push_back(i % 2 ? right : int16_t(-right));
    }
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    // Copies the samples out as bytes, 2 for each, before the local vector goes away.
    return {b, b + s.size() * 2};
}

TEST_F(DlgCaptureTest, MeterShowsThePeakOfWholeBlocks)
{
    // Without a device the dialog would switch the sound off on opening, and the meter would stay
    // at 0 for that reason.
    devices = {"Mic"};
    tagRecMode m = GoodMode();
    m.audio = 1;
    auto dlg = Open(m);
    DlgCapture& d = *dlg;
    d.stopAudio();  // the test feeds the meter itself
    const double full = 32767.0;
    // 100 ms of 44100 Hz stereo is 4410 frames.
    const auto half = Block(2205, 16384, 8192);
    // 2205 frames are 8820 bytes, half of the 17640 that make a block. They have to be kept until
    // the next call brings the rest.
    d.drawLevel(half.data(), int32_t(half.size()));
    EXPECT_EQ(d.outletLevel->levelL(), 0.0) << "half a block draws nothing yet";
    d.drawLevel(half.data(), int32_t(half.size()));
    // The completed block gives 16384 / 32767 on the left, about 0.5, and 8192 / 32767 on the
    // right, about 0.25.
    EXPECT_DOUBLE_EQ(d.outletLevel->levelL(), 16384 / full);
    EXPECT_DOUBLE_EQ(d.outletLevel->levelR(), 8192 / full);
    // Two blocks in one call: the higher of each side.
    auto two = Block(4410, 1000, 30000);
    const auto second = Block(4410, 20000, 10);
    two.insert(two.end(), second.begin(), second.end());
    // The peaks come from different blocks: 20000 on the left from the second, 30000 on the right
    // from the first. Showing just the last block would give 10 on the right.
    d.drawLevel(two.data(), int32_t(two.size()));
    EXPECT_DOUBLE_EQ(d.outletLevel->levelL(), 20000 / full);
    EXPECT_DOUBLE_EQ(d.outletLevel->levelR(), 30000 / full);
    // More than the ring holds is dropped whole.
    const auto huge = Block(60000, 32767, 32767);
    // These samples are at full scale, so taking in even one block of them would raise the level
    // to 1. The earlier reading has to stay.
    d.drawLevel(huge.data(), int32_t(huge.size()));
    EXPECT_DOUBLE_EQ(d.outletLevel->levelL(), 20000 / full);
    // No PCM: 0.
    d.drawLevel(nullptr, 0);
    EXPECT_EQ(d.outletLevel->levelL(), 0.0);
    EXPECT_EQ(d.outletLevel->levelR(), 0.0);
    // Sound off: 0 whatever comes.
    d.drawLevel(half.data(), int32_t(half.size()));
    d.outletCheckAudio->click();
    EXPECT_EQ(d.m_RecMode().audio, 0);
    EXPECT_FALSE(d.outletAudio->isEnabled());
    d.drawLevel(second.data(), int32_t(second.size()));
    EXPECT_EQ(d.outletLevel->levelL(), 0.0);
    Close(dlg);
}

TEST_F(DlgCaptureTest, OptionsDialogOkReachesTheRecordCancelDoesNot)
{
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        auto dlg = std::make_shared<DlgCapture>();
        dlg->setM_RecMode(GoodMode());
        auto ex = std::make_shared<DlgCaptureEx>();
        // Hands the dialog a prepared options dialog to open, which lets the test reach that
        // dialog's fields and buttons.
        dlg->m_NextSetupEx = ex;
        const int64_t r = RunModal<DlgCapture>(dlg, "DlgCapture", [&](DlgCapture& d) {
            // Armed before the options button is clicked further down, because the options dialog
            // has to be answered while the recording dialog is still running.
            WhenShown("DlgCaptureEx", [ex, ok, &d](QWidget*) {
                ex->m_TextWidth->setText("1000");
                ex->m_CheckCursor->setChecked(false);
                (ok ? ex->m_ButtonOk : ex->m_ButtonCancel)->click();
                // The record button once the options' thread has ended.
                auto* wait = new QTimer(d.m_MyWindow());
                QObject::connect(wait, &QTimer::timeout, wait, [wait, &d] {
                    // The view stays disabled while the options dialog is being finished. A click
                    // on the record button has to wait for that, so the state is polled every 5
                    // ms.
                    if (d.m_MyBaseView->m_DisableView()) return;
                    wait->stop();
                    d.m_ButtonRec->click();
                });
                wait->start(5);
            });
            d.m_ButtonSetupEx->click();
        });
        // The recording dialog ends with OK in both rounds. Just the button pressed in the options
        // dialog differs, so it alone decides whether 1000 or the old 854 is stored.
        EXPECT_EQ(r, 1);
        EXPECT_EQ(dlg->m_RecMode().outwidth, ok ? 1000 : 854);
        EXPECT_EQ(dlg->m_RecMode().cursor, ok ? 0 : 1);
    }
}

TEST_F(DlgCaptureTest, RunRecordingDialogCopiesBackOnlyAfterOk)
{
    for (bool ok : {true, false}) {
        tagRecMode mode = GoodMode();
        // Armed first, since RunRecordingDialog does not return until the dialog has been closed.
        WhenShown("DlgCapture", [ok](QWidget* w) {
            // The function keeps its dialog to itself, so the fields are looked up through the
            // window. This relies on the frame rate being the first line edit among the children;
            // a field created ahead of it would receive the 15 instead.
            auto* fps = w->findChildren<QLineEdit*>().at(0);
            fps->setText("15");
            // The buttons are found by their titles, so changing either title means changing it
            // here too. If neither matched, nothing would close the dialog.
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text() == (ok ? "収録開始" : "キャンセル")) b->click();
        });
        EXPECT_EQ(RunRecordingDialog(mode), ok ? 1 : 0);
        // Cancel has to leave the caller's 30, although 15 had been typed into the field.
        EXPECT_EQ(mode.framerate, ok ? 15.0 : 30.0);
    }
}

// ---- the meter against SDL's disk driver ----

// A tone file in the layout the first capture device is opened with.
bool WriteTone(const std::string& path, double amplitude, double seconds)
{
    const std::vector<tagAudioInDevice> devices = AudioInputDevices();
    if (devices.empty()) return false;
    // A device that does not report its rate or channel count is taken as kSourceRate and stereo,
    // so the file can still be written.
    const int32_t rate = devices[0].rate > 0 ? devices[0].rate : RecordEx::kSourceRate;
    const int32_t channels = devices[0].channels > 0 ? devices[0].channels : 2;
    std::vector<float> raw(size_t(rate * seconds) * size_t(channels));
    // The same sine value of 1000 Hz goes to each channel of a frame, so left and right should
    // meter alike. The samples are written as raw floats with no header.
    for (size_t f = 0; f < raw.size() / size_t(channels); ++f)
        for (int32_t c = 0; c < channels; ++c)
            raw[f * size_t(channels) + size_t(c)] = float(amplitude * std::sin(2 * M_PI * 1000.0 * double(f) / rate));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size() * sizeof(float)));
    return bool(out);
}

// Run by the CTest entry capture_widgets_meter_disk, with SDL's disk driver
// for the whole process (disabled children, never tests of their own).
class DlgCaptureMeterChild : public DlgCaptureTest {
protected:
    void SetUp() override
    {
        const char* driver = getenv("SDL_AUDIODRIVER");
        // Checked before the links are set up. A fatal failure in SetUp makes GoogleTest skip the
        // test body, so nothing is metered from a real device.
        ASSERT_TRUE(driver && std::string(driver) == "disk")
            << "needs SDL_AUDIODRIVER=disk (capture_widgets_meter_disk)";
        DlgCaptureTest::SetUp();
        // Must come after the base SetUp, which installs the fake list and would put it back.
        DlgCaptureLinks().inputDevices = nullptr;  // the driver's own device
        // Sends what the disk driver would play to the temporary folder.
        setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    }
    zemtest::TempDir dir;
};

// The prefix keeps GoogleTest from running this in an ordinary run; disabled tests have to be
// asked for.
TEST_F(DlgCaptureMeterChild, DISABLED_DefaultInputIsMeteredWithBoost)
{
    // A -20 dB tone: the meter reads about 0.1, and about 0.4 with boost 4.
    const std::string tone = dir / "tone.raw";
    setenv("SDL_DISKAUDIOFILEIN", tone.c_str(), 1);
    // The tone lasts 20 seconds and is written before a dialog opens the device. Both rounds read
    // the same file, and just the boost differs.
    ASSERT_TRUE(WriteTone(tone, 0.1, 20.0));
    // No sound server answers: the computer's sound is not offered, the
    // capture device still is.
    setenv("PULSE_SERVER", (dir / "no-server").c_str(), 1);
    // Removes the fixture's fixed answer, so that the dialog finds out for itself whether the
    // computer's sound can be recorded.
    DlgCaptureLinks().systemSound = nullptr;
    for (const auto& [ratio, level] : {std::pair{1, 0.1}, {4, 0.4}}) {
        SCOPED_TRACE(ratio);
        // A plain copy, because a lambda cannot capture a structured binding in C++17, and the
        // wait below needs the value.
        const double want = level;
        tagRecMode m = GoodMode();
        m.audio = 1;
        m.boostratio = ratio;
        auto dlg = Open(m);
        const QStringList items = Items(dlg->outletAudio);
        EXPECT_FALSE(items.contains(DlgCapture::kSystemSoundItem)) << items.join(",").toStdString();
        // The default item comes on top of the devices found. One item more would mean that the
        // computer's sound had slipped in.
        EXPECT_EQ(items.size(), 1 + qsizetype(AudioInputDevices().size()));
        EXPECT_EQ(dlg->meterSource(), DlgCapture::Meter::Device);
        EXPECT_EQ(dlg->meterDevice(), DlgCapture::kDefaultInputItem);
        // The level starts at 0 and needs some blocks to rise, so the test waits for 80 percent
        // first. The checks that follow allow 20 percent either way: 0.08 to 0.12 without boost
        // and 0.32 to 0.48 with a boost of 4.
        EXPECT_TRUE(SpinUntil([&] { return dlg->outletLevel->levelL() > want * 0.8; }, "the meter rises"));
        EXPECT_NEAR(dlg->outletLevel->levelL(), want, want * 0.2);
        EXPECT_NEAR(dlg->outletLevel->levelR(), want, want * 0.2);
        Close(dlg);
        // Closing has to let go of the device, or the next round would open it while the meter of
        // this one still held it.
        EXPECT_EQ(dlg->meterSource(), DlgCapture::Meter::None);
    }
}

}  // namespace
