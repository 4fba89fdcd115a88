/*
 * Runs the dialog that reworks one sound source: it builds the controls, copies their values into
 * m_Change, previews the result through m_Sound and writes it to a WAV or M4A file. m_DialogStat
 * steers everything: 0 idle, 1 preview, 2 output, and the preview and output buttons each start
 * their run from 0 and stop it from their own state. A 10 ms timer drives either run, feeding the
 * ring buffer during a preview and watching for the end of the writing during an output. m_Path
 * must be set before the window loads, because awakeFromNib reads the source from it.
 */
#include "DlgChangeAudio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "DialogCommon.h"
#include "DlgMessage.h"
#include "DlgSelect.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "ExportOutput.h"
#include "FilePanels.h"
#include "LevelMeterView2.h"
#include "MyBaseView.h"
#include "RingBuf.h"
#include "SettingsDialogParts.h"

namespace zemcut {

const char kChangeAudioBusyMessage[] = "ダイアログを閉じる前に実行中の処理を終了させて下さい";
const char kChangeAudioWriteFailed[] = "書き込みに失敗しました";

namespace {

// The tick handlers count ticks modulo 10, so the slider and time text are refreshed about every
// 100 ms while the preview ring is checked at each tick.
constexpr int kTimerMs = 10;
// Seconds before the source's end at which a preview counts as finished: a 60 s source stops once
// the position reaches 59.8 s.
constexpr double kPreviewEndMargin = 0.2;

// The position of an entry in these lists is the value stored in the settings and tested in
// updateEnable, so reordering or inserting entries changes their meaning. The lengths are repeated
// by hand in the MakePopup calls of loadNib.
const char* const kFilterItems[] = {"適用しない", "ハイパス", "ローパス", "バンドパス", "エリミネーション"};
const char* const kPitchItems[] = {"全音下げる", "半音下げる", "無変更", "半音上げる", "全音上げる", "数値で指定"};
const char* const kEffectItems[] = {"適用しない", "エコー", "リバーブ", "コーラス", "フランジャー", "数値で指定"};
const char* const kWaveItems[] = {"正弦波", "三角波", "のこぎり波", "逆のこぎり波"};
// Index 0 selects WAV and index 1 selects M4A; onOut1 turns the chosen index into m_OutputFormat.
const char* const kOutItems[] = {"WAV形式", "M4A形式"};

// A field's number as a number field reads it: the leading number of the
// text, 0 when there is none.
double FieldReal(const QLineEdit* e)
{
    double v = 0.0;
    const QByteArray t = e->text().toUtf8();
    if (std::sscanf(t.constData(), "%lf", &v) != 1) return 0.0;
    return v;
}

// Reads the leading whole number, so "12.7" gives 12 and text without a number gives 0. Where long
// has 64 bits the clamp keeps the cast in range: "3000000000" becomes 2147483647.
int32_t FieldInt(const QLineEdit* e)
{
    long v = 0;
    const QByteArray t = e->text().toUtf8();
    if (std::sscanf(t.constData(), "%ld", &v) != 1) return 0;
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// Shows up to ten significant digits without trailing zeros, so 0.5 appears as "0.5" and not
// "0.500000".
QString Real(double v) { return QString::number(v, 'g', 10); }

QLineEdit* MakeField(QWidget* view, const char* name)
{
    // The view becomes the Qt parent and deletes the field with itself, so the dialog's outlet
    // pointers do not own their widgets.
    auto* e = new QLineEdit(view);
    e->setObjectName(name);
    e->setMaximumWidth(90);
    return e;
}

// n must not exceed the length of items, since the array carries no length or end mark of its own.
QComboBox* MakePopup(QWidget* view, const char* name, const char* const* items, int n)
{
    auto* c = new QComboBox(view);
    c->setObjectName(name);
    for (int i = 0; i < n; ++i) c->addItem(QString::fromUtf8(items[i]));
    return c;
}

QLabel* Label(QWidget* view, const char* text) { return new QLabel(QString::fromUtf8(text), view); }

}  // namespace

DlgChangeAudio::DlgChangeAudio() = default;

// Both runs are ended before the members are destroyed, because the sound output was given a raw
// pointer to the ring buffer. m_Sound is null when doDialog was not called.
DlgChangeAudio::~DlgChangeAudio()
{
    m_Change.StopOutput();
    if (m_Sound) m_Sound->Stop();
}

// Makes the ring, the work buffer and the sound object before the window opens, since the handlers
// use them without null checks. The work buffer has the ring's size, so a preview block that fits
// the ring also fits the buffer.
int64_t DlgChangeAudio::doDialog(QWidget* parent, bool useModal)
{
    m_RingBufForOutput = std::make_unique<CRingBuf>();
    m_RingBufForOutput->AllocBuf(CAudioChange::kRingBytes);
    m_SoundWrkBuf.assign(CAudioChange::kRingBytes, 0);
    // The output is moved out of the member, so a later run of the same dialog passes null here
    // unless it is set again.
    m_Sound = std::make_unique<CSound>(std::move(m_SoundOutputForTest));
    m_Sound->m_ExternalUse = 1;
    const int64_t r = useModal ? doModal(parent, QStringLiteral("DlgChangeAudio"))
                               : doModeless(parent, QStringLiteral("DlgChangeAudio"));
    // A modeless run on the main thread is still showing: its buffers stay.
    if (useModal || !isWindowLoaded() || !m_MyWindow()->isVisible()) {
        // Reached after a modal run, or when a modeless window did not load or is no longer
        // visible. Releasing the work buffer while the window still shows would leave onTimer
        // writing into freed memory.
        m_Change.StopOutput();
        if (m_Sound) m_Sound->Stop();
        m_SoundWrkBuf = {};
    }
    return r;
}

// Creates each control with its outlet's name as object name and connects the handlers. Values are
// filled in later by awakeFromNib. The text fields, the speed check box and the wave popup have no
// handler, because their values are read when a run starts.
void DlgChangeAudio::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    int row = 0;
    // One grid row: a cell text or widget in each of the four columns
    // (a null widget leaves its cell empty; a last widget may span).
    auto addRow = [&](QWidget* a, QWidget* b, QWidget* c, QWidget* d, int bSpan = 1) {
        // bSpan applies to column 1 alone. A popup row passes 3, covering columns 1 to 3, and
        // therefore leaves c and d null.
        QWidget* cells[4] = {a, b, c, d};
        for (int col = 0; col < 4; ++col)
            if (cells[col]) grid->addWidget(cells[col], row, col, 1, col == 1 ? bSpan : 1);
        ++row;
    };
    auto check = [&](const char* text, const char* name) {
        auto* box = new QCheckBox(QString::fromUtf8(text), view);
        box->setObjectName(name);
        return box;
    };

    outletVolL = MakeField(view, "outletVolL");
    outletVolR = MakeField(view, "outletVolR");
    addRow(Label(view, "音量 左(%)"), outletVolL, Label(view, "右(%)"), outletVolR);
    outletFadeIn = check("フェードイン", "outletFadeIn");
    outletFadeInRatio = MakeField(view, "outletFadeInRatio");
    outletFadeInSec = MakeField(view, "outletFadeInSec");
    addRow(outletFadeIn, outletFadeInRatio, Label(view, "% から (秒)"), outletFadeInSec);
    outletFadeOut = check("フェードアウト", "outletFadeOut");
    outletFadeOutRatio = MakeField(view, "outletFadeOutRatio");
    outletFadeOutSec = MakeField(view, "outletFadeOutSec");
    addRow(outletFadeOut, outletFadeOutRatio, Label(view, "% まで (秒)"), outletFadeOutSec);

    outletPopUpFilter = MakePopup(view, "outletPopUpFilter", kFilterItems, 5);
    outletHiPass = MakeField(view, "outletHiPass");
    outletLowPass = MakeField(view, "outletLowPass");
    addRow(Label(view, "フィルタ"), outletPopUpFilter, nullptr, nullptr, 3);
    addRow(Label(view, "ハイパス(Hz)"), outletHiPass, Label(view, "ローパス(Hz)"), outletLowPass);

    outletSpeed = MakeField(view, "outletSpeed");
    outletCheckSpeed = check("音程を維持する", "outletCheckSpeed");
    addRow(Label(view, "速度(倍)"), outletSpeed, outletCheckSpeed, nullptr);
    outletPopupPitch = MakePopup(view, "outletPopupPitch", kPitchItems, 6);
    outletPitch = MakeField(view, "outletPitch");
    addRow(Label(view, "音程"), outletPopupPitch, outletPitch, nullptr);

    outletPopupEffect = MakePopup(view, "outletPopupEffect", kEffectItems, 6);
    addRow(Label(view, "エフェクト"), outletPopupEffect, nullptr, nullptr, 3);
    outletDelayB = MakeField(view, "outletDelayB");
    outletDelayR = MakeField(view, "outletDelayR");
    addRow(Label(view, "遅延(ms)"), outletDelayB, Label(view, "右の遅延(ms)"), outletDelayR);
    outletAmp = MakeField(view, "outletAmp");
    outletFreq = MakeField(view, "outletFreq");
    addRow(Label(view, "深さ(ms)"), outletAmp, Label(view, "周期(Hz)"), outletFreq);
    outletOutput = MakeField(view, "outletOutput");
    outletFeedBack = MakeField(view, "outletFeedBack");
    addRow(Label(view, "出力(%)"), outletOutput, Label(view, "フィードバック(%)"), outletFeedBack);
    outletPopupWave = MakePopup(view, "outletPopupWave", kWaveItems, 4);
    addRow(Label(view, "波形"), outletPopupWave, nullptr, nullptr, 3);

    auto* play = new QHBoxLayout();
    layout->addLayout(play);
    outletSliderPos = new QSlider(Qt::Horizontal, view);
    outletSliderPos->setObjectName("outletSliderPos");
    outletTime = new QLabel(view);
    outletTime->setObjectName("outletTime");
    levelView = new LevelMeterView2(view);
    levelView->setObjectName("levelView");
    levelView->setFixedSize(24, 48);
    play->addWidget(outletSliderPos, 1);
    play->addWidget(outletTime);
    play->addWidget(levelView);

    auto* buttons = new QHBoxLayout();
    layout->addLayout(buttons);
    outletPlay = MakeDialogButton(view, "再生", "outletPlay");
    outletOut = MakeDialogButton(view, "出力", "outletOut");
    outletClose = MakeDialogButton(view, "閉じる", "outletClose");
    buttons->addWidget(outletPlay);
    buttons->addWidget(outletOut);
    buttons->addStretch(1);
    buttons->addWidget(outletClose);

    // The clicked and activated signals come from user actions and not from setChecked or
    // setCurrentIndex, so filling in the defaults or a preset does not run these handlers.
    QObject::connect(outletFadeIn, &QCheckBox::clicked, window, [this] { onFadeIn(); });
    QObject::connect(outletFadeOut, &QCheckBox::clicked, window, [this] { onFadeOut(); });
    QObject::connect(outletPopUpFilter, &QComboBox::activated, window, [this] { onFilter(); });
    QObject::connect(outletPopupPitch, &QComboBox::activated, window, [this] { onPitch(); });
    QObject::connect(outletPopupEffect, &QComboBox::activated, window, [this] { onEffect(); });
    QObject::connect(outletPlay, &QPushButton::clicked, window, [this] { onPlay(); });
    QObject::connect(outletOut, &QPushButton::clicked, window, [this] { onOut(); });
    QObject::connect(outletClose, &QPushButton::clicked, window, [this] { onCancel(); });
    // Pressing and moving report a drag in progress, which holds the preview; the release reports
    // its end, which seeks.
    QObject::connect(outletSliderPos, &QSlider::sliderPressed, window, [this] { onSlider(false); });
    QObject::connect(outletSliderPos, &QSlider::sliderMoved, window, [this] { onSlider(false); });
    QObject::connect(outletSliderPos, &QSlider::sliderReleased, window, [this] { onSlider(true); });
    // A click on the track or a key moves the slider without a drag.
    QObject::connect(outletSliderPos, &QSlider::valueChanged, window, [this] {
        // m_SettingSlider filters out the moves made by the code itself. Without it each position
        // refresh from a timer would be taken for a seek. isSliderDown leaves a drag to the three
        // connections above.
        if (!m_SettingSlider && !outletSliderPos->isSliderDown()) onSlider(true);
    });
}

void DlgChangeAudio::awakeFromNib()
{
    // A default-constructed settings object supplies the starting values, so defaults are changed
    // there and not here.
    const tagAudioChangeSettings d;
    outletVolL->setText(QString::number(d.m_IntVolL));
    outletVolR->setText(QString::number(d.m_IntVolR));
    outletFadeIn->setChecked(d.m_BoolFadeIn != 0);
    outletFadeInRatio->setText(QString::number(d.m_FadeInRatio));
    outletFadeInSec->setText(Real(d.m_FadeInSec));
    outletFadeOut->setChecked(d.m_BoolFadeOut != 0);
    outletFadeOutRatio->setText(QString::number(d.m_FadeOutRatio));
    outletFadeOutSec->setText(Real(d.m_FadeOutSec));
    outletPopUpFilter->setCurrentIndex(d.m_ComboFilter);
    outletLowPass->setText(QString::number(d.m_FilterLowPass));
    outletHiPass->setText(QString::number(d.m_FilterHighPass));
    outletSpeed->setText(Real(d.m_SpeedRatio));
    outletCheckSpeed->setChecked(d.m_BoolSpeedPitch != 0);
    outletPopupPitch->setCurrentIndex(d.m_ComboPitch);
    outletPitch->setText(QString::number(d.m_PitchVal));
    outletPopupEffect->setCurrentIndex(d.m_ComboEffect);
    // The presets run after the plain defaults and overwrite the pitch and effect fields where the
    // chosen entry has a preset.
    SetPitch(2);
    SetEffect(0);

    // The source is read first because its length sets the slider range and the total shown in the
    // time text.
    m_Change.ReadSource(m_Path.c_str());
    m_AllSec = m_Change.AllSec();
    // The slider has ten steps per second of sound: 12.34 s gives 123 steps. A source shorter than
    // 0.1 s gives 0, which getSliderSec has to handle.
    m_SliderLen = static_cast<int32_t>(std::trunc(m_AllSec * 10));
    // Setting the range or value can emit valueChanged; the flag keeps that from reaching onSlider
    // during set-up.
    m_SettingSlider = true;
    outletSliderPos->setRange(0, m_SliderLen);
    outletSliderPos->setValue(0);
    m_SettingSlider = false;
    m_DialogStat = 0;
    m_InThumb = 0;
    // Also sets m_CurSec to 0, so the first preview begins at the start of the source.
    setPlayPosStr(0);
    updateEnable();
}

// Writes the preset of a popup entry into the number field, which is what updateData later reads.
// An entry without a preset leaves the field as it was.
void DlgChangeAudio::SetPitch(int32_t item)
{
    int32_t v = 0;
    if (AudioChangePitchPreset(item, &v)) outletPitch->setText(QString::number(v));
}

// Fills both cutoff fields together, or neither when the entry has no preset.
void DlgChangeAudio::SetFilter(int32_t item)
{
    int32_t hi = 0, lo = 0;
    if (!AudioChangeFilterPreset(item, &hi, &lo)) return;
    outletHiPass->setText(QString::number(hi));
    outletLowPass->setText(QString::number(lo));
}

// Effect presets go through the visible controls as well, so the values shown are the ones a run
// uses, even where updateEnable has locked them.
void DlgChangeAudio::SetEffect(int32_t item)
{
    tagAudioChangeEffectPreset p{};
    if (!AudioChangeEffectPreset(item, &p)) return;
    outletDelayB->setText(Real(p.delay));
    outletDelayR->setText(Real(p.delayR));
    outletAmp->setText(Real(p.amp));
    outletFreq->setText(Real(p.freq));
    outletOutput->setText(Real(p.mix));
    outletFeedBack->setText(Real(p.feedback));
    outletPopupWave->setCurrentIndex(p.wave);
}

void DlgChangeAudio::onPitch()
{
    SetPitch(outletPopupPitch->currentIndex());
    updateEnable();
}

void DlgChangeAudio::onFilter()
{
    SetFilter(outletPopUpFilter->currentIndex());
    updateEnable();
}

void DlgChangeAudio::onEffect()
{
    SetEffect(outletPopupEffect->currentIndex());
    updateEnable();
}

// Copies every control into m_Change.m_Set, disabled ones included; the check box and popup values
// go along with them. It has to run before StartPreview and StartOutput, or they would work with
// the settings of an earlier run.
void DlgChangeAudio::updateData()
{
    tagAudioChangeSettings& s = m_Change.m_Set;
    s.m_IntVolL = FieldInt(outletVolL);
    s.m_IntVolR = FieldInt(outletVolR);
    s.m_BoolFadeIn = outletFadeIn->isChecked() ? 1 : 0;
    s.m_FadeInRatio = FieldInt(outletFadeInRatio);
    s.m_FadeInSec = FieldReal(outletFadeInSec);
    s.m_BoolFadeOut = outletFadeOut->isChecked() ? 1 : 0;
    s.m_FadeOutRatio = FieldInt(outletFadeOutRatio);
    s.m_FadeOutSec = FieldReal(outletFadeOutSec);
    s.m_ComboFilter = outletPopUpFilter->currentIndex();
    s.m_FilterLowPass = FieldInt(outletLowPass);
    s.m_FilterHighPass = FieldInt(outletHiPass);
    s.m_SpeedRatio = FieldReal(outletSpeed);
    s.m_BoolSpeedPitch = outletCheckSpeed->isChecked() ? 1 : 0;
    s.m_ComboPitch = outletPopupPitch->currentIndex();
    s.m_PitchVal = FieldInt(outletPitch);
    s.m_ComboEffect = outletPopupEffect->currentIndex();
    s.m_EffectDelay = FieldReal(outletDelayB);
    s.m_EffectDelayR = FieldReal(outletDelayR);
    s.m_EffectAmp = FieldReal(outletAmp);
    s.m_EffectFreq = FieldReal(outletFreq);
    s.m_ComboEffectWave = outletPopupWave->currentIndex();
    s.m_EffectMix = FieldReal(outletOutput);
    s.m_EffectFeedback = FieldReal(outletFeedBack);
}

// Works in two passes: the first switches all setting fields by the idle state, the second, when
// idle, locks those that the current check boxes and popups do not use. Call it after each change
// of m_DialogStat or of one of those choices.
void DlgChangeAudio::updateEnable()
{
    const bool idle = m_DialogStat == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{
             outletVolL,         outletVolR,       outletFadeIn,      outletFadeInRatio, outletFadeInSec, outletFadeOut,
             outletFadeOutRatio, outletFadeOutSec, outletPopUpFilter, outletLowPass,     outletHiPass,    outletSpeed,
             outletCheckSpeed,   outletPopupPitch, outletPitch,       outletPopupEffect, outletDelayB,    outletDelayR,
             outletAmp,          outletFreq,       outletPopupWave,   outletOutput,      outletFeedBack})
        w->setEnabled(idle);
    // The slider stays usable during a preview for seeking. The play and output buttons are each
    // blocked only during the other's run, because during their own they serve as the stop button.
    outletSliderPos->setEnabled(m_DialogStat != 2);
    outletPlay->setEnabled(m_DialogStat != 2);
    outletOut->setEnabled(m_DialogStat != 1);
    // Closing stays clickable during a run so that onCancel can explain why it is refused.
    outletClose->setEnabled(true);
    // During a run the second pass would switch fields back on, so it is skipped.
    if (!idle) return;
    const bool fadeIn = outletFadeIn->isChecked(), fadeOut = outletFadeOut->isChecked();
    outletFadeInRatio->setEnabled(fadeIn);
    outletFadeInSec->setEnabled(fadeIn);
    outletFadeOutRatio->setEnabled(fadeOut);
    outletFadeOutSec->setEnabled(fadeOut);
    const int filter = outletPopUpFilter->currentIndex();
    // Entry 1 uses the high-pass cutoff, entry 2 the low-pass cutoff, and entries 3 and 4 use
    // both.
    outletHiPass->setEnabled(filter == 1 || filter == 3 || filter == 4);
    outletLowPass->setEnabled(filter == 2 || filter == 3 || filter == 4);
    // Entry 5, the last one, is the free number; the other pitch entries keep the field locked.
    // The effect popup follows the same rule.
    outletPitch->setEnabled(outletPopupPitch->currentIndex() == 5);
    const bool freeEffect = outletPopupEffect->currentIndex() == 5;
    for (QWidget* w : std::initializer_list<QWidget*>{outletDelayB, outletDelayR, outletAmp, outletFreq,
                                                      outletPopupWave, outletOutput, outletFeedBack})
        w->setEnabled(freeEffect);
}

// Scales seconds to slider steps and rounds down: with 123 steps for 12.34 s, second 6 lands on
// step 59. The zero check avoids a division by zero when the source has no length.
void DlgChangeAudio::setSliderSec(double sec)
{
    if (m_AllSec == 0) return;
    m_SettingSlider = true;
    outletSliderPos->setValue(static_cast<int>(std::trunc(m_SliderLen * sec / m_AllSec)));
    m_SettingSlider = false;
}

// The inverse of setSliderSec, with the precision of one step: step 59 of 123 in a 12.34 s source
// gives about 5.92 s.
double DlgChangeAudio::getSliderSec() const
{
    if (m_SliderLen == 0) return 0.0;
    // The position: during a drag it leads the value.
    return outletSliderPos->sliderPosition() * m_AllSec / m_SliderLen;
}

// Does more than set the text: it stores sec in m_CurSec, where startPreview begins. Both times
// are cut to whole seconds, so 3725.9 shows as 01:02:05.
void DlgChangeAudio::setPlayPosStr(double sec)
{
    m_CurSec = sec;
    const auto a = static_cast<int64_t>(std::trunc(sec)), b = static_cast<int64_t>(std::trunc(m_AllSec));
    outletTime->setText(QString::asprintf("(%02d:%02d:%02d / %02d:%02d:%02d)", int(a / 3600), int(a / 60 % 60),
                                          int(a % 60), int(b / 3600), int(b / 60 % 60), int(b % 60)));
}

// Checks the field itself, because m_Change.m_Set still holds older values until updateData runs.
// On refusal it shows the range message and the caller leaves the state unchanged.
bool DlgChangeAudio::speedAccepted()
{
    if (AudioChangeSpeedOk(FieldReal(outletSpeed))) return true;
    MessageBox(m_MyWindow(), kSpeedRangeMessage, 1);
    return false;
}

// Replaces a running timer, so at most one tick handler is active. Resetting the count makes the
// first tick refresh the position at once.
void DlgChangeAudio::startTimer(void (DlgChangeAudio::*tick)())
{
    stopTimer();
    m_TimerCount = 0;
    m_Timer = new QTimer(m_MyWindow());
    m_Timer->setInterval(kTimerMs);
    QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this, tick] { (this->*tick)(); });
    m_Timer->start();
}

void DlgChangeAudio::stopTimer()
{
    if (m_Timer) {
        m_Timer->stop();
        // stopTimer can be called from inside the timer's own timeout, for instance when onTimer
        // ends the preview, so deletion must wait until that signal has returned.
        m_Timer->deleteLater();
    }
    m_Timer = nullptr;
}

// ---- preview ----

void DlgChangeAudio::onPlay()
{
    // The same button starts and stops. The state check further down ignores the call during an
    // output.
    if (m_DialogStat == 1) {
        stopPreview();
        return;
    }
    if (m_DialogStat != 0 || !speedAccepted()) return;
    startPreview();
}

void DlgChangeAudio::startPreview()
{
    updateData();
    // A failed start returns before the state, the buttons and the sound output are touched, so
    // the dialog stays idle.
    if (!m_Change.StartPreview(m_CurSec)) return;
    m_DialogStat = 1;
    outletPlay->setFocus();
    updateEnable();
    // Drops what an earlier preview left in the ring, before the sound output starts reading from
    // it.
    m_RingBufForOutput->Reset();
    // The stated size corresponds to a frame of 4,096, that is a power of 12: 4 * 4,096 = 16,384.
    const int32_t block = 4 *
                          CWave::ipow(2, CWave::GetFFTFrameSizeInPower(CAudioChange::kPreviewRate));  // 16,384 bytes
    m_Sound->Start(CAudioChange::kPreviewChannels, CAudioChange::kPreviewRate, CAudioChange::kPreviewBits,
                   m_RingBufForOutput.get(), block);
    startTimer(&DlgChangeAudio::onTimer);
    outletPlay->setText(QString::fromUtf8("停止"));
}

// Leaves the slider and m_CurSec where they are, so pressing play again continues from the last
// position shown.
void DlgChangeAudio::stopPreview()
{
    stopTimer();
    m_Sound->Stop();
    m_Change.StopPreview();
    outletPlay->setText(QString::fromUtf8("再生"));
    m_DialogStat = 0;
    levelView->setLevel(0, 0);
    updateEnable();
}

// Tops up the ring and moves the position display. While the slider is held both are skipped, so
// the knob is not pulled away from the user and no new sound is queued.
void DlgChangeAudio::onTimer()
{
    if (m_DialogStat != 1) return;
    if (!m_InThumb) {
        const int32_t block = m_Sound->m_BlockLen;
        // A block is requested only when less than one is waiting, which keeps the queue short and
        // lets a seek be heard soon.
        if (m_RingBufForOutput->GetValidSize() < block) {
            // The fields are disabled while previewing; the gain follows them.
            tagAudioChangeGain g;
            g.volL = FieldInt(outletVolL);
            g.volR = FieldInt(outletVolR);
            g.fadeIn = outletFadeIn->isChecked();
            g.fadeInLevel = FieldReal(outletFadeInRatio);
            g.fadeInSec = FieldReal(outletFadeInSec);
            g.fadeOut = outletFadeOut->isChecked();
            g.fadeOutLevel = FieldReal(outletFadeOutRatio);
            g.fadeOutSec = FieldReal(outletFadeOutSec);
            // The gain has to be in place before GetSoundData, which produces the block it applies
            // to.
            m_Change.m_PreviewGain = g;
            double l = 0, r = 0;
            const int32_t n = m_Change.GetSoundData(m_SoundWrkBuf.data(), block, &l, &r);
            levelView->setLevel(l, r);
            if (n > 0) m_RingBufForOutput->Write(m_SoundWrkBuf.data(), n, 0x7FFFFFFF);
        }
        if (m_TimerCount == 0) {
            const double sec = m_Change.m_EncodeCurSec;
            setSliderSec(sec);
            setPlayPosStr(sec);
            // A sound track shorter than the file ends the preview too.
            if (sec >= m_AllSec - kPreviewEndMargin || m_Change.PreviewDrained(block)) {
                // At the natural end the position returns to 0, and m_CurSec with it, so the next
                // preview starts over. A stop by the button keeps its place instead.
                stopPreview();
                setSliderSec(0);
                setPlayPosStr(0);
            }
        }
    }
    m_TimerCount = (m_TimerCount + 1) % 10;
}

// Moves the time text and m_CurSec in any state, so a slider move while idle chooses where the
// next preview starts. During a preview, a drag pauses decoding and the release seeks to the new
// position.
void DlgChangeAudio::onSlider(bool released)
{
    const double t = getSliderSec();
    setPlayPosStr(t);
    if (!released) {
        m_InThumb = 1;
        if (m_DialogStat == 1) m_Change.PauseDecode();
        return;
    }
    // Clearing the flag lets onTimer feed the ring again from its next tick.
    m_InThumb = 0;
    if (m_DialogStat == 1) m_Change.Seek(t);
}

// ---- output ----

void DlgChangeAudio::onOut()
{
    if (m_DialogStat == 2) {
        stopOutput();
        return;
    }
    if (m_DialogStat != 0 || !speedAccepted()) return;
    // The captured shared pointer keeps the dialog alive until the thread's work is done, so the
    // dialog itself must be owned by a shared_ptr.
    auto self = std::static_pointer_cast<DlgChangeAudio>(shared_from_this());
    if (!startDlgThread(m_MyBaseView, [self] { self->DlgThread_OnOut(); }))
        MessageBox(m_MyWindow(), kChangeAudioWriteFailed, 1);
}

// Runs on a dialog thread: it asks for the format, then passes the choice through m_CurSel and
// lets the main thread do the rest, as onOut1 touches widgets. A result other than 1 ends without
// output.
void DlgChangeAudio::DlgThread_OnOut()
{
    auto dlg = std::make_shared<DlgSelect>();
    const char* items[2] = {kOutItems[0], kOutItems[1]};
    dlg->m_StrTitle = "音声ファイルの加工";
    dlg->m_StrComment = "出力形式を選択して下さい";
    dlg->m_ItemNum = 2;
    dlg->m_Item = items;
    if (dlg->doDialog(m_MyWindow(), IsModalDialogStyle(EditorState().m_Config.m_WindowStyle)) != 1) return;
    m_CurSel = dlg->m_SelectedNo;
    exeMainThreadOperationWithWait([this] { onOut1(); });
}

// Asks for the path, copies the settings and starts the writing. A cancelled panel or a refused
// start leaves the dialog idle with its buttons unchanged.
void DlgChangeAudio::onOut1()
{
    m_OutputFormat = m_CurSel != 0 ? 1 : 0;
    char path[kPanelPathBytes] = {};
    if (!SaveFilePanel(m_OutputFormat ? "新しい音声ファイル.m4a" : "新しい音声ファイル.wav", path)) return;
    // Copies the full size of m_OutputPath, so kPanelPathBytes must be at least that large.
    std::memcpy(m_OutputPath, path, sizeof(m_OutputPath));
    updateData();
    m_RingBufForOutput->Reset();
    const CAudioChange::OutputStart started = m_Change.StartOutput(m_OutputFormat, m_OutputPath);
    if (started != CAudioChange::OutputStart::Started) {
        // An output path that is the source itself gets its own message; the other start failures
        // share the general write message.
        MessageBox(m_MyWindow(),
                   started == CAudioChange::OutputStart::IsSource ? kExportOutputIsInput : kChangeAudioWriteFailed, 1);
        return;
    }
    m_DialogStat = 2;
    outletOut->setFocus();
    updateEnable();
    outletOut->setText(QString::fromUtf8("中止"));
    startTimer(&DlgChangeAudio::onTimerOut);
}

void DlgChangeAudio::onTimerOut()
{
    if (m_DialogStat != 2) return;
    // The thread ends by itself at the source's end or on a failed write.
    if (!m_Change.OutputBusy()) {
        // The result is read before stopOutput resets the run. The message comes last, when the
        // timer is stopped and the state is idle again.
        const bool failed = m_Change.OutputFailed();
        stopOutput();
        setSliderSec(0);
        setPlayPosStr(0);
        if (failed) MessageBox(m_MyWindow(), kChangeAudioWriteFailed, 1);
        return;
    }
    if (m_TimerCount == 0 && !m_InThumb) {
        const double sec = m_Change.m_EncodeCurSec;
        setSliderSec(sec);
        setPlayPosStr(sec);
    }
    m_TimerCount = (m_TimerCount + 1) % 10;
}

// Serves both the user's stop and the normal end seen by onTimerOut. It leaves the position alone;
// onTimerOut sets it to 0 itself, while after a user stop the next preview starts at the last
// position shown.
void DlgChangeAudio::stopOutput()
{
    stopTimer();
    m_Change.StopOutput();
    outletOut->setText(QString::fromUtf8("出力"));
    m_DialogStat = 0;
    updateEnable();
}

// Refuses to close during a preview or an output, so the user has to stop the run first.
void DlgChangeAudio::onCancel()
{
    if (m_DialogStat != 0) {
        MessageBox(m_MyWindow(), kChangeAudioBusyMessage, 1);
        return;
    }
    cancelEnd();
}

}  // namespace zemcut
