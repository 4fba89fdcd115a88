/*
 * Builds the forms for three exports and carries values between their widgets and the shared
 * settings record. In each dialog loadNib creates the rows, configToDialog turns stored values
 * into texts and popup indices, and onOk converts them back, publishes and ends the dialog.
 * onDefault skips the widgets: it resets the record, publishes, then reuses configToDialog to
 * refresh the open form. The widgets must exist before configToDialog runs, and the item lists
 * chosen in loadNib must match the index conversions used in the other two.
 */
#include "DlgEncodeSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "EditorConfig.h"
#include "EditorState.h"
#include "OutputDialogParts.h"
#include "OutputSettings.h"

namespace zemcut {

using namespace outdlg;

namespace {

// The sound rows the three share, in their order, with their items.
void AddSoundRows(Form& f, DlgEncodeBase* d, std::initializer_list<const char*> rates)
{
    // Stores into fields of DlgEncodeBase, so one helper serves all three dialogs. The caller's
    // rate list fixes the meaning of the popup index: kShortRates goes with ShortRateIndex and
    // ShortRateFromIndex, kFullRates with the FullRate pair.
    d->m_PopupFreq = AddPopup(f, "周波数", "m_PopupFreq");
    Fill(d->m_PopupFreq, rates);
    d->m_PopupCh = AddPopup(f, "チャンネル", "m_PopupCh");
    Fill(d->m_PopupCh, kChannels);
}

// Returns the popup instead of storing it, because MP4 and M4A each declare their own
// m_PopupBitrate and WAV has none.
QComboBox* AddBitratePopup(Form& f, const char* name)
{
    QComboBox* p = AddPopup(f, "音声ビットレート", name);
    Fill(p, kAudioBitrates);
    return p;
}

void AddVolumeRow(Form& f, DlgEncodeBase* d)
{
    d->m_PopupVolume = AddPopup(f, "音量", "m_PopupVolume");
    Fill(d->m_PopupVolume, kVolumes);
}

}  // namespace

// ---- MP4 ----

void DlgMP4Enc::loadNib(QDialog* window)
{
    Form f = MakeForm(window);
    m_TextQuality = AddText(f, "画質(0〜100)", "m_TextQuality");
    m_TextBitrate = AddCheckedText(f, &m_CheckBitrate, "ビットレート指定(kbps)", "m_CheckBitrate", "m_TextBitrate");
    AddSoundRows(f, this, kShortRates);
    m_PopupBitrate = AddBitratePopup(f, "m_PopupBitrate");
    AddVolumeRow(f, this);
    addSizeRateRows(window, f);
    m_CheckHWEncode = AddCheck(f, "ハードウェアエンコード", "m_CheckHWEncode");
    addButtons(window, f);
    // clicked reports user clicks and not setChecked, so configToDialog has to call onBitrate
    // itself.
    QObject::connect(m_CheckBitrate, &QCheckBox::clicked, window, [this](bool) { onBitrate(); });
}

void DlgMP4Enc::configToDialog()
{
    const tagEditorConfig& c = m_Settings;
    ShowInt(m_TextQuality, c.m_Mp4Quality);
    ShowInt(m_TextBitrate, c.m_Mp4Bitrate);
    m_CheckBitrate->setChecked(c.m_Mp4BitrateUse != 0);
    m_PopupFreq->setCurrentIndex(ShortRateIndex(c.m_Mp4Freq));
    // Index 0 stands for two channels; any stored count other than 2 shows as index 1.
    m_PopupCh->setCurrentIndex(c.m_Mp4Channels == 2 ? 0 : 1);
    m_PopupBitrate->setCurrentIndex(AudioBitrateIndex(c.m_Mp4AudioBitrate));
    m_PopupVolume->setCurrentIndex(VolumeIndex(c.m_Mp4Normalize, c.m_Mp4AutoVolume));
    showSizeRate({c.m_Mp4SizeUse, c.m_Mp4Width, c.m_Mp4Height, c.m_Mp4FpsUse, c.m_Mp4Fps});
    m_CheckHWEncode->setChecked(c.m_Mp4SoftEncode == 0);
    onBitrate();
}

void DlgMP4Enc::onOk()
{
    tagEditorConfig& c = m_Settings;
    int32_t v = 0;
    // Text that ReadInt rejects leaves the stored quality alone; a number is pulled into range, so
    // 150 is stored as 100 and -5 as 0.
    if (ReadInt(m_TextQuality, &v)) c.m_Mp4Quality = std::clamp(v, 0, 100);
    c.m_Mp4BitrateUse = m_CheckBitrate->isChecked() ? 1 : 0;
    // Stored even with the box off, so the number is kept for later; 0 becomes 1 and there is no
    // upper limit here.
    if (ReadInt(m_TextBitrate, &v)) c.m_Mp4Bitrate = std::max(v, 1);
    c.m_Mp4Freq = ShortRateFromIndex(m_PopupFreq->currentIndex());
    c.m_Mp4Channels = m_PopupCh->currentIndex() == 0 ? 2 : 1;
    c.m_Mp4AudioBitrate = AudioBitrateFromIndex(m_PopupBitrate->currentIndex());
    const tagVolumePair vol = VolumeFromIndex(m_PopupVolume->currentIndex());
    c.m_Mp4Normalize = vol.normalize;
    c.m_Mp4AutoVolume = vol.autoVolume;
    // Filled from the record first, so that a field readSizeRate leaves alone is written back with
    // its old value.
    tagSizeRateValues sr{c.m_Mp4SizeUse, c.m_Mp4Width, c.m_Mp4Height, c.m_Mp4FpsUse, c.m_Mp4Fps};
    readSizeRate(sr);
    c.m_Mp4SizeUse = sr.sizeUse;
    c.m_Mp4Width = sr.width;
    c.m_Mp4Height = sr.height;
    c.m_Mp4FpsUse = sr.fpsUse;
    c.m_Mp4Fps = sr.fps;
    c.m_Mp4SoftEncode = m_CheckHWEncode->isChecked() ? 0 : 1;
    PublishEditorConfig();
    okEnd();
}

void DlgMP4Enc::onDefault()
{
    SetMp4OutputDefaults(m_Settings);
    PublishEditorConfig();
    configToDialog();
}

void DlgMP4Enc::onBitrate()
{
    const bool on = m_CheckBitrate->isChecked();
    m_TextQuality->setEnabled(!on);
    m_TextBitrate->setEnabled(on);
}

// ---- WAV ----

void DlgWAVEnc::loadNib(QDialog* window)
{
    Form f = MakeForm(window);
    AddSoundRows(f, this, kFullRates);
    m_PopupBit = AddPopup(f, "ビット", "m_PopupBit");
    Fill(m_PopupBit, {"16Bit", "8Bit"});
    AddVolumeRow(f, this);
    addButtons(window, f);
}

void DlgWAVEnc::configToDialog()
{
    const tagEditorConfig& c = m_Settings;
    m_PopupFreq->setCurrentIndex(FullRateIndex(c.m_WavFreq));
    m_PopupCh->setCurrentIndex(c.m_WavChannels == 2 ? 0 : 1);
    // Any depth other than 8 shows as 16Bit, the same fallback onOk uses for an unselected popup.
    m_PopupBit->setCurrentIndex(c.m_WavBits == 8 ? 1 : 0);
    m_PopupVolume->setCurrentIndex(VolumeIndex(c.m_WavNormalize, c.m_WavAutoVolume));
}

void DlgWAVEnc::onOk()
{
    tagEditorConfig& c = m_Settings;
    c.m_WavFreq = FullRateFromIndex(m_PopupFreq->currentIndex());
    // With nothing selected (index -1) this gives 2 channels, whereas the MP4 and M4A test for
    // index 0 gives 1.
    c.m_WavChannels = m_PopupCh->currentIndex() == 1 ? 1 : 2;
    c.m_WavBits = m_PopupBit->currentIndex() == 1 ? 8 : 16;
    const int volume = m_PopupVolume->currentIndex();
    // An index outside 0 to 2, such as -1 for no selection, keeps both stored volume fields.
    if (volume >= 0 && volume <= 2) {
        const tagVolumePair vol = VolumeFromIndex(volume);
        c.m_WavNormalize = vol.normalize;
        c.m_WavAutoVolume = vol.autoVolume;
    }
    PublishEditorConfig();
    okEnd();
}

void DlgWAVEnc::onDefault()
{
    SetWavOutputDefaults(m_Settings);
    PublishEditorConfig();
    configToDialog();
}

// ---- M4A ----

void DlgM4AEnc::loadNib(QDialog* window)
{
    Form f = MakeForm(window);
    AddSoundRows(f, this, kShortRates);
    m_PopupBitrate = AddBitratePopup(f, "m_PopupBitrate");
    AddVolumeRow(f, this);
    addButtons(window, f);
}

void DlgM4AEnc::configToDialog()
{
    const tagEditorConfig& c = m_Settings;
    m_PopupFreq->setCurrentIndex(ShortRateIndex(c.m_M4aFreq));
    m_PopupCh->setCurrentIndex(c.m_M4aChannels == 2 ? 0 : 1);
    m_PopupBitrate->setCurrentIndex(AudioBitrateIndex(c.m_M4aBitrate));
    m_PopupVolume->setCurrentIndex(VolumeIndex(c.m_M4aNormalize, c.m_M4aAutoVolume));
}

void DlgM4AEnc::onOk()
{
    tagEditorConfig& c = m_Settings;
    c.m_M4aFreq = ShortRateFromIndex(m_PopupFreq->currentIndex());
    c.m_M4aChannels = m_PopupCh->currentIndex() == 0 ? 2 : 1;
    c.m_M4aBitrate = AudioBitrateFromIndex(m_PopupBitrate->currentIndex());
    const tagVolumePair vol = VolumeFromIndex(m_PopupVolume->currentIndex());
    c.m_M4aNormalize = vol.normalize;
    c.m_M4aAutoVolume = vol.autoVolume;
    PublishEditorConfig();
    okEnd();
}

void DlgM4AEnc::onDefault()
{
    SetM4aOutputDefaults(m_Settings);
    PublishEditorConfig();
    // Overwrites choices not yet confirmed with OK: the form is reread from the record.
    configToDialog();
}

}  // namespace zemcut
