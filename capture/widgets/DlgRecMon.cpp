/*
 * Runs the sound monitor's settings dialog directly on the caller's variables, through pointers
 * that may be null. loadNib builds and connects the controls and has to run before awakeFromNib,
 * which backs up the caller's values and fills the controls from them. After that an action writes
 * its value through the pointer, publishes it if it belongs to the equalizer, and restarts the
 * monitor unless it came from a slider. m_Filling marks the stretches where the code itself moves
 * the sliders, so that onSlider ignores them. cancelEnd copies the backups over the caller's
 * values, while OK has nothing left to write.
 */
#include "DlgRecMon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cstring>

#include "AudioIn.h"
#include "CnvDlgParts.h"
#include "InternalAudio.h"
#include "MyBaseView.h"
#include "RecMon.h"

namespace screnvo {

namespace {

// The index is the band number used throughout: the grid column, the slider and the place in
// m_EqualizerDB. Keep the order in step with the stored values; entry 10 is the boost.
constexpr const char* kBandNames[DlgRecMon::kBands] = {"32", "64", "125", "250", "500",  "1k",
                                                       "2k", "4k", "8k",  "16k", "Boost"};
constexpr const char kEqualizerOff[] = "使用しない";

// Integer division cuts toward zero, so the label is coarser than the slider: 125 shows as 12dB,
// -15 as -1dB and -5 as 0dB.
QString DbText(int tenths) { return QString::asprintf("%ddB", tenths / 10); }

// Takes the address of the caller's 128-byte field; null means the caller keeps no such name, and
// the choice is dropped.
void Store(char (*field)[128], const QString& title)
{
    if (field) screnvo::CSound::CopyDeviceName(*field, title.toStdString());
}

}  // namespace

// Loads the presets before the window exists, because the equalizer list is filled from them, and
// reduces the base class's result to 1 or 0.
int64_t DlgRecMon::doDialog(QWidget* parent, bool useModal)
{
    InitPreset();
    return MyModalDialog::doDialog(parent, useModal) != 0 ? 1 : 0;
}

void DlgRecMon::InitPreset() { m_Preset = BuiltinEqualizerPresets(); }

void DlgRecMon::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    window->setWindowTitle(QStringLiteral("サウンド入力モニター"));
    m_InputDevice = new QComboBox(v);
    m_OutputDevice = new QComboBox(v);
    m_Equalizer = new QComboBox(v);
    m_CheckAGC = new QCheckBox(QStringLiteral("自動音量調整"), v);
    m_CheckStereo = new QCheckBox(QStringLiteral("ステレオ強調"), v);
    grid->addWidget(new QLabel(QStringLiteral("入力デバイス:"), v), 0, 0, 1, 3);
    grid->addWidget(m_InputDevice, 0, 3, 1, 8);
    grid->addWidget(new QLabel(QStringLiteral("出力デバイス:"), v), 1, 0, 1, 3);
    grid->addWidget(m_OutputDevice, 1, 3, 1, 8);
    grid->addWidget(new QLabel(QStringLiteral("イコライザ:"), v), 2, 0, 1, 3);
    grid->addWidget(m_Equalizer, 2, 3, 1, 8);
    for (int i = 0; i < kBands; ++i) {
        auto* slider = new QSlider(Qt::Vertical, v);
        slider->setMinimumHeight(140);
        auto* label = new QLabel(v);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(40);
        auto* band = new QLabel(QString::fromUtf8(kBandNames[i]), v);
        band->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 3, i, Qt::AlignHCenter);
        grid->addWidget(slider, 4, i, Qt::AlignHCenter);
        grid->addWidget(band, 5, i, Qt::AlignHCenter);
        m_Slidertbl[size_t(i)] = slider;
        m_Stringtbl[size_t(i)] = label;
        // valueChanged also fires when code moves a slider, unlike the signals connected below, so
        // onSlider needs the m_Filling check.
        QObject::connect(slider, &QSlider::valueChanged, window, [this] { onSlider(); });
    }
    grid->addWidget(m_CheckAGC, 6, 0, 1, 5);
    grid->addWidget(m_CheckStereo, 6, 5, 1, 6);
    auto* buttons = new QHBoxLayout();
    m_ButtonCancel = new QPushButton(QStringLiteral("キャンセル"), v);
    m_ButtonOk = new QPushButton(QStringLiteral("OK"), v);
    m_ButtonOk->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(m_ButtonCancel);
    buttons->addWidget(m_ButtonOk);
    grid->addLayout(buttons, 7, 0, 1, kBands);
    // activated and clicked: only the user's choices, not the dialog's own.
    QObject::connect(m_InputDevice, &QComboBox::activated, window, [this] { onInputDevice(); });
    QObject::connect(m_OutputDevice, &QComboBox::activated, window, [this] { onOutputDevice(); });
    QObject::connect(m_Equalizer, &QComboBox::activated, window, [this] { onEqualizer(); });
    QObject::connect(m_CheckAGC, &QCheckBox::clicked, window, [this] { onCheckAGC(); });
    QObject::connect(m_CheckStereo, &QCheckBox::clicked, window, [this] { onCheckStereo(); });
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
    QObject::connect(m_ButtonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
}

void DlgRecMon::awakeFromNib()
{
    if (m_Preset.empty()) InitPreset();
    m_Filling = true;
    const char* inName = m_InDevName ? *m_InDevName : "";
    const char* outName = m_OutDevName ? *m_OutDevName : "";
    // The backups are taken before the input name is stored again further down: a device that is
    // gone is replaced there by the default entry, and Cancel must still bring back the old name.
    // The "%s" format keeps a percent sign in a device name from being read as a format.
    snprintf(m_Backup_InDevName, sizeof m_Backup_InDevName, "%s", inName);
    snprintf(m_Backup_OutDevName, sizeof m_Backup_OutDevName, "%s", outName);

    // Inputs titled as the capture finds them, so the stored title picks
    // the same device again.
    if (!m_InputDevices) {
        // Once filled, the list stays in the object, so a later run of the same dialog shows the
        // same inputs.
        m_InputDevices.emplace();
        for (const tagAudioInDevice& d : AudioInputDevices()) m_InputDevices->push_back(d.name);
    }
    m_InputDevice->clear();
    m_InputDevice->addItem(QString::fromUtf8(kRecMonDefaultInput));
    for (const std::string& title : CaptureDeviceDisplayNames(*m_InputDevices))
        m_InputDevice->addItem(QString::fromStdString(title));
    const int in = m_InputDevice->findText(QString::fromUtf8(inName), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 for a missing or empty name and 0 for the default entry; both end at the
    // default.
    m_InputDevice->setCurrentIndex(in > 0 ? in : 0);
    Store(m_InDevName, m_InputDevice->currentText());

    m_OutputDevice->clear();
    m_OutputDevice->addItem(QString::fromUtf8(kRecMonDefaultOutput));
    int out = 0;
    // Entry 0 is the default output, so list item i sits at i + 1: a match at i = 1 selects entry
    // 2. The first match wins. The web entry is added last, so with three devices it is entry 4,
    // and a stored web name overrides the match.
    for (int i = 0; i < m_OutDevNum && m_OutDevList; ++i) {
        m_OutputDevice->addItem(QString::fromUtf8(m_OutDevList[i].name));
        if (m_CurOutDev && out == 0 && strcmp(m_CurOutDev->name, m_OutDevList[i].name) == 0) out = i + 1;
    }
    m_OutputDevice->addItem(QString::fromUtf8(kRecMonWebOutput));
    if (strcmp(outName, kRecMonWebOutput) == 0) out = m_OutputDevice->count() - 1;
    m_OutputDevice->setCurrentIndex(out);

    m_Equalizer->clear();
    m_Equalizer->addItem(QString::fromUtf8(kEqualizerOff));
    for (const tagEqualizerPreset& p : m_Preset) m_Equalizer->addItem(QString::fromUtf8(p.name));
    const int sel = m_EqualizerSel ? *m_EqualizerSel : 0;
    // A stored number outside the list shows as the "off" entry, but the backup below keeps the
    // number as stored, so Cancel returns it unchanged.
    m_Equalizer->setCurrentIndex(sel >= 0 && sel < m_Equalizer->count() ? sel : 0);

    for (int i = 0; i < kBands; ++i) {
        const int16_t value = m_EqualizerDB ? m_EqualizerDB[i] : 0;
        m_Backup_audio_db[i] = value;
        QSlider* s = m_Slidertbl[size_t(i)];
        s->setRange(-180, 180);
        // With tracking on, valueChanged arrives during the drag, so the bands are published while
        // the user is still moving the slider.
        s->setTracking(true);
        s->setValue(value);
        m_Stringtbl[size_t(i)]->setText(DbText(value));
    }
    m_Backup_equalizerno = sel;
    m_Backup_AGC = m_EqualizerAutoVol ? *m_EqualizerAutoVol : 0;
    m_Backup_Stereo = m_EqualizerStereo ? *m_EqualizerStereo : 0;
    m_CheckAGC->setChecked(m_Backup_AGC != 0);
    m_CheckStereo->setChecked(m_Backup_Stereo != 0);
    m_Filling = false;
    UpdateEnable();
}

// Writes the setting and the label itself because onEqualizer calls it with m_Filling set, when
// onSlider returns early.
void DlgRecMon::setBand(int band, int value)
{
    m_Slidertbl[size_t(band)]->setValue(value);
    if (m_EqualizerDB) m_EqualizerDB[band] = int16_t(value);
    m_Stringtbl[size_t(band)]->setText(DbText(value));
}

void DlgRecMon::onInputDevice()
{
    Store(m_InDevName, m_InputDevice->currentText());
    PlayModeChange();
}

void DlgRecMon::onOutputDevice()
{
    Store(m_OutDevName, m_OutputDevice->currentText());
    PlayModeChange();
}

void DlgRecMon::onEqualizer()
{
    const int sel = m_Equalizer->currentIndex();
    if (m_EqualizerSel) *m_EqualizerSel = sel;
    m_Filling = true;
    for (int i = 0; i < kBands; ++i) {
        const bool preset = sel >= 1 && sel <= m_PresetDataNum();
        // Tenths of a dB, cut toward zero.
        setBand(i, preset ? int(m_Preset[size_t(sel - 1)].gain[i] * 10) : 0);
    }
    m_Filling = false;
    EqualizerChanged();
    UpdateEnable();
    PlayModeChange();
}

// Reads back all the bands whichever slider moved, since the signal is connected without a band
// number.
void DlgRecMon::onSlider()
{
    if (m_Filling) return;
    for (int i = 0; i < kBands; ++i) {
        const int value = m_Slidertbl[size_t(i)]->value();
        if (m_EqualizerDB) m_EqualizerDB[i] = int16_t(value);
        m_Stringtbl[size_t(i)]->setText(DbText(value));
    }
    // Hand-set bands are the custom entry; the monitor takes them with its
    // next block, no restart.
    m_Equalizer->setCurrentIndex(m_PresetDataNum());
    // The last preset is the custom entry: with the "off" entry at 0, its index equals the number
    // of presets. Setting the index from code does not emit activated, so onEqualizer does not run
    // and overwrite the bands just set by hand.
    if (m_EqualizerSel) *m_EqualizerSel = m_PresetDataNum();
    EqualizerChanged();
}

void DlgRecMon::onCheckAGC()
{
    if (m_EqualizerAutoVol) *m_EqualizerAutoVol = m_CheckAGC->isChecked() ? 1 : 0;
    // Published before the restart, so that the restarted monitor finds the new value.
    EqualizerChanged();
    PlayModeChange();
}

void DlgRecMon::onCheckStereo()
{
    if (m_EqualizerStereo) *m_EqualizerStereo = m_CheckStereo->isChecked() ? 1 : 0;
    EqualizerChanged();
    PlayModeChange();
}

// With the equalizer off, the boost slider is disabled along with the ten bands. Call this after
// any change of the list that may enter or leave entry 0.
void DlgRecMon::UpdateEnable()
{
    const bool on = m_Equalizer->currentIndex() != 0;
    for (QSlider* s : m_Slidertbl) s->setEnabled(on);
}

void DlgRecMon::PlayModeChange()
{
    if (m_RecMonChange) m_RecMonChange();
}

void DlgRecMon::EqualizerChanged()
{
    if (m_EqualizerChanged) m_EqualizerChanged();
}

// Overrides the base class so that the values are back in place before the dialog ends.
// m_EqualizerDB must point at kBands values, as the whole backup array is copied over it.
void DlgRecMon::cancelEnd()
{
    // No restart: the running monitor takes the bands and the automatic
    // gain back with its next block, the switches read at its start wait
    // for the next one.
    if (m_EqualizerDB) memcpy(m_EqualizerDB, m_Backup_audio_db, sizeof m_Backup_audio_db);
    if (m_EqualizerSel) *m_EqualizerSel = m_Backup_equalizerno;
    if (m_EqualizerAutoVol) *m_EqualizerAutoVol = m_Backup_AGC;
    if (m_EqualizerStereo) *m_EqualizerStereo = m_Backup_Stereo;
    // One call publishes the four restored equalizer values together; the device names are not
    // part of it.
    EqualizerChanged();
    if (m_InDevName) screnvo::CSound::CopyDeviceName(*m_InDevName, m_Backup_InDevName);
    if (m_OutDevName) screnvo::CSound::CopyDeviceName(*m_OutDevName, m_Backup_OutDevName);
    MyModalDialog::cancelEnd();
}

}  // namespace screnvo
