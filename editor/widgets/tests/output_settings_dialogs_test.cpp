// The output settings dialogs (ZEM, MP4, WAV, M4A): settings block ->
// controls -> OK -> settings block, with the limits, the codec proposals,
// the enabling of dependent fields and the default button.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "DlgEncodeSettings.h"
#include "DlgSetupZEM.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "OutputSettings.h"

using namespace zemcut;

namespace {

using zemcut::DlgM4AEnc;
using zemcut::DlgMP4Enc;
using zemcut::DlgSetupZEM;
using zemcut::DlgWAVEnc;

// Runs the export dialogs against the editor's shared settings block. Tests put values in the
// block, open a dialog so that its controls fill from them, check or change the controls, press OK
// and read the block back. Stored values have to be in place before Open, because the controls are
// filled from the block there. Limits and fallbacks are checked on both sides: what a control
// shows for an odd value, and what OK then stores. The cancel test covers the default button,
// which writes to the block without OK.
class OutputDialogs : public EditorTestHome {
protected:
    void SetUp() override
    {
        // The base fixture goes first, then the defaults are written over the block, so values
        // left there by an earlier test cannot leak into this one.
        EditorTestHome::SetUp();
        MakeDefaultConfig(EditorState().m_Config, 1024, 768);
    }
    // The dialog built as a run builds it (controls filled from the editor's settings).
    template <typename Dlg>
    std::shared_ptr<Dlg> Open()
    {
        // The dialog gets the shared block itself, so what OK or the default button writes can be
        // read back through EditorState().
        auto d = std::make_shared<Dlg>(EditorState().m_Config);
        d->window();
        return d;
    }
};

// Compares the visible entry rather than its index, so a relabelled or reordered popup fails the
// check.
QString Text(QComboBox* p) { return p->currentText(); }

// ---- ZEM ----

struct ZemRow {
    const char* what;
    // Runs on a block just reset to defaults, before the dialog exists; null leaves the defaults
    // as they are.
    std::function<void(tagEditorConfig&)> stored;
    std::function<void(DlgSetupZEM&)> shown;  // checks on the controls
    std::function<void(DlgSetupZEM&)> edit;   // the user's changes before OK
    // Called without a null test, unlike the other three functions, so a row has to supply it; an
    // empty std::function would throw.
    std::function<void(const tagEditorConfig&)> after;
};

// Rows with no edit still press OK, which shows what merely opening and confirming the dialog does
// to a stored value.
TEST_F(OutputDialogs, ZemSettingsRoundTrip)
{
    const ZemRow rows[] = {
        {"rate 11025 kept", [](tagEditorConfig& c) { c.m_ZemFreq = 11025; },
         [](DlgSetupZEM& d) { EXPECT_EQ(Text(d.m_PopupFreq), "11025Hz"); }, nullptr,
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_ZemFreq, 11025u); }},
        {"unknown rate shows 44100", [](tagEditorConfig& c) { c.m_ZemFreq = 12345; },
         [](DlgSetupZEM& d) { EXPECT_EQ(Text(d.m_PopupFreq), "44100Hz"); }, nullptr,
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_ZemFreq, 44100u); }},
        {"limits",
         [](tagEditorConfig& c) {
             // These values lie outside the accepted range and are passed through the dialog
             // unedited, so the corrections seen afterwards come from the dialog and not from the
             // user.
             c.m_ZemSplitNum = 1;
             c.m_ZemKeyInterval = 0;
             c.m_ZemQuality = 150;
             c.m_ZemWidth = 10;
             c.m_ZemHeight = 20;
             c.m_ZemFps = 0.5;
         },
         [](DlgSetupZEM& d) {
             // The raw value is shown uncorrected. A split count of 1 reads "1" here and becomes 2
             // on OK; a rate of 0.5 reads "0.50" and becomes 1.0.
             EXPECT_EQ(d.m_TextSPEncode->text(), "1");
             EXPECT_EQ(d.m_TextFPS->text(), "0.50");
         },
         nullptr,
         [](const tagEditorConfig& c) {
             // The unary plus turns the field into a temporary value. EXPECT_EQ takes its
             // arguments by reference, which does not suit the unaligned fields of a packed block.
             EXPECT_EQ(+c.m_ZemSplitNum, 2);
             EXPECT_EQ(+c.m_ZemKeyInterval, 1u);
             EXPECT_EQ(+c.m_ZemQuality, 100);
             EXPECT_EQ(+c.m_ZemWidth, 32);
             EXPECT_EQ(+c.m_ZemHeight, 32);
             EXPECT_DOUBLE_EQ(+c.m_ZemFps, 1.0);
         }},
        {"upper limits", nullptr, nullptr,
         [](DlgSetupZEM& d) {
             // Here the out-of-range values are typed by the user instead of coming from the
             // block; 40 splits end up as 16.
             d.m_TextSPEncode->setText("40");
             d.m_TextFPS->setText("5000");
             d.m_TextQuality->setText("-3");
             // Too large for 32 bits. The stored result is 2147483647, the largest signed 32-bit
             // number, although the field is compared as unsigned.
             d.m_TextKey->setText("99999999999");
         },
         [](const tagEditorConfig& c) {
             EXPECT_EQ(+c.m_ZemSplitNum, 16);
             EXPECT_DOUBLE_EQ(+c.m_ZemFps, 999.0);
             EXPECT_EQ(+c.m_ZemQuality, 0);
             EXPECT_EQ(+c.m_ZemKeyInterval, 2147483647u);
         }},
        {"texts that are no numbers", [](tagEditorConfig& c) { c.m_ZemKeyInterval = 45; }, nullptr,
         [](DlgSetupZEM& d) {
             d.m_TextKey->setText("abc");
             // Number parsers commonly accept "nan" as a double, and comparisons with NaN are
             // false, so a plain lower and upper limit would not catch it.
             d.m_TextFPS->setText("nan");
             d.m_TextWidth->setText("");
         },
         [](const tagEditorConfig& c) {
             // The row stores 45 because the default interval is 30. Getting 45 back shows that
             // unreadable text keeps the stored value instead of resetting it to the default.
             EXPECT_EQ(+c.m_ZemKeyInterval, 45u);
             EXPECT_DOUBLE_EQ(+c.m_ZemFps, 15.0);
             EXPECT_EQ(+c.m_ZemWidth, 320);
         }},
        {"quality as a signed 16-bit number", [](tagEditorConfig& c) { c.m_ZemQuality = 0xFFFF; },
         [](DlgSetupZEM& d) { EXPECT_EQ(d.m_TextQuality->text(), "-1"); }, nullptr,
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_ZemQuality, 0); }},
        {"codec 5", [](tagEditorConfig& c) { c.m_ZemCompress = 5; },
         [](DlgSetupZEM& d) {
             // The codec number is the popup index plus 4 when high compression is ticked: 5 = 1 +
             // 4, so index 1 with the box on. OK puts the same sum together again.
             EXPECT_EQ(d.m_PopupCompress->currentIndex(), 1);
             EXPECT_TRUE(d.m_CheckHiCompress->isChecked());
             EXPECT_FALSE(d.m_TextQuality->isEnabled());
         },
         nullptr, [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_ZemCompress, 5); }},
        {"codec 2 without high compression", [](tagEditorConfig& c) { c.m_ZemCompress = 2; },
         [](DlgSetupZEM& d) {
             // Codec 2 is below 4, so the box stays off. Ticking it in the edit step gives 2 + 4 =
             // 6.
             EXPECT_EQ(Text(d.m_PopupCompress), "非可逆圧縮(DCT)");
             EXPECT_FALSE(d.m_CheckHiCompress->isChecked());
             EXPECT_TRUE(d.m_TextQuality->isEnabled());
         },
         [](DlgSetupZEM& d) { d.m_CheckHiCompress->setChecked(true); },
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_ZemCompress, 6); }},
        {"codec 9 leaves the controls as built", [](tagEditorConfig& c) { c.m_ZemCompress = 9; },
         [](DlgSetupZEM& d) {
             // 9 matches no choice, so nothing is selected from it. OK then reads index 0 with the
             // box off and stores codec 0, replacing the 9.
             EXPECT_EQ(d.m_PopupCompress->currentIndex(), 0);
             EXPECT_FALSE(d.m_CheckHiCompress->isChecked());
             EXPECT_TRUE(d.m_TextQuality->isEnabled());
         },
         nullptr, [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_ZemCompress, 0); }},
        {"ADPCM", [](tagEditorConfig& c) { c.m_ZemBits = 8; },
         [](DlgSetupZEM& d) { EXPECT_EQ(Text(d.m_PopupBits), "8Bit"); },
         [](DlgSetupZEM& d) { d.m_PopupBits->setCurrentIndex(2); },
         [](const tagEditorConfig& c) {
             // ADPCM is an entry of the bits popup but not a bit depth of its own: it is stored as
             // 16 bits plus a flag.
             EXPECT_EQ(+c.m_ZemBits, 16);
             EXPECT_EQ(+c.m_ZemAdpcm, 1);
         }},
        {"odd bits show ADPCM", [](tagEditorConfig& c) { c.m_ZemBits = 24; },
         [](DlgSetupZEM& d) { EXPECT_EQ(Text(d.m_PopupBits), "ADPCM"); }, nullptr,
         [](const tagEditorConfig& c) {
             // 24 has no entry of its own and lands on ADPCM, so confirming the dialog changes
             // both the bit depth and the flag.
             EXPECT_EQ(+c.m_ZemBits, 16);
             EXPECT_EQ(+c.m_ZemAdpcm, 1);
         }},
        {"no bits chosen keeps the ADPCM flag", [](tagEditorConfig& c) { c.m_ZemAdpcm = 1, c.m_ZemBits = 8; }, nullptr,
         [](DlgSetupZEM& d) { d.m_PopupBits->setCurrentIndex(-1); },
         [](const tagEditorConfig& c) {
             // With nothing selected the depth goes from 8 to 16, while the flag still holds the 1
             // stored beforehand.
             EXPECT_EQ(+c.m_ZemBits, 16);
             EXPECT_EQ(+c.m_ZemAdpcm, 1);
         }},
        {"mono, automatic volume",
         [](tagEditorConfig& c) {
             c.m_ZemChannels = 1;
             c.m_ZemAutoVolume = 1;
         },
         [](DlgSetupZEM& d) {
             EXPECT_EQ(Text(d.m_PopupCh), "1ch");
             EXPECT_EQ(Text(d.m_PopupVolume), "自動調整");
         },
         [](DlgSetupZEM& d) { d.m_PopupVolume->setCurrentIndex(1); },
         [](const tagEditorConfig& c) {
             EXPECT_EQ(+c.m_ZemChannels, 1u);
             // One popup stands for two flags. Choosing normalisation sets its flag and must also
             // clear the automatic one that was stored as 1.
             EXPECT_EQ(+c.m_ZemNormalize, 1);
             EXPECT_EQ(+c.m_ZemAutoVolume, 0);
         }},
        {"size, rate and split on",
         [](tagEditorConfig& c) {
             c.m_ZemSizeUse = 1;
             c.m_ZemFpsUse = 1;
             c.m_ZemSplitEncode = 1;
             c.m_ZemSplitNum = 4;
             c.m_ZemFps = 29.97;
         },
         [](DlgSetupZEM& d) {
             EXPECT_TRUE(d.m_TextWidth->isEnabled() && d.m_TextHeight->isEnabled());
             EXPECT_TRUE(d.m_TextFPS->isEnabled());
             EXPECT_TRUE(d.m_TextSPEncode->isEnabled());
             EXPECT_EQ(d.m_TextFPS->text(), "29.97");
         },
         [](DlgSetupZEM& d) {
             d.m_CheckSize->setChecked(false);
             // The box is changed from code, so the test calls the handler itself to bring the
             // dependent fields up to date.
             d.onSize();
             EXPECT_FALSE(d.m_TextWidth->isEnabled());
             // Setting the text works on a disabled field, and OK still stores it: the width
             // becomes 640 although the size switch is off.
             d.m_TextWidth->setText("640");
         },
         [](const tagEditorConfig& c) {
             EXPECT_EQ(+c.m_ZemSizeUse, 0);
             EXPECT_EQ(+c.m_ZemWidth, 640);
             EXPECT_EQ(+c.m_ZemFpsUse, 1);
             EXPECT_EQ(+c.m_ZemSplitEncode, 1);
             EXPECT_EQ(+c.m_ZemSplitNum, 4);
         }},
    };
    for (const ZemRow& r : rows) {
        // The rows share the same loop and a failed EXPECT does not stop it, so the trace is what
        // names the failing row.
        SCOPED_TRACE(r.what);
        // OK wrote the previous row's result into the shared block; without this reset the next
        // row would start from it.
        MakeDefaultConfig(EditorState().m_Config, 1024, 768);
        if (r.stored) r.stored(EditorState().m_Config);
        auto d = Open<DlgSetupZEM>();
        if (r.shown) r.shown(*d);
        if (r.edit) r.edit(*d);
        d->onOk();
        r.after(EditorState().m_Config);
    }
}

// The steps use one dialog and build on each other: a value that a codec does not propose must
// survive from the step before.
TEST_F(OutputDialogs, ZemCodecProposals)
{
    auto d = Open<DlgSetupZEM>();
    d->m_PopupCompress->setCurrentIndex(3);
    d->onCompress();
    EXPECT_EQ(d->m_TextKey->text(), "90");
    EXPECT_EQ(d->m_TextQuality->text(), "50");
    EXPECT_TRUE(d->m_TextQuality->isEnabled());
    d->m_PopupCompress->setCurrentIndex(1);
    d->onCompress();
    EXPECT_EQ(d->m_TextKey->text(), "30");
    // Index 1 proposes a key interval but no quality, so the 50 from the previous codec stays in
    // the now disabled field.
    EXPECT_EQ(d->m_TextQuality->text(), "50");
    EXPECT_FALSE(d->m_TextQuality->isEnabled());
    d->m_PopupCompress->setCurrentIndex(2);
    d->onCompress();
    EXPECT_EQ(d->m_TextKey->text(), "30");
    // Index 2 brings its own quality of 90, which replaces the 50 carried along so far.
    EXPECT_EQ(d->m_TextQuality->text(), "90");
    EXPECT_TRUE(d->m_TextQuality->isEnabled());
    // The quality of a codec without one is still stored.
    d->m_TextQuality->setText("70");
    d->m_PopupCompress->setCurrentIndex(0);
    d->onCompress();
    d->onOk();
    EXPECT_EQ(+EditorState().m_Config.m_ZemQuality, 70);
    // Index 0 plus 4, because the high compression box is ticked in the defaults and was not
    // touched here.
    EXPECT_EQ(+EditorState().m_Config.m_ZemCompress, 4);
}

// The default button writes at once; Cancel does not take it back.
TEST_F(OutputDialogs, DefaultsStayAfterCancel)
{
    tagEditorConfig defaults;
    // The arguments must match those in SetUp: the comparison below covers the whole block,
    // including settings that no dialog here writes.
    MakeDefaultConfig(defaults, 1024, 768);
    // Moves the export settings away from their defaults. A field left out would equal its default
    // whether or not the button writes it, so a new export field belongs here too.
    auto scramble = [](tagEditorConfig& c) {
        c.m_ZemCompress = 1, c.m_ZemQuality = 3, c.m_ZemKeyInterval = 7, c.m_ZemFreq = 8000, c.m_ZemChannels = 1;
        c.m_ZemBits = 8, c.m_ZemAdpcm = 1, c.m_ZemSizeUse = 1, c.m_ZemWidth = 99, c.m_ZemFpsUse = 1, c.m_ZemFps = 5;
        c.m_ZemNormalize = 1, c.m_ZemSplitEncode = 1, c.m_ZemSplitNum = 9;
        c.m_Mp4Quality = 1, c.m_Mp4Bitrate = 5, c.m_Mp4BitrateUse = 1, c.m_Mp4Freq = 44100, c.m_Mp4Channels = 1;
        c.m_Mp4AudioBitrate = 96000, c.m_Mp4AutoVolume = 1, c.m_Mp4SizeUse = 1, c.m_Mp4Width = 50;
        c.m_Mp4FpsUse = 1, c.m_Mp4Fps = 2, c.m_Mp4SoftEncode = 1;
        c.m_WavFreq = 8000, c.m_WavChannels = 1, c.m_WavBits = 8, c.m_WavNormalize = 1;
        c.m_M4aFreq = 44100, c.m_M4aChannels = 1, c.m_M4aBitrate = 128000, c.m_M4aAutoVolume = 1;
    };
    scramble(EditorState().m_Config);
    auto zem = Open<DlgSetupZEM>();
    zem->m_ButtonDefault->click();
    // The button also refills the controls: the interval reads 30 again instead of the scrambled
    // 7.
    EXPECT_EQ(zem->m_TextKey->text(), "30");
    EXPECT_EQ(Text(zem->m_PopupCompress), "非可逆圧縮(DCT)");
    EXPECT_TRUE(zem->m_CheckHiCompress->isChecked());
    // Typed after the defaults were written. Cancel must drop this 5, or the comparison below
    // finds it in the block.
    zem->m_TextKey->setText("5");
    zem->m_ButtonCancel->click();
    auto mp4 = Open<DlgMP4Enc>();
    mp4->m_ButtonDefault->click();
    // The box is the inverse of the stored flag: scrambling set m_Mp4SoftEncode to 1, and the
    // default ticks the box again.
    EXPECT_TRUE(mp4->m_CheckHWEncode->isChecked());
    mp4->onCancel();
    auto wav = Open<DlgWAVEnc>();
    wav->m_ButtonDefault->click();
    wav->onCancel();
    auto m4a = Open<DlgM4AEnc>();
    m4a->m_ButtonDefault->click();
    m4a->onCancel();
    // Compares every byte, so it proves both that the four buttons restored their fields and that
    // they changed nothing else in the block.
    EXPECT_EQ(std::memcmp(&EditorState().m_Config, &defaults, sizeof(defaults)), 0);
    // Each default button touches its own export only.
    scramble(EditorState().m_Config);
    // The temporary pointer keeps the dialog alive until the end of this statement, and no OK
    // follows: onDefault alone has to write the block.
    Open<DlgWAVEnc>()->onDefault();
    EXPECT_EQ(+EditorState().m_Config.m_WavFreq, 44100);
    // This 44100 is the scrambled M4A rate, not a default written by the WAV dialog, which happens
    // to use the same number for its own rate.
    EXPECT_EQ(+EditorState().m_Config.m_M4aFreq, 44100);
    EXPECT_EQ(+EditorState().m_Config.m_ZemFreq, 8000u);
    EXPECT_EQ(+EditorState().m_Config.m_Mp4SoftEncode, 1);
}

// ---- MP4, WAV, M4A ----

struct EncRow {
    const char* what;
    std::function<void(tagEditorConfig&)> stored;
    std::function<void(DlgMP4Enc&)> mp4;  // checks and changes before OK
    // Needed in every row, since the loop calls it without a null test; stored and mp4 may be
    // null.
    std::function<void(const tagEditorConfig&)> after;
};

// Same cycle as the ZEM table, but checks and edits share one function, so checks on the opened
// state must come before the changes.
TEST_F(OutputDialogs, Mp4SettingsRoundTrip)
{
    const EncRow rows[] = {
        {"rate 32000 shows 44100", [](tagEditorConfig& c) { c.m_Mp4Freq = 32000; },
         [](DlgMP4Enc& d) { EXPECT_EQ(Text(d.m_PopupFreq), "44100Hz"); },
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_Mp4Freq, 44100); }},
        {"audio bit rate 100000 shows 96kbps", [](tagEditorConfig& c) { c.m_Mp4AudioBitrate = 100000; },
         [](DlgMP4Enc& d) { EXPECT_EQ(Text(d.m_PopupBitrate), "96kbps"); },
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_Mp4AudioBitrate, 96000); }},
        {"audio bit rate 160000", [](tagEditorConfig& c) { c.m_Mp4AudioBitrate = 160000; },
         [](DlgMP4Enc& d) {
             EXPECT_EQ(Text(d.m_PopupBitrate), "160kbps");
             // The first entry is 320kbps; the block holds bits per second, hence 320000
             // afterwards.
             d.m_PopupBitrate->setCurrentIndex(0);
         },
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_Mp4AudioBitrate, 320000); }},
        {"quality -5, bit rate 0, width 16",
         [](tagEditorConfig& c) {
             // All three are below their limits and are raised on OK: -5 to 0, 0 to 1 and 16 to
             // 32.
             c.m_Mp4Quality = -5;
             c.m_Mp4Bitrate = 0;
             c.m_Mp4Width = 16;
         },
         [](DlgMP4Enc& d) {
             // Quality and bit rate exclude each other. With the bit rate switch off, quality can
             // be edited and the bit rate field is disabled, yet both are limited and stored.
             EXPECT_TRUE(d.m_TextQuality->isEnabled());
             EXPECT_FALSE(d.m_TextBitrate->isEnabled());
         },
         [](const tagEditorConfig& c) {
             EXPECT_EQ(+c.m_Mp4Quality, 0);
             EXPECT_EQ(+c.m_Mp4Bitrate, 1);
             EXPECT_EQ(+c.m_Mp4Width, 32);
         }},
        {"quality 250 and the bit rate on", [](tagEditorConfig& c) { c.m_Mp4Quality = 250; },
         [](DlgMP4Enc& d) {
             d.m_CheckBitrate->setChecked(true);
             d.onBitrate();
             EXPECT_FALSE(d.m_TextQuality->isEnabled());
             EXPECT_TRUE(d.m_TextBitrate->isEnabled());
             d.m_TextBitrate->setText("4000");
         },
         [](const tagEditorConfig& c) {
             // The quality field was disabled when OK was pressed, but its 250 is still cut to
             // 100.
             EXPECT_EQ(+c.m_Mp4Quality, 100);
             EXPECT_EQ(+c.m_Mp4BitrateUse, 1);
             EXPECT_EQ(+c.m_Mp4Bitrate, 4000);
         }},
        {"hardware box off", nullptr,
         [](DlgMP4Enc& d) {
             // A ticked box means m_Mp4SoftEncode is 0, so clearing it must store 1.
             EXPECT_TRUE(d.m_CheckHWEncode->isChecked());
             d.m_CheckHWEncode->setChecked(false);
         },
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_Mp4SoftEncode, 1); }},
        {"hardware box reopens off", [](tagEditorConfig& c) { c.m_Mp4SoftEncode = 1; },
         [](DlgMP4Enc& d) { EXPECT_FALSE(d.m_CheckHWEncode->isChecked()); },
         [](const tagEditorConfig& c) { EXPECT_EQ(+c.m_Mp4SoftEncode, 1); }},
        {"frame rate limits, mono, volume",
         [](tagEditorConfig& c) {
             c.m_Mp4Fps = 0.5;
             c.m_Mp4Channels = 1;
             c.m_Mp4Normalize = 1;
             c.m_Mp4FpsUse = 1;
         },
         [](DlgMP4Enc& d) {
             EXPECT_EQ(Text(d.m_PopupCh), "1ch");
             EXPECT_EQ(Text(d.m_PopupVolume), "正規化");
             EXPECT_TRUE(d.m_TextFPS->isEnabled());
             d.m_PopupVolume->setCurrentIndex(-1);
         },
         [](const tagEditorConfig& c) {
             EXPECT_DOUBLE_EQ(+c.m_Mp4Fps, 1.0);
             EXPECT_EQ(+c.m_Mp4Channels, 1);
             // With no volume entry selected this dialog falls back to automatic volume, and the
             // normalise flag stored as 1 is cleared.
             EXPECT_EQ(+c.m_Mp4Normalize, 0);
             EXPECT_EQ(+c.m_Mp4AutoVolume, 1);
         }},
        {"frame rate 5000", [](tagEditorConfig& c) { c.m_Mp4Fps = 5000; }, nullptr,
         [](const tagEditorConfig& c) { EXPECT_DOUBLE_EQ(+c.m_Mp4Fps, 999.0); }},
    };
    for (const EncRow& r : rows) {
        SCOPED_TRACE(r.what);
        MakeDefaultConfig(EditorState().m_Config, 1024, 768);
        if (r.stored) r.stored(EditorState().m_Config);
        auto d = Open<DlgMP4Enc>();
        if (r.mp4) r.mp4(*d);
        d->onOk();
        r.after(EditorState().m_Config);
    }
}

// The two sound-only dialogs: rate, channels, bits (WAV) or bit rate
// (M4A), volume. Stored values and results in that order.
TEST_F(OutputDialogs, WavAndM4aSettingsRoundTrip)
{
    enum Kind { WAV, M4A };
    struct Row {
        const char* what;
        Kind kind;
        // Rate, channels, bits or bit rate, normalise flag, automatic volume flag, in the order of
        // the offset tables below.
        int32_t stored[5];
        // Four texts for five values, because the two volume flags share one popup.
        const char* shown[4];
        int popup;  // the popup the user changes (0..3), -1 none
        // An index of -1 clears the selection; the value is ignored when popup is -1.
        int index;
        int32_t after[5];
    };
    // The dialogs differ when both volume flags are 1. Both show normalisation, but M4A clears the
    // automatic flag on OK, while WAV with no volume chosen leaves both as stored. Other
    // fallbacks: 12345 becomes 44100, 6 channels become 1, and an M4A bit rate of 100000 becomes
    // 96000.
    const Row rows[] = {
        {"WAV 11025 kept",
         WAV,
         {11025, 2, 16, 0, 0},
         {"11025Hz", "2ch", "16Bit", "無変更"},
         -1,
         0,
         {11025, 2, 16, 0, 0}},
        {"WAV 8 bits mono", WAV, {8000, 1, 8, 0, 1}, {"8000Hz", "1ch", "8Bit", "自動調整"}, -1, 0, {8000, 1, 8, 0, 1}},
        {"WAV odd values",
         WAV,
         {12345, 6, 24, 0, 0},
         {"44100Hz", "1ch", "16Bit", "無変更"},
         -1,
         0,
         {44100, 1, 16, 0, 0}},
        {"WAV no rate chosen",
         WAV,
         {48000, 2, 16, 1, 0},
         {"48000Hz", "2ch", "16Bit", "正規化"},
         0,
         -1,
         {44100, 2, 16, 1, 0}},
        {"WAV no volume chosen",
         WAV,
         {48000, 2, 16, 1, 1},
         {"48000Hz", "2ch", "16Bit", "正規化"},
         3,
         -1,
         {48000, 2, 16, 1, 1}},
        {"M4A 32000 shows 44100",
         M4A,
         {32000, 2, 192000, 0, 0},
         {"44100Hz", "2ch", "192kbps", "無変更"},
         -1,
         0,
         {44100, 2, 192000, 0, 0}},
        {"M4A 96000",
         M4A,
         {48000, 1, 96000, 0, 1},
         {"48000Hz", "1ch", "96kbps", "自動調整"},
         -1,
         0,
         {48000, 1, 96000, 0, 1}},
        {"M4A 100000 stores 96000",
         M4A,
         {48000, 2, 100000, 1, 1},
         {"48000Hz", "2ch", "96kbps", "正規化"},
         -1,
         0,
         {48000, 2, 96000, 1, 0}},
        {"M4A choose 128kbps",
         M4A,
         {48000, 2, 320000, 0, 0},
         {"48000Hz", "2ch", "320kbps", "無変更"},
         2,
         4,
         {48000, 2, 128000, 0, 0}},
        {"M4A no bit rate chosen",
         M4A,
         {48000, 2, 320000, 0, 0},
         {"48000Hz", "2ch", "320kbps", "無変更"},
         2,
         -1,
         {48000, 2, 96000, 0, 0}},
        {"M4A no volume chosen",
         M4A,
         {48000, 2, 320000, 1, 0},
         {"48000Hz", "2ch", "320kbps", "正規化"},
         3,
         -1,
         {48000, 2, 320000, 0, 1}},
    };
    // Offsets, not pointers: the packed block's fields are not aligned.
    const size_t wav[5] = {offsetof(tagEditorConfig, m_WavFreq), offsetof(tagEditorConfig, m_WavChannels),
                           offsetof(tagEditorConfig, m_WavBits), offsetof(tagEditorConfig, m_WavNormalize),
                           offsetof(tagEditorConfig, m_WavAutoVolume)};
    // The order must match the WAV table and the rows, since the loop uses one index for all of
    // them.
    const size_t m4a[5] = {offsetof(tagEditorConfig, m_M4aFreq), offsetof(tagEditorConfig, m_M4aChannels),
                           offsetof(tagEditorConfig, m_M4aBitrate), offsetof(tagEditorConfig, m_M4aNormalize),
                           offsetof(tagEditorConfig, m_M4aAutoVolume)};
    auto* block = reinterpret_cast<uint8_t*>(&EditorState().m_Config);
    // Copies exactly four bytes, so each listed field has to be a 32-bit integer; a narrower one
    // would spill into its neighbour.
    auto put = [&](size_t off, int32_t v) { std::memcpy(block + off, &v, 4); };
    auto get = [&](size_t off) {
        int32_t v = 0;
        std::memcpy(&v, block + off, 4);
        return v;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const size_t* fields = r.kind == WAV ? wav : m4a;
        // There is no reset to defaults in this loop: a row sets the five fields it checks, and
        // the rest of the block carries over.
        for (int i = 0; i < 5; ++i) put(fields[i], r.stored[i]);
        std::shared_ptr<zemcut::DlgEncodeBase> d;
        // The third popup belongs to the concrete dialog, so it is fetched before the pointer is
        // narrowed to the common base.
        QComboBox* third = nullptr;
        if (r.kind == WAV) {
            auto w = Open<DlgWAVEnc>();
            third = w->m_PopupBit;
            d = w;
        } else {
            auto m = Open<DlgM4AEnc>();
            third = m->m_PopupBitrate;
            d = m;
        }
        // The order is that of Row::shown and also what Row::popup counts in, so 2 means bits for
        // WAV and bit rate for M4A.
        QComboBox* popups[4] = {d->m_PopupFreq, d->m_PopupCh, third, d->m_PopupVolume};
        // Has to run before the selection is changed, as it checks what the stored values alone
        // produced.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Text(popups[i]), r.shown[i]) << i;
        if (r.popup >= 0) popups[r.popup]->setCurrentIndex(r.index);
        d->onOk();
        // The index in the message tells which of the five fields differs.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(get(fields[i]), r.after[i]) << i;
    }
}

}  // namespace
