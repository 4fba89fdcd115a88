/*
 * Edits the m_Zem output settings through a form: configToDialog carries settings to controls and
 * onOk carries them back, so the two mappings must stay inverse to each other. Popups are filled
 * before configToDialog selects in them. Choosing a compression proposes a key interval and, for
 * some, a quality, but nothing is stored until OK. Default is different: it writes the settings at
 * once and reloads the form. Both paths publish the settings after changing them.
 */
#include "DlgSetupZEM.h"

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

void DlgSetupZEM::loadNib(QDialog* window)
{
    Form f = MakeForm(window);
    m_PopupCompress = AddPopup(f, "動画圧縮", "m_PopupCompress");
    m_CheckHiCompress = AddCheck(f, "高圧縮", "m_CheckHiCompress");
    m_TextKey = AddText(f, "キーフレーム間隔", "m_TextKey");
    m_TextQuality = AddText(f, "画質(0〜100)", "m_TextQuality");
    m_PopupFreq = AddPopup(f, "周波数", "m_PopupFreq");
    m_PopupCh = AddPopup(f, "チャンネル", "m_PopupCh");
    m_PopupBits = AddPopup(f, "ビット", "m_PopupBits");
    m_PopupVolume = AddPopup(f, "音量", "m_PopupVolume");
    addSizeRateRows(window, f);
    m_TextSPEncode = AddCheckedText(f, &m_CheckSPEncode, "分割並列エンコード", "m_CheckSPEncode", "m_TextSPEncode");
    addButtons(window, f);
    // Only a choice of the user proposes values, not configToDialog.
    QObject::connect(m_PopupCompress, &QComboBox::activated, window, [this](int) { onCompress(); });
    // Uses clicked, which setChecked does not emit, so configToDialog has to call onSPEncode
    // itself after setting the box.
    QObject::connect(m_CheckSPEncode, &QCheckBox::clicked, window, [this](bool) { onSPEncode(); });
}

void DlgSetupZEM::awakeFromNib()
{
    // The item order is part of the stored format: onOk saves the index as the codec number, and
    // onCompress and the quality test depend on it too.
    Fill(m_PopupCompress, {"動画圧縮(YV12)", "可逆圧縮(RGB)", "非可逆圧縮(DCT)", "視聴用圧縮(DCT+)"});
    Fill(m_PopupFreq, kFullRates);
    Fill(m_PopupCh, kChannels);
    Fill(m_PopupBits, {"16Bit", "8Bit", "ADPCM"});
    Fill(m_PopupVolume, kVolumes);
    configToDialog();
}

void DlgSetupZEM::configToDialog()
{
    const tagEditorConfig& c = m_Settings;
    // A codec number beyond the table leaves these controls as built.
    if (c.m_ZemCompress <= 7) {
        // The codec number packs two controls: the remainder by 4 is the popup index, and 4 or
        // more means the high-compression box. So 6 shows index 2 with the box checked, and
        // quality is enabled because only indexes 2 and 3 use it.
        m_PopupCompress->setCurrentIndex(c.m_ZemCompress % 4);
        m_CheckHiCompress->setChecked(c.m_ZemCompress >= 4);
        m_TextQuality->setEnabled(c.m_ZemCompress % 4 >= 2);
    }
    ShowInt(m_TextKey, static_cast<int32_t>(c.m_ZemKeyInterval));
    // The narrowing makes the value signed, so a stored 65535 shows as -1.
    ShowInt(m_TextQuality, static_cast<int16_t>(c.m_ZemQuality));
    m_PopupFreq->setCurrentIndex(FullRateIndex(c.m_ZemFreq));
    m_PopupCh->setCurrentIndex(c.m_ZemChannels == 2 ? 0 : 1);
    // ADPCM is the fallback: 8 bits selects index 1 whatever the ADPCM flag says, 16 bits without
    // the flag selects 0, and everything else ends at 2.
    int bits = 2;
    if (c.m_ZemBits == 8) bits = 1;
    if (c.m_ZemBits == 16 && c.m_ZemAdpcm == 0) bits = 0;
    m_PopupBits->setCurrentIndex(bits);
    m_PopupVolume->setCurrentIndex(VolumeIndex(c.m_ZemNormalize, c.m_ZemAutoVolume));
    showSizeRate({c.m_ZemSizeUse, c.m_ZemWidth, c.m_ZemHeight, c.m_ZemFpsUse, c.m_ZemFps});
    m_CheckSPEncode->setChecked(c.m_ZemSplitEncode != 0);
    ShowInt(m_TextSPEncode, c.m_ZemSplitNum);
    onSPEncode();
}

void DlgSetupZEM::onOk()
{
    tagEditorConfig& c = m_Settings;
    // A popup without a selection returns -1, which would wrap to 65535 in the cast; it counts as
    // index 0 instead.
    const int compress = std::max(m_PopupCompress->currentIndex(), 0);
    c.m_ZemCompress = static_cast<uint16_t>(compress + (m_CheckHiCompress->isChecked() ? 4 : 0));
    int32_t v = 0;
    // When the field cannot be read the stored interval is kept; a number below 1 becomes 1.
    if (ReadInt(m_TextKey, &v)) c.m_ZemKeyInterval = static_cast<uint32_t>(std::max(v, 1));
    // Read even when the codec has no quality: the field keeps its value.
    if (ReadInt(m_TextQuality, &v)) c.m_ZemQuality = static_cast<uint16_t>(std::clamp(v, 0, 100));
    c.m_ZemFreq = static_cast<uint32_t>(FullRateFromIndex(m_PopupFreq->currentIndex()));
    c.m_ZemChannels = m_PopupCh->currentIndex() == 1 ? 1 : 2;
    switch (m_PopupBits->currentIndex()) {
    case 0: c.m_ZemBits = 16, c.m_ZemAdpcm = 0; break;
    case 1: c.m_ZemBits = 8, c.m_ZemAdpcm = 0; break;
    // ADPCM is stored as 16 bits plus the flag, the pair that configToDialog shows as index 2
    // again.
    case 2: c.m_ZemBits = 16, c.m_ZemAdpcm = 1; break;
    default: c.m_ZemBits = 16; break;
    }
    const int volume = m_PopupVolume->currentIndex();
    // Without a valid selection both volume settings keep their values.
    if (volume >= 0 && volume <= 2) {
        const tagVolumePair vol = VolumeFromIndex(volume);
        c.m_ZemNormalize = vol.normalize;
        c.m_ZemAutoVolume = vol.autoVolume;
    }
    // Stored even with the size off: the next showing starts from them.
    tagSizeRateValues sr{c.m_ZemSizeUse, c.m_ZemWidth, c.m_ZemHeight, c.m_ZemFpsUse, c.m_ZemFps};
    readSizeRate(sr);
    c.m_ZemSizeUse = sr.sizeUse;
    c.m_ZemWidth = sr.width;
    c.m_ZemHeight = sr.height;
    c.m_ZemFpsUse = sr.fpsUse;
    c.m_ZemFps = sr.fps;
    c.m_ZemSplitEncode = m_CheckSPEncode->isChecked() ? 1 : 0;
    // Stored even with the box off. The count is held to 2 to 16, so 1 becomes 2 and 40 becomes
    // 16.
    if (ReadInt(m_TextSPEncode, &v)) c.m_ZemSplitNum = static_cast<uint8_t>(std::clamp(v, 2, 16));
    // Comes after the last write, so the published copy holds the complete set, and before okEnd,
    // so it is in place when the run returns.
    PublishEditorConfig();
    okEnd();
}

void DlgSetupZEM::onDefault()
{
    SetZemOutputDefaults(m_Settings);
    PublishEditorConfig();
    // Reloading replaces whatever was typed but not yet confirmed; without it a following OK would
    // write the old control values over the defaults.
    configToDialog();
}

// Quality text is replaced only for the two DCT choices. The others disable the field but leave
// its number, which onOk still reads. The high-compression box plays no part here.
void DlgSetupZEM::onCompress()
{
    switch (m_PopupCompress->currentIndex()) {
    case 2:
        m_TextKey->setText(QStringLiteral("30"));
        m_TextQuality->setText(QStringLiteral("90"));
        m_TextQuality->setEnabled(true);
        break;
    case 3:
        m_TextKey->setText(QStringLiteral("90"));
        m_TextQuality->setText(QStringLiteral("50"));
        m_TextQuality->setEnabled(true);
        break;
    default:
        m_TextKey->setText(QStringLiteral("30"));
        m_TextQuality->setEnabled(false);
        break;
    }
}

void DlgSetupZEM::onSPEncode() { m_TextSPEncode->setEnabled(m_CheckSPEncode->isChecked()); }

}  // namespace zemcut
