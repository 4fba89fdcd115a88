/*
 * Lets the user choose the input and format of a sound recording while the chosen input is
 * monitored and its level drawn. The controls are filled from a tagRecordSettings that the dialog
 * only points to, and OK writes them back there through doDialog1. startRecord and endRecord own
 * the monitor and its timer as a pair, and every way out of the dialog goes through endRecord.
 * RunRecordDialogs puts a second dialog behind this one when the input is a single application's
 * sound.
 */
#include "DlgRecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <cstdio>

#include "CnvDlgParts.h"
#include "DlgMessage.h"
#include "InternalAudio.h"
#include "LevelView.h"

namespace zemplayer {

namespace {

// These tables run parallel to the item texts in setupDialog: an item's position is the index into
// its table, so both have to change together.
constexpr int32_t kWavRates[] = {48000, 44100, 32000, 22050, 11025, 8000};
constexpr int32_t kWavBits[] = {16, 8};
constexpr int32_t kM4ARates[] = {48000, 44100};
constexpr int32_t kM4ABitrates[] = {320000, 256000, 192000, 160000, 128000, 96000};
constexpr int kLevelTimerMs = 100;

// The item holding the value; the last item when none does.
template <size_t N>
int IndexOf(const int32_t (&table)[N], int32_t value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<int>(i);
    return static_cast<int>(N) - 1;
}

// A popup with nothing selected reports -1, which is brought to the first entry instead of reading
// outside the table.
template <size_t N>
int32_t At(const int32_t (&table)[N], int index)
{
    return table[std::clamp<int>(index, 0, static_cast<int>(N) - 1)];
}

// Setting the index last matters, as adding items to an empty box selects the first one. A select
// of -1 leaves the box without a selection.
void Fill(QComboBox* box, const QStringList& items, int select)
{
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(select);
}

}  // namespace

DlgRecord::~DlgRecord() { endRecord(); }

// Reads the leading number, so "2.5x" counts as 2.5. On failure *value is left as it was.
bool DlgRecord::ReadFactor(const QString& text, double* value)
{
    double v = 0;
    // "nan" and "inf" read as numbers but scale nothing sensibly.
    if (std::sscanf(text.toUtf8().constData(), "%lf", &v) != 1 || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

void DlgRecord::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("録音"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    outletDevice = cnvdlg::Popup(grid, &row, QStringLiteral("入力デバイス"), {}, v);
    outletType = cnvdlg::Popup(grid, &row, QStringLiteral("ファイル形式"),
                               {QStringLiteral("WAVファイル"), QStringLiteral("M4Aファイル")}, v);
    outletFreq = cnvdlg::Popup(grid, &row, QStringLiteral("サンプリング周波数"), {}, v);
    // Built by hand, not with cnvdlg::Popup, because setupDialog changes this title between sample
    // width and bit rate.
    outletBitrateStr = new QLabel(v);
    grid->addWidget(outletBitrateStr, row, 0);
    outletBitrate = new QComboBox(v);
    grid->addWidget(outletBitrate, row++, 1);
    outletCheckStereo = new QCheckBox(QStringLiteral("ステレオ"), v);
    grid->addWidget(outletCheckStereo, row++, 1);
    outletDoubleRatio = cnvdlg::Field(grid, &row, QStringLiteral("倍率"), v);
    outletLevelMeter = new LevelView(v);
    outletLevelMeter->setMinimumSize(40, 120);
    // Spans all rows filled so far, so it has to come after the last field.
    grid->addWidget(outletLevelMeter, 0, 2, row, 1);
    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
    // Return in the factor field applies it; it must not press OK.
    m_ButtonOk->setDefault(false);
    m_ButtonOk->setAutoDefault(false);
    m_ButtonCancel->setAutoDefault(false);
    QObject::connect(outletDoubleRatio, &QLineEdit::returnPressed, window, [this] { onEnter(); });
    // activated fires only for a choice by the user, so filling the boxes from code does not call
    // onType or onDevice.
    QObject::connect(outletType, QOverload<int>::of(&QComboBox::activated), window, [this](int) { onType(); });
    QObject::connect(outletDevice, QOverload<int>::of(&QComboBox::activated), window, [this](int) { onDevice(); });
}

void DlgRecord::awakeFromNib()
{
    m_Settings->m_devlist = CSoundInput::GetDeviceList();
    QStringList names;
    for (const auto& d : m_Settings->m_devlist) names << QString::fromUtf8(d.name);
    const int devices = static_cast<int>(names.size());
    // The stored number may come from a longer device list: 3 with two devices left selects item
    // 1. With no device nothing is selected.
    Fill(outletDevice, names, devices > 0 ? std::clamp<int>(m_Settings->m_DevNo, 0, devices - 1) : -1);
    outletType->setCurrentIndex(m_Settings->m_TypeNo == 0 ? 0 : 1);
    outletCheckStereo->setChecked(m_Settings->m_Stereo);
    setupDialog(m_Settings->m_TypeNo);
    outletLevelMeter->initVar();
    outletLevelMeter->setLevel(0, 0);
    // The first opening can start the monitor only here, once the device list exists. Later
    // openings start it in doDialog, which tests the same flag.
    if (!m_InitEnd) {
        m_InitEnd = true;
        // Takes the number from the popup, after the clamping above, so that the monitored device
        // is the one shown.
        m_Settings->m_DevNo = std::max(outletDevice->currentIndex(), 0);
        startRecord();
    }
    outletDoubleRatio->setText(QString::asprintf("%.3lf", m_Settings->m_VolumeRatio));
}

// Reads the stored rate and bits without changing them. With 22050 stored, the M4A list has no
// such rate and shows its last item, 44100Hz; going back to WAV shows 22050Hz again.
void DlgRecord::setupDialog(int32_t type)
{
    const tagRecordSettings& s = *m_Settings;
    if (type == 0) {
        Fill(outletFreq,
             {QStringLiteral("48000Hz"), QStringLiteral("44100Hz"), QStringLiteral("32000Hz"),
              QStringLiteral("22050Hz"), QStringLiteral("11025Hz"), QStringLiteral("8000Hz")},
             IndexOf(kWavRates, s.m_Freq));
        outletBitrateStr->setText(QStringLiteral("ビット数"));
        Fill(outletBitrate, {QStringLiteral("16Bit"), QStringLiteral("8Bit")}, IndexOf(kWavBits, s.m_Bits));
    } else {
        Fill(outletFreq, {QStringLiteral("48000Hz"), QStringLiteral("44100Hz")}, IndexOf(kM4ARates, s.m_Freq));
        outletBitrateStr->setText(QStringLiteral("ビットレート"));
        Fill(outletBitrate,
             {QStringLiteral("320kbps"), QStringLiteral("256kbps"), QStringLiteral("192kbps"),
              QStringLiteral("160kbps"), QStringLiteral("128kbps"), QStringLiteral("96bps")},
             IndexOf(kM4ABitrates, s.m_Bitrate));
    }
}

int64_t DlgRecord::doDialog(QWidget* parent, bool useModal)
{
    if (m_InitEnd) exeMainThreadOperationWithWait([this] { startRecord(); });
    const int64_t r = cnvdlg::RunAndStore(this, parent, useModal);
    // Runs for OK and Cancel alike, on the main thread where the timer lives. If the monitor has
    // already been ended this does nothing.
    exeMainThreadOperationWithWait([this] { endRecord(); });
    return r;
}

void DlgRecord::doDialog1()
{
    tagRecordSettings& s = *m_Settings;
    s.m_DevNo = std::max(outletDevice->currentIndex(), 0);
    s.m_TypeNo = outletType->currentIndex() == 0 ? 0 : 1;
    s.m_Stereo = outletCheckStereo->isChecked();
    // Only the chosen type's value is written: a WAV recording keeps the stored bit rate, an M4A
    // recording the stored sample width.
    if (s.m_TypeNo == 0) {
        s.m_Freq = At(kWavRates, outletFreq->currentIndex());
        s.m_Bits = outletBitrate->currentIndex() == 0 ? 16 : 8;
    } else {
        s.m_Freq = At(kM4ARates, outletFreq->currentIndex());
        s.m_Bitrate = At(kM4ABitrates, outletBitrate->currentIndex());
    }
}

void DlgRecord::onType()
{
    // The stored values pick the items of the new type's lists.
    m_Settings->m_TypeNo = outletType->currentIndex() == 0 ? 0 : 1;
    setupDialog(m_Settings->m_TypeNo);
}

void DlgRecord::onDevice()
{
    endRecord();
    // With no device the index -1 becomes 0, which startRecord then refuses because the list is
    // empty.
    m_Settings->m_DevNo = std::max(outletDevice->currentIndex(), 0);
    startRecord();
}

// Applies the factor to the running monitor, so the meter shows its effect at once. Unreadable
// text counts as 1.0 here; the range is tested when the dialog ends.
void DlgRecord::onEnter()
{
    double v = 1.0;
    if (!ReadFactor(outletDoubleRatio->text(), &v)) v = 1.0;
    m_Settings->m_VolumeRatio = v;
    if (m_SoundInput) m_SoundInput->SetVolume(v);
}

void DlgRecord::endIfFactorValid(bool ok)
{
    // -1 stands for unreadable text and fails the range test below, so "abc" and "0.05" both lead
    // to the message and the dialog stays open.
    double v = -1.0;
    if (!ReadFactor(outletDoubleRatio->text(), &v)) v = -1.0;
    m_Settings->m_VolumeRatio = v;
    if (v >= 0.1 && v <= 100.0) {
        endRecord();
        if (ok)
            okEnd();
        else
            cancelEnd();
        return;
    }
    ShowMessageBox(m_MyWindow(), kFactorText, 1, true);
    if (QDialog* w = m_MyWindow()) {
        w->raise();
        w->activateWindow();
    }
}

void DlgRecord::onOk() { endIfFactorValid(true); }
void DlgRecord::onCancel() { endIfFactorValid(false); }

// Closing the window skips the factor check but must still stop the monitor.
void DlgRecord::windowWillClose()
{
    endRecord();
    MyModalDialog::windowWillClose();
}

void DlgRecord::startRecord()
{
    // Leaves at most one input and one timer, whatever was running before.
    endRecord();
    const tagRecordSettings& s = *m_Settings;
    if (s.m_DevNo < 0 || s.m_DevNo >= static_cast<int32_t>(s.m_devlist.size())) return;
    m_SoundInput = NewSoundInput();
    // A device that cannot be read shows no level; the dialog goes on.
    if (m_SoundInput->SelectDevice(s.m_devlist[static_cast<size_t>(s.m_DevNo)]) == 0 ||
        m_SoundInput->Start(nullptr, CSoundInput::kKindMonitor, 44100, 2, 16, 128000, s.m_VolumeRatio) == 0) {
        m_SoundInput.reset();
        return;
    }
    m_Timer = std::make_unique<QTimer>();
    QObject::connect(m_Timer.get(), &QTimer::timeout, [this] { onTimer(); });
    m_Timer->start(kLevelTimerMs);
}

void DlgRecord::endRecord()
{
    // The timer goes first so that no tick asks an input that is being stopped. Repeated calls are
    // harmless, which the several callers rely on.
    m_Timer.reset();
    if (m_SoundInput) m_SoundInput->Stop();
    m_SoundInput.reset();
}

void DlgRecord::onTimer()
{
    // The input's levels are divided by 100 for the meter, so 50 is drawn as 0.5.
    if (m_SoundInput && outletLevelMeter)
        outletLevelMeter->setLevel(m_SoundInput->GetLevelL() / 100.0, m_SoundInput->GetLevelR() / 100.0);
}

bool RunRecordDialogs(DlgRecord* dlg, QWidget* parent, bool useModal, DlgWindowList::Source windows)
{
    // Cleared first, so that a window chosen for an earlier recording does not survive a cancel or
    // another kind of input.
    g_RecordWindowID = 0;
    if (!dlg || dlg->doDialog(parent, useModal) != 1) return false;
    const tagRecordSettings& s = dlg->settings();
    // The range test comes before the lookup, since the device number can be 0 with an empty list.
    const bool oneApp = s.m_DevNo >= 0 && s.m_DevNo < static_cast<int32_t>(s.m_devlist.size()) &&
                        s.m_devlist[static_cast<size_t>(s.m_DevNo)].id == kInternalAudioApp;
    if (!oneApp) return true;
    auto list = std::make_shared<DlgWindowList>(windows);
    if (list->doModal(parent) != 1) return false;
    g_RecordWindowID = list->m_SelectedWindowID;
    return true;
}

}  // namespace zemplayer
