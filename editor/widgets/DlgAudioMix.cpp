/*
 * Runs the dialog that arranges sound files on one timeline, previews their mix and writes it out
 * as WAV or M4A. The mixer fills a single ring buffer; a preview has the sound output drain it, an
 * output has a writer thread drain it, and m_DialogStat (0 idle, 1 preview, 2 output) keeps the
 * two apart. One timer follows the mixer's position in both cases and notices the end. The edit
 * fields belong to the file at m_FileNo and go back to the mixer before a run, a save or a change
 * of selection. The mixer is moved while stopped, so a seek comes before each start.
 */
#include "DlgAudioMix.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AudioConv.h"
#include "AvfMovie.h"
#include "AviFile.h"
#include "DialogCommon.h"
#include "DlgFileInfo.h"
#include "DlgSelect.h"
#include "EditList.h"
#include "EditorConfig.h"
#include "EditorFilePanels.h"
#include "EditorHost.h"
#include "EditorState.h"
#include "FilePanels.h"
#include "FileTree.h"
#include "LevelMeterView2.h"
#include "MixAudio.h"
#include "MixList.h"
#include "MyBaseView.h"

namespace zemcut {

const char kMixBusyClose[] = "ダイアログを閉じる前に実行中の処理を終了させて下さい";
const char kMixFileUnusable[] = "指定されたファイルは扱えません";
const char kMixListReadFailed[] = "読み込みに失敗しました";
// Holds exactly one %s, which Printf1 fills; kMixNoAccess has the same shape.
const char kMixListFileFailed[] = "以下のファイルの読み込みに失敗しました\n%s";
const char kMixWriteFailed[] = "書き込みに失敗しました";
const char kMixNoAccess[] = "ファイルにアクセスできません\n(パス: %s)";
const char kMixListDefaultName[] = "新しい音声ミキシング設定.zeal";
// Indexed by m_OutputFormat: 0 is WAV, 1 is M4A.
const char kMixOutDefaultNames[2][64] = {"新しい音声ファイル.wav", "新しい音声ファイル.m4a"};

namespace {

constexpr int32_t kRingBytes = 192000;
constexpr int kTimerMs = 10;
constexpr int32_t kDataWaitMs = 2000;
constexpr double kEndMarginSec = 0.2;

// Formats twice: the first call only measures, the second writes. The size + 1 lets the terminator
// land on the string's own closing null. A format error gives an empty string.
std::string Printf1(const char* format, const char* arg)
{
    const int n = std::snprintf(nullptr, 0, format, arg);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, format, arg);
    return s;
}

// Takes the leading number and ignores what follows, so "1.5s" gives 1.5; empty or non-numeric
// text gives 0.
double FieldDouble(const QLineEdit* f)
{
    double v = 0.0;
    if (std::sscanf(f->text().toUtf8().constData(), "%lf", &v) != 1) v = 0.0;
    return v;
}

// Stops at the first character that is no digit, so "80.5" gives 80.
int32_t FieldInt(const QLineEdit* f)
{
    int v = 0;
    if (std::sscanf(f->text().toUtf8().constData(), "%d", &v) != 1) v = 0;
    return v;
}

// Bytes of one mixed block: two FFT frames of the rate.
int32_t BlockBytes(int32_t rate, int32_t channels, int32_t bits)
{
    if (rate <= 0) return 0;
    // A frame power of 11, for example, gives 2 x 2048 sample frames; at 16-bit stereo (4 bytes
    // each) that is 16384 bytes.
    return 2 * CWave::ipow(2, CWave::GetFFTFrameSizeInPower(rate)) * (channels * bits / 8);
}

// Whole seconds for the time text; NaN and values beyond any shown time are
// limited rather than converted undefined.
int64_t WholeSec(double s)
{
    if (!(s > 0.0)) return 0;
    return s < 1e12 ? static_cast<int64_t>(s) : static_cast<int64_t>(1e12);
}

// Position and end as hours, minutes and seconds, fractions cut off: 3725.9 s shows as 01:02:05.
// Hours do not wrap at 24 or 100, the field just grows wider.
void HMS(char* out, size_t size, double a, double b)
{
    const int64_t ia = WholeSec(a), ib = WholeSec(b);
    std::snprintf(out, size, "(%02lld:%02lld:%02lld / %02lld:%02lld:%02lld)", static_cast<long long>(ia / 3600),
                  static_cast<long long>(ia / 60 % 60), static_cast<long long>(ia % 60),
                  static_cast<long long>(ib / 3600), static_cast<long long>(ib / 60 % 60),
                  static_cast<long long>(ib % 60));
}

}  // namespace

DlgAudioMix::DlgAudioMix(CMixAudio* mix, IEditorHost* host, std::unique_ptr<CSoundOutput> output)
    : m_MixAudio(mix), m_Sound(std::move(output)), m_Host(host)
{
    // The preview plays the mix as it is: no effects of the edit list.
    m_Sound.m_ExternalUse = 1;
}

// The writer thread goes first because it reads the ring and calls the mixer; destroying a
// std::thread that is still joinable would also end the program.
DlgAudioMix::~DlgAudioMix()
{
    // Normally idle by now (closing is refused otherwise); a dialog torn
    // down busy still stops what uses its ring.
    joinOutputThread();
    m_Sound.Stop();
    if (m_DialogStat != 0 && m_MixAudio) {
        m_MixAudio->StopMix();
        m_MixAudio->SetWaitForReaders(false);
        m_MixAudio->SetAudioDelay(std::nullopt);
    }
}

// Starts each showing idle and at position 0. m_CheckUse is not reset, so awakeFromNib shows the
// tick as it was left.
int64_t DlgAudioMix::doDialog(QWidget* parent, bool useModal)
{
    m_CurSec = 0.0;
    m_DialogStat = 0;
    m_InThumb = 0;
    m_Sound.m_ExternalUse = 1;
    return useModal ? doModal(parent, QStringLiteral("DlgAudioMix"))
                    : doModeless(parent, QStringLiteral("DlgAudioMix"));
}

void DlgAudioMix::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    window->setWindowTitle(QStringLiteral("音声ミキサー"));
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto button = [&](QPushButton*& b, const char* name, const char* label, void (DlgAudioMix::*fn)()) {
        b = new QPushButton(QString::fromUtf8(label), view);
        b->setObjectName(name);
        // Keeps a button that has the focus from becoming the dialog's default; that role goes to
        // the close button at the end of loadNib.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, window, [this, fn] { (this->*fn)(); });
    };

    auto* top = new QGridLayout();
    layout->addLayout(top);
    outletFile = new QComboBox(view);
    outletFile->setObjectName("outletFile");
    outletFile->setMinimumWidth(260);
    // activated comes from the user's choice alone, unlike currentIndexChanged, so setting the
    // index in code does not call onFile.
    QObject::connect(outletFile, QOverload<int>::of(&QComboBox::activated), window, [this] { onFile(); });
    top->addWidget(new QLabel(QStringLiteral("ファイル"), view), 0, 0);
    top->addWidget(outletFile, 0, 1, 1, 3);
    button(outletInfo, "outletInfo", "情報", &DlgAudioMix::onInfo);
    button(outletDel, "outletDel", "削除", &DlgAudioMix::onDel);
    button(outletAdd, "outletAdd", "追加", &DlgAudioMix::onAdd);
    top->addWidget(outletInfo, 0, 4);
    top->addWidget(outletDel, 1, 4);
    top->addWidget(outletAdd, 2, 4);
    outletStart = new QLineEdit(view);
    outletStart->setObjectName("outletStart");
    outletVolume = new QLineEdit(view);
    outletVolume->setObjectName("outletVolume");
    // Fires on Return and when the field loses the focus, so a typed value reaches the mixer
    // without a separate apply step.
    QObject::connect(outletStart, &QLineEdit::editingFinished, window, [this] { onStart(); });
    QObject::connect(outletVolume, &QLineEdit::editingFinished, window, [this] { onVolume(); });
    top->addWidget(new QLabel(QStringLiteral("開始 (秒)"), view), 1, 0);
    top->addWidget(outletStart, 1, 1);
    top->addWidget(new QLabel(QStringLiteral("音量 (%)"), view), 2, 0);
    top->addWidget(outletVolume, 2, 1);

    auto* play = new QHBoxLayout();
    layout->addLayout(play);
    LevelView = new LevelMeterView2(view);
    LevelView->setObjectName("LevelView");
    LevelView->setFixedSize(24, 48);
    play->addWidget(LevelView);
    auto* posBox = new QVBoxLayout();
    play->addLayout(posBox, 1);
    outletPos = new QSlider(Qt::Horizontal, view);
    outletPos->setObjectName("outletPos");
    // A press opens a drag; a change without one (a click on the track, a
    // key) is a finished move.
    QObject::connect(outletPos, &QSlider::sliderPressed, window, [this] { m_SliderPressed = true; });
    QObject::connect(outletPos, &QSlider::valueChanged, window, [this] { onPos(m_SliderPressed); });
    QObject::connect(outletPos, &QSlider::sliderReleased, window, [this] {
        m_SliderPressed = false;
        onPos(false);
    });
    posBox->addWidget(outletPos);
    outletTime = new QLabel(view);
    outletTime->setObjectName("outletTime");
    posBox->addWidget(outletTime);
    button(outletPlay, "outletPlay", "再生", &DlgAudioMix::onPlay);
    button(outletOut, "outletOut", "出力", &DlgAudioMix::onOut);
    play->addWidget(outletPlay);
    play->addWidget(outletOut);

    auto* bottom = new QHBoxLayout();
    layout->addLayout(bottom);
    outletCheckUse = new QCheckBox(QStringLiteral("ミキシング音声を使用する"), view);
    outletCheckUse->setObjectName("outletCheckUse");
    QObject::connect(outletCheckUse, &QCheckBox::clicked, window, [this] { onCheckUse(); });
    bottom->addWidget(outletCheckUse);
    bottom->addStretch(1);
    button(outletSave, "outletSave", "保存", &DlgAudioMix::onSave);
    button(outletLoad, "outletLoad", "読込", &DlgAudioMix::onLoad);
    button(outletClose, "outletClose", "閉じる", &DlgAudioMix::onOk);
    bottom->addWidget(outletSave);
    bottom->addWidget(outletLoad);
    bottom->addWidget(outletClose);
    outletClose->setDefault(true);

    // Left unconnected here: startTimer ties it to onTimer or onTimerOut for each run.
    m_Timer = new QTimer(window);
    m_Timer->setInterval(kTimerMs);
}

void DlgAudioMix::awakeFromNib()
{
    LevelView->initVar();
    updateFileCombo(0);
    updateEnable();
    // The ring gets its storage before the mixer is given it as output.
    m_AudioRingBuf.AllocBuf(kRingBytes);
    outletCheckUse->setChecked(m_CheckUse != 0);
    if (m_MixAudio) m_MixAudio->SetOutput(&m_AudioRingBuf);
}

void DlgAudioMix::showMessage(const char* text)
{
    if (m_Host) m_Host->ShowMessage(text, kOneButtonMessage);
}

// Rebuilds the list, the slider and the fields around file n, limited to the files there are: with
// 3 files, 3 becomes 2, and an empty list gives 0. It overwrites the fields, so edits worth
// keeping must be stored with updateData first.
void DlgAudioMix::updateFileCombo(int32_t n)
{
    const int32_t count = m_MixAudio ? m_MixAudio->GetFileNum() : 0;
    if (n > count - 1) n = count - 1;
    if (n < 0) n = 0;
    {
        const QSignalBlocker block(outletFile);
        outletFile->clear();
        for (int32_t i = 0; i < count; ++i) outletFile->addItem(QString::fromUtf8(m_MixAudio->GetName(i)));
        if (count > 0) outletFile->setCurrentIndex(n);
    }
    const double end = m_MixAudio ? m_MixAudio->GetEndSec() : 0.0;
    // The slider counts tenths of a second: an end of 12.34 s gives 123 steps.
    const double len = end * 10.0;
    // An end beyond the slider's range cannot be shown step by step.
    m_SliderLen = std::isfinite(len) && len < 2147483647.0 && len > 0.0 ? static_cast<int32_t>(len) : 0;
    {
        // A shorter range can push the slider's value down, which would otherwise arrive in onPos
        // as a move by the user.
        const QSignalBlocker block(outletPos);
        outletPos->setRange(0, m_SliderLen);
    }
    // Going through the slider pulls a position beyond a shortened mix back to its end. With
    // m_CurSec 30 and a new end of 20 s, step 300 is limited to 200, which reads back as 20 s and
    // becomes the new m_CurSec.
    setSliderSec(m_CurSec);
    setPlayPosStr(getSliderSec());
    if (count > 0) {
        outletStart->setText(QString::asprintf("%.3lf", m_MixAudio->GetStartSec(n)));
        outletVolume->setText(QString::asprintf("%d", m_MixAudio->GetVolume(n)));
    } else {
        outletStart->setText(QString::asprintf("%.3lf", 0.0));
        outletVolume->setText(QString::asprintf("%d", 0));
    }
    m_FileNo = n;
}

// Stores the fields in the file at m_FileNo, which must still be the file they were filled from.
// With an empty list m_FileNo is 0 but no file, hence the check against the count.
void DlgAudioMix::updateData()
{
    const int32_t count = m_MixAudio ? m_MixAudio->GetFileNum() : 0;
    if (count <= 0 || m_FileNo < 0 || m_FileNo >= count) return;
    m_MixAudio->SetStartSec(m_FileNo, FieldDouble(outletStart));
    m_MixAudio->SetVolume(m_FileNo, FieldInt(outletVolume));
}

// Must run after each change of m_DialogStat or of the number of files. The play button stays
// usable during a preview and the output button during an output, because each is then the stop
// button.
void DlgAudioMix::updateEnable()
{
    const bool any = m_MixAudio && m_MixAudio->GetFileNum() > 0;
    const int32_t stat = m_DialogStat;
    const bool idle = any && stat == 0;
    for (QWidget* w :
         {static_cast<QWidget*>(outletFile), static_cast<QWidget*>(outletDel), static_cast<QWidget*>(outletInfo),
          static_cast<QWidget*>(outletStart), static_cast<QWidget*>(outletVolume), static_cast<QWidget*>(outletSave)})
        w->setEnabled(idle);
    outletAdd->setEnabled(stat == 0);
    outletLoad->setEnabled(stat == 0);
    outletPos->setEnabled(any && stat != 2);
    outletPlay->setEnabled(any && stat != 2);
    outletOut->setEnabled(any && stat != 1);
    // Stays enabled during a run: onOk refuses then and tells the user why.
    outletClose->setEnabled(true);
    outletCheckUse->setEnabled(true);
}

void DlgAudioMix::onFile()
{
    // The combo box already shows the new choice while m_FileNo still names the old file, so the
    // fields are saved to the old one before they are refilled.
    updateData();
    updateFileCombo(outletFile->currentIndex());
}

void DlgAudioMix::onStart()
{
    // Starting a run moves the focus and so raises editingFinished; by then m_DialogStat is set,
    // this returns, and the run's own updateData stores the value.
    if (m_DialogStat != 0 || !m_MixAudio) return;
    m_MixAudio->SetStartSec(outletFile->currentIndex(), FieldDouble(outletStart));
    // A new start time may move the end of the mix, which the time text shows too.
    setPlayPosStr(m_CurSec);
}

void DlgAudioMix::onVolume()
{
    if (m_DialogStat != 0 || !m_MixAudio) return;
    m_MixAudio->SetVolume(outletFile->currentIndex(), FieldInt(outletVolume));
}

void DlgAudioMix::onAdd()
{
    if (m_DialogStat != 0) return;
    char path[kPanelPathBytes] = {};
    if (!OpenFilePanel(kOpenPanelText, kOpenPanelText, path)) return;
    const double sec = MeasureMixFile(path);
    // A negative length marks a file that could not be measured; it is then never offered to the
    // mixer.
    if (sec < 0.0 || !AddMixFile(path, sec)) showMessage(kMixFileUnusable);
}

void DlgAudioMix::onDel()
{
    if (m_DialogStat != 0 || !m_MixAudio) return;
    DelMixFile(m_FileNo);
    // Without files there is no mix to use, so the check box is cleared as well.
    if (m_MixAudio->GetFileNum() == 0) {
        m_CheckUse = 0;
        outletCheckUse->setChecked(false);
    }
    // DelMixFile has already filled the fields from the file now selected, so this writes back
    // that file's values, not the deleted one's.
    updateData();
    updateEnable();
}

bool DlgAudioMix::AddMixFile(const char* path, double sec)
{
    const bool added = m_MixAudio && m_MixAudio->AddFile(path, sec);
    // Selects the last file, which is the new one after a successful add.
    updateFileCombo(m_MixAudio ? m_MixAudio->GetFileNum() - 1 : 0);
    updateEnable();
    return added;
}

void DlgAudioMix::DelMixFile(int32_t n)
{
    if (m_MixAudio) m_MixAudio->DelFile(n);
    updateFileCombo(n);
    updateEnable();
}

void DlgAudioMix::onCheckUse() { m_CheckUse = outletCheckUse->isChecked() ? 1 : 0; }

void DlgAudioMix::startTimer(void (DlgAudioMix::*fn)())
{
    // The timer serves two slots in turn; a connection left from the previous run would call both
    // at each tick.
    m_Timer->disconnect();
    QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this, fn] { (this->*fn)(); });
    m_Timer->start();
}

void DlgAudioMix::stopTimer()
{
    if (!m_Timer) return;
    m_Timer->stop();
    m_Timer->disconnect();
}

// Works as a toggle: idle starts the preview, a running preview stops. onTimer relies on this to
// stop at the end.
void DlgAudioMix::onPlay()
{
    if (!m_MixAudio || m_DialogStat == 2) return;
    if (m_DialogStat == 0) {
        if (m_MixAudio->GetFileNum() == 0) return;
        m_DialogStat = 1;
        outletPlay->setFocus();
        updateEnable();
        updateData();
        ExeMixSeek(m_CurSec);
        // The format must match the one given to m_Sound below, since both sides share raw bytes
        // through the ring.
        StartMixPlay(44100, 2, 16);
        m_Sound.Start(2, 44100, 16, &m_AudioRingBuf, -1);
        startTimer(&DlgAudioMix::onTimer);
        outletPlay->setText(QStringLiteral("停止"));
        return;
    }
    // The timer stops first so that no tick works on a half-stopped preview; then the ring's
    // reader stops, then the mixer that fills it.
    stopTimer();
    m_Sound.Stop();
    stopPlay();
    outletPlay->setText(QStringLiteral("再生"));
    m_DialogStat = 0;
    LevelView->setLevel(0.0, 0.0);
    updateEnable();
}

void DlgAudioMix::onTimer()
{
    // During a drag the mix is stopped and the slider belongs to the user; an update here would
    // pull it from under the pointer.
    if (m_InThumb || m_DialogStat != 1) return;
    const double p = m_MixAudio->GetCurSec();
    setSliderSec(p);
    setPlayPosStr(p);
    LevelView->setLevel(m_Sound.m_LastVolumeL / 100.0, m_Sound.m_LastVolumeR / 100.0);
    // With an end of 60 s the preview counts as finished at 59.8 s. Setting the time to 0
    // afterwards also resets m_CurSec, so the next play begins at the start.
    if (p >= m_MixAudio->GetEndSec() - kEndMarginSec) {
        onPlay();
        setSliderSec(0.0);
        setPlayPosStr(0.0);
    }
}

// A drag stops the mix at its first move and restarts it at the release; m_DialogStat stays 1
// throughout. While idle only m_CurSec changes, and the next onPlay seeks there.
void DlgAudioMix::onPos(bool pressed)
{
    const double t = getSliderSec();
    setPlayPosStr(t);
    if (pressed) {
        if (!m_InThumb && m_DialogStat == 1) stopPlay();
        m_InThumb = 1;
        return;
    }
    m_InThumb = 0;
    if (m_DialogStat == 1) {
        // A click on the track moves a running mix: it is stopped first, as
        // a mixer is only moved while stopped.
        stopPlay();
        ExeMixSeek(t);
        StartMixPlay(-1, -1, -1);
    }
}

// Idle, it asks for a format and begins an output; during an output it ends it, both for the
// user's stop and for onTimerOut when the file is complete.
void DlgAudioMix::onOut()
{
    if (m_DialogStat == 0) {
        if (!m_MixAudio || m_MixAudio->GetFileNum() == 0) return;
        // The shared pointer keeps the dialog object alive for as long as the thread's function
        // runs.
        auto self = std::static_pointer_cast<DlgAudioMix>(shared_from_this());
        startDlgThread(m_MyBaseView, [self] { self->DlgThread_OnOut(); });
        return;
    }
    if (m_DialogStat != 2) return;
    stopTimer();
    // The writer is joined before the mixer stops, as it still reads the mix. Waiting for readers
    // and the fixed delay are then taken back so that they do not carry over into a preview.
    joinOutputThread();
    stopPlay();
    m_MixAudio->SetWaitForReaders(false);
    m_MixAudio->SetAudioDelay(std::nullopt);
    outletOut->setText(QStringLiteral("出力"));
    m_DialogStat = 0;
    updateEnable();
}

void DlgAudioMix::DlgThread_OnOut()
{
    auto dlg = std::make_shared<zemcut::DlgSelect>();
    const char* items[2] = {"WAV形式", "M4A形式"};
    dlg->m_StrTitle = "音声ファイルのミキシング";
    dlg->m_StrComment = "出力形式を選択して下さい";
    dlg->m_ItemNum = 2;
    dlg->m_Item = items;
    if (dlg->doDialog(m_MyWindow(), IsModalDialogStyle(EditorState().m_Config.m_WindowStyle)) != 1) return;
    m_CurSel = dlg->m_SelectedNo;
    // The save panel and the widgets belong to the main thread, so the choice is left in m_CurSel
    // and the rest runs there.
    exeMainThreadOperationWithWait([this] { onOut1(); });
}

void DlgAudioMix::onOut1()
{
    // Checked again, because a preview or an output may have started while the format dialog was
    // open.
    if (m_DialogStat != 0 || !m_MixAudio) return;
    m_OutputFormat = m_CurSel != 0 ? 1 : 0;
    char path[kPanelPathBytes] = {};
    if (!SaveFilePanel(kMixOutDefaultNames[m_OutputFormat], path)) return;
    startOutput(path);
}

void DlgAudioMix::startOutput(const char* path)
{
    if (m_DialogStat != 0 || !m_MixAudio) return;
    // The mixer reads its files while the output is written: none of them
    // may be the output, under any name.
    std::vector<std::string> inputs;
    for (int32_t i = 0; i < m_MixAudio->GetFileNum(); ++i) inputs.emplace_back(m_MixAudio->GetPath(i));
    const ExportOutput::Start start = m_Output.begin(inputs, path);
    if (start != ExportOutput::Start::Ok) {
        showMessage(start == ExportOutput::Start::IsInput ? kExportOutputIsInput : kMixWriteFailed);
        return;
    }
    std::snprintf(m_OutputPath, sizeof m_OutputPath, "%s", path);
    m_DialogStat = 2;
    outletOut->setFocus();
    updateEnable();
    updateData();
    // The flags are reset before the thread exists: an old stop request would end it at once, and
    // an old done flag would make onTimerOut finish it early.
    m_OutputThreadBusy = 1;
    m_OutputThreadStopReq = 0;
    m_OutputThreadDone = 0;
    m_OutputFailed = 0;
    // An output covers the whole mix, wherever the preview stood.
    ExeMixSeek(0.0);
    const bool m4a = m_OutputFormat == 1;
    // The file is written with the settings of now: a settings dialog
    // changed meanwhile reaches neither its format nor the mix's readers.
    // The play after the output follows the settings again.
    const zemcut::tagEditorConfig settings = EditorState().m_Config;
    m_MixAudio->SetAudioDelay(zemcut::AudioDelayOf(settings));
    m_OutputThread = std::thread([this, m4a, settings] {
        const bool ok = m4a ? M4AEncodeThreadFunc(settings) : WAVEncodeThreadFunc(settings);
        // A stopped output keeps what it wrote, properly closed; a failed
        // one leaves the output's name as it was.
        m_OutputFailed = ok && m_Output.commit() ? 0 : 1;
        m_Output.discard();
        // Set after m_OutputFailed, because onTimerOut reads the result as soon as it sees this
        // flag.
        m_OutputThreadDone = 1;
        m_OutputThreadBusy = 0;
    });
    outletOut->setText(QStringLiteral("中止"));
    startTimer(&DlgAudioMix::onTimerOut);
}

void DlgAudioMix::onTimerOut()
{
    if (m_DialogStat != 2) return;
    const double p = m_MixAudio->GetCurSec();
    setSliderSec(p);
    setPlayPosStr(p);
    // The thread says when it has written the whole mix: the position
    // reaches the end a few blocks before the file does.
    if (!m_OutputThreadDone) return;
    // onOut stops the timer and returns the dialog to idle before the message appears, so no
    // further tick can report the same failure again.
    const bool failed = m_OutputFailed != 0;
    onOut();
    setSliderSec(0.0);
    setPlayPosStr(0.0);
    if (failed) showMessage(kMixWriteFailed);
}

// Does nothing without a thread. After a finished output the stop request has no effect, and
// startOutput clears it for the next one.
void DlgAudioMix::joinOutputThread()
{
    if (!m_OutputThread.joinable()) return;
    m_OutputThreadStopReq = 1;
    m_OutputThread.join();  // the writer sees the request at its next block
}

// Pulls the mix from the ring block by block and hands it to write, which returns false on
// failure. A stop request returns true, so the part written so far is kept as a valid file.
template <class Write>
bool DlgAudioMix::writeMixBlocks(int32_t rate, int32_t channels, int32_t bits, Write&& write)
{
    const int32_t len = BlockBytes(rate, channels, bits);
    if (len <= 0) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(len));
    // Every sample frame of the mix, its end's included: the mixer then runs
    // to the end and waits for its readers, so the file holds the whole
    // mix whatever the machine's load.
    const double end = m_MixAudio->GetEndSec();
    const int64_t frameBytes = channels * bits / 8;
    // Rounding to sample frames before multiplying keeps the byte count a whole number of frames:
    // 10.5 s at 44100 Hz, 16-bit stereo is 463050 frames or 1852200 bytes. An empty or infinite
    // mix writes nothing.
    int64_t left = std::isfinite(end) && end > 0.0 ? std::llround(end * rate) * frameBytes : 0;
    // Set before the mixer starts, so that it already waits for the writer at its first block.
    m_MixAudio->SetWaitForReaders(true);
    StartMixPlay(rate, channels, bits);
    while (left > 0) {
        if (m_OutputThreadStopReq) return true;
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, len));
        // Reads a full block even at the end; only the first n bytes of the last one are written.
        GetMixAudioData(buf.data(), len);
        if (!write(buf.data(), n)) return false;
        left -= n;
    }
    return true;
}

bool DlgAudioMix::WAVEncodeThreadFunc(const zemcut::tagEditorConfig& settings)
{
    const int32_t r = settings.m_WavFreq, c = settings.m_WavChannels, b = settings.m_WavBits;
    CWave wave;
    // A local copy, because Open is given a writable character pointer.
    std::string path = m_Output.workPath();
    bool ok = wave.SetFormat(c, r, b) == 0 && wave.Open(path.data(), 1) == 0;
    if (ok) {
        // A write of fewer bytes than asked counts as a failure and ends the loop.
        ok = writeMixBlocks(r, c, b, [&](uint8_t* data, int32_t len) { return wave.Write(data, len) == len; });
        // The file keeps what was written; a failed close loses its header.
        if (wave.Close() == -1) ok = false;
    }
    return ok;
}

bool DlgAudioMix::M4AEncodeThreadFunc(const zemcut::tagEditorConfig& settings)
{
    const int32_t r = settings.m_M4aFreq, c = settings.m_M4aChannels;
    tagAVFWriteObj* writer = AVF_WriteOpen(m_Output.workPath().c_str(), 0, 0, 0, 0, 0, 0, 1, r, c,
                                           settings.m_M4aBitrate, 0.0);
    bool ok = writer && AVF_StartEncode(writer, 0) != 0;
    if (ok)
        ok = writeMixBlocks(r, c, 16,
                            [&](uint8_t* data, int32_t len) { return AVF_WriteAudio(writer, data, len) != 0; });
    // Closes whenever the open succeeded, also after a failed start or write. A failed close makes
    // the whole output fail.
    if (writer && AVF_WriteClose(writer) == 0) ok = false;
    return ok;
}

// Always fills len bytes: if 10000 of 16384 arrive, the other 6384 are zeroed. It gives up early
// on a stop request, when the dialog turns idle, or when the mixer is at its end and the ring is
// empty; the position alone is not enough, as the ring may still hold sound.
void DlgAudioMix::GetMixAudioData(uint8_t* buffer, int32_t len)
{
    int32_t got = 0;
    while (m_DialogStat != 0 && got < len && !m_OutputThreadStopReq) {
        // A negative result counts as nothing read, so got never moves backwards.
        const int32_t n = std::max(m_AudioRingBuf.Read(buffer + got, len - got, kDataWaitMs), 0);
        got += n;
        // A mixer at its end writes no more: what is missing is silence.
        if (got < len && m_MixAudio->GetCurSec() >= m_MixAudio->GetEndSec() && m_AudioRingBuf.GetValidSize() == 0)
            break;
    }
    if (got < len) std::memset(buffer + got, 0, static_cast<size_t>(len - got));
}

void DlgAudioMix::onInfo()
{
    if (m_DialogStat != 0) return;
    auto self = std::static_pointer_cast<DlgAudioMix>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->DlgThread_Info(); });
}

// Fills in for file n. False with an empty message means there is no such file in the list; false
// with a message means it cannot be opened.
bool DlgAudioMix::infoFor(int32_t n, tagFileInfoInputs* in, std::string* message) const
{
    const char* path = m_MixAudio ? m_MixAudio->GetPath(n) : nullptr;
    if (!path) return false;
    // Opening a named pipe could block until something writes to it, so anything but a regular
    // file is turned away first.
    FILE* f = IsRegularFile(path) ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        *message = Printf1(kMixNoAccess, path);
        return false;
    }
    std::fclose(f);
    in->path = path;
    in->kind = CAviFile::IsZEMFile(path) ? 1 : 2;
    in->seconds = m_MixAudio->GetLengthSec(n);
    return true;
}

void DlgAudioMix::DlgThread_Info()
{
    tagFileInfoInputs in;
    std::string message;
    if (!infoFor(m_FileNo, &in, &message)) {
        if (!message.empty()) showMessage(message.c_str());
        return;
    }
    auto dlg = std::make_shared<zemcut::DlgFileInfo>();
    dlg->setM_Path(in.path.c_str());
    dlg->setM_FileType(in.kind);
    dlg->setM_FileSec(in.seconds);
    dlg->doDialog(m_MyWindow(), IsModalDialogStyle(EditorState().m_Config.m_WindowStyle));
}

void DlgAudioMix::onSave()
{
    if (m_DialogStat != 0 || !m_MixAudio) return;
    // Takes over a value still being typed, so the saved list matches what the fields show.
    updateData();
    char path[kPanelPathBytes] = {};
    if (!SaveFilePanel(kMixListDefaultName, path)) return;
    if (!SaveMixListFile(path, *m_MixAudio)) showMessage(kMixWriteFailed);
}

void DlgAudioMix::onLoad()
{
    if (m_DialogStat != 0 || !m_MixAudio) return;
    char path[kPanelPathBytes] = {};
    if (!OpenFilePanelType(kOpenPanelText, kOpenPanelText, path, "zeal")) return;
    std::string failed;
    const MixListRead r = LoadMixListFile(path, *m_MixAudio, &failed);
    if (r == MixListRead::MissingFile)
        showMessage(Printf1(kMixListFileFailed, failed.c_str()).c_str());
    else if (r != MixListRead::Ok)
        showMessage(kMixListReadFailed);
    // A refused file changed nothing, but the fields are shown afresh anyway.
    updateFileCombo(0);
    updateEnable();
}

void DlgAudioMix::onOk()
{
    if (m_DialogStat != 0) {
        showMessage(kMixBusyClose);
        return;
    }
    updateData();
    okEnd();
}

// Refuses during a run just as onOk does, but does not store the fields first.
void DlgAudioMix::cancelEnd()
{
    if (m_DialogStat != 0) {
        showMessage(kMixBusyClose);
        return;
    }
    MyModalDialog::cancelEnd();
}

// Like ExeMixSeek and stopPlay, this does not check m_MixAudio; callers make sure that it is set.
void DlgAudioMix::StartMixPlay(int32_t rate, int32_t channels, int32_t bits)
{
    m_MixAudio->StartMix(rate, channels, bits);
}

void DlgAudioMix::ExeMixSeek(double sec) { m_MixAudio->Seek(sec); }

void DlgAudioMix::stopPlay() { m_MixAudio->StopMix(); }

void DlgAudioMix::setSliderSec(double sec)
{
    const double end = m_MixAudio ? m_MixAudio->GetEndSec() : 0.0;
    // Avoids dividing by zero for a mix without length.
    if (end == 0.0) return;
    // Without the block, each timer tick would look like a click on the track, and onPos would
    // stop and restart the running mix.
    const QSignalBlocker block(outletPos);
    outletPos->setValue(static_cast<int>(m_SliderLen * sec / end));
}

// Exact to one slider step: with an end of 12.34 s and 123 steps, 6 s is set as step 59 and reads
// back as about 5.92 s.
double DlgAudioMix::getSliderSec() const
{
    if (m_SliderLen == 0 || !m_MixAudio) return 0.0;
    return outletPos->value() * m_MixAudio->GetEndSec() / m_SliderLen;
}

void DlgAudioMix::setPlayPosStr(double sec)
{
    // More than display: m_CurSec is the position the next preview starts from.
    m_CurSec = sec;
    char text[96];
    HMS(text, sizeof text, sec, m_MixAudio ? m_MixAudio->GetEndSec() : 0.0);
    outletTime->setText(QString::fromUtf8(text));
}

}  // namespace zemcut
