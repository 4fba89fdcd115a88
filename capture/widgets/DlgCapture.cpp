/*
 * Builds the recording settings window, fills it from m_Mode, reads it back and runs a live level
 * meter beside it. Sound settings go into m_Mode as soon as the user changes them, while onRec
 * checks and collects the rest. setupAudio starts the capture, OnSound carries its blocks to the
 * main thread and drawLevel turns them into levels, until stopAudio ends the capture and voids
 * what is still queued. The record has to be set before doDialog, and RunRecordingDialog hands it
 * back only after OK.
 */
#include "DlgCapture.h"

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
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "AudioIn.h"
#include "CnvDlgParts.h"
#include "DlgCaptureEx.h"
#include "DlgMessage.h"
#include "FilePanels.h"
#include "InternalAudio.h"
#include "LevelMeterView.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "StrUtil.h"
#include "WebCameraRules.h"

namespace screnvo {

namespace {

// The position in this list is both the popup index and the zemtype stored in the record, so the
// order is fixed; the two constants below are positions 2 and 3.
constexpr const char* kZemTypes[] = {"ZEM-YV12", "ZEM-RGB", "ZEM-DCT", "ZEM-DCT+"};
constexpr int kZemDct = 2;
constexpr int kZemDctPlus = 3;
constexpr const char* kBoostItems[] = {"1.0倍", "2.0倍", "4.0倍", "8.0倍", "16.0倍"};
constexpr int kPathBytes = 512;  // tagRecMode::path with its NUL

void CopyTitle(char* dst, size_t size, const std::string& src) { std::snprintf(dst, size, "%s", src.c_str()); }

// The path text into the record: at most 511 bytes, cut before a UTF-8
// character that would not fit whole.
void StorePath(tagRecMode& m, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    StrSubCopyUTF8(utf8.constData(), 0, kPathBytes - 2, m.path);
}

QCheckBox* Check(QGridLayout* grid, int row, const QString& title, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    grid->addWidget(box, row, 1, 1, 2);
    return box;
}

QComboBox* Popup(QGridLayout* grid, int* row, const QString& label, QWidget* parent)
{
    grid->addWidget(new QLabel(label, parent), *row, 0);
    auto* box = new QComboBox(parent);
    grid->addWidget(box, (*row)++, 1, 1, 2);
    return box;
}

}  // namespace

// One set of links for the whole process, made at the first call. The main thread and dialog
// threads read it without a lock, so it has to be filled in before a dialog opens.
tagDlgCaptureLinks& DlgCaptureLinks()
{
    static tagDlgCaptureLinks links;
    return links;
}

// Both tokens hold only the address of the dialog, not a share in it. The poll and the posted
// blocks keep weak pointers to them and must lock one before they use the address.
DlgCapture::DlgCapture()
    : m_Mode{}, m_Record(std::make_unique<RecordEx>()), m_Self(std::make_shared<DlgCapture*>(this)),
      m_Alive(std::make_shared<DlgCapture*>(this))
{
}

DlgCapture::~DlgCapture()
{
    // From here the poll can no longer lock its token, so a late tick finds no dialog and returns.
    m_Self.reset();
    // The capture thread ends before the ring and the dialog go.
    m_Record->stop();
}

void DlgCapture::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("画面収録"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;

    m_PopupMode = Popup(grid, &row, QStringLiteral("収録対象"), v);
    m_CheckArea = Check(grid, row++, QStringLiteral("範囲を指定する"), v);
    m_TextFPS = cnvdlg::Field(grid, &row, QStringLiteral("フレームレート"), v);
    m_TextQuality = cnvdlg::Field(grid, &row, QStringLiteral("品質"), v);

    outletCheckAudio = Check(grid, row++, QStringLiteral("音声を収録する"), v);
    outletAudio = Popup(grid, &row, QStringLiteral("入力デバイス"), v);
    outletBoost = Popup(grid, &row, QStringLiteral("ブースト"), v);
    grid->addWidget(new QLabel(QStringLiteral("音量"), v), row, 0);
    outletVolume = new QSlider(Qt::Horizontal, v);
    grid->addWidget(outletVolume, row++, 1, 1, 2);
    outletLevel = new LevelMeterView(v);
    outletLevel->setMinimumSize(40, 120);
    grid->addWidget(outletLevel, 0, 3, row, 1);

    grid->addWidget(new QLabel(QStringLiteral("出力ファイル"), v), row, 0);
    m_TextPath = new QLineEdit(v);
    m_TextPath->setMinimumWidth(320);
    grid->addWidget(m_TextPath, row, 1);
    m_ButtonRef = cnvdlg::Button(QStringLiteral("参照..."), v, window, [this] { onRef(); });
    grid->addWidget(m_ButtonRef, row++, 2);
    m_CheckDate = Check(grid, row++, QStringLiteral("ファイル名に日付を付加する"), v);
    m_CheckZEM = Check(grid, row++, QStringLiteral("ZEM形式で出力する"), v);
    m_PopupZEM = Popup(grid, &row, QStringLiteral("ZEM形式"), v);
    m_CheckZEM3 = Check(grid, row++, QStringLiteral("ZEM3形式"), v);
    m_CheckADPCM = Check(grid, row++, QStringLiteral("音声をADPCMで圧縮する"), v);
    m_CheckOnlyPreview = Check(grid, row++, QStringLiteral("プレビューのみ(ファイルに保存しない)"), v);
    m_CheckExcludeMonitor = Check(grid, row++, QStringLiteral("Screnvoのウインドウを収録しない"), v);

    auto* buttons = new QHBoxLayout();
    m_ButtonDefault = cnvdlg::Button(QStringLiteral("デフォルト"), v, window, [this] { onDefault(); });
    m_ButtonSetupEx = cnvdlg::Button(QStringLiteral("詳細設定..."), v, window, [this] { onSetupEx(); });
    m_ButtonCancel = cnvdlg::Button(QStringLiteral("キャンセル"), v, window, [this] { onCancel(); });
    m_ButtonRec = cnvdlg::Button(QStringLiteral("収録開始"), v, window, [this] { onRec(); });
    m_ButtonRec->setDefault(true);
    buttons->addWidget(m_ButtonDefault);
    buttons->addWidget(m_ButtonSetupEx);
    buttons->addStretch(1);
    buttons->addWidget(m_ButtonCancel);
    buttons->addWidget(m_ButtonRec);
    grid->addLayout(buttons, row, 0, 1, 4);

    // The outlets by name, for scripts that drive the dialog.
    const std::pair<QWidget*, const char*> outlets[] = {
        {m_PopupMode, "m_PopupMode"},
        {m_CheckArea, "m_CheckArea"},
        {m_TextFPS, "m_TextFPS"},
        {m_TextQuality, "m_TextQuality"},
        {outletCheckAudio, "outletCheckAudio"},
        {outletAudio, "outletAudio"},
        {outletBoost, "outletBoost"},
        {outletVolume, "outletVolume"},
        {outletLevel, "outletLevel"},
        {m_TextPath, "m_TextPath"},
        {m_CheckDate, "m_CheckDate"},
        {m_CheckZEM, "m_CheckZEM"},
        {m_PopupZEM, "m_PopupZEM"},
        {m_CheckZEM3, "m_CheckZEM3"},
        {m_CheckADPCM, "m_CheckADPCM"},
        {m_CheckOnlyPreview, "m_CheckOnlyPreview"},
        {m_CheckExcludeMonitor, "m_CheckExcludeMonitor"},
        {m_ButtonRec, "onRec"},
        {m_ButtonCancel, "onCancel"},
        {m_ButtonDefault, "onDefault"},
        {m_ButtonRef, "onRef"},
        {m_ButtonSetupEx, "onSetupEx"},
    };
    for (const auto& [widget, name] : outlets) widget->setObjectName(QString::fromUtf8(name));

    // While the meter follows the default input, a change of the default
    // restarts it on the new one.
    m_DefaultPoll = new QTimer(window);
    std::weak_ptr<DlgCapture*> self = m_Self;
    QObject::connect(m_DefaultPoll, &QTimer::timeout, window, [self] {
        auto alive = self.lock();
        if (!alive) return;
        DlgCapture* d = *alive;
        // A capture that failed to start has Meter::None, so the poll does not try it again.
        if (d->m_Meter != Meter::Device || !d->m_DefaultInput) return;
        const std::string now = DefaultAudioInputName();
        if (now.empty() || now == d->m_DefaultInputName) return;
        d->stopAudio();
        d->setupAudio();
    });
    m_DefaultPoll->start(100);

    // User actions only: filling the controls sends none of these.
    QObject::connect(m_PopupMode, QOverload<int>::of(&QComboBox::activated), window, [this](int) { onModeChange(); });
    QObject::connect(outletAudio, QOverload<int>::of(&QComboBox::activated), window, [this](int) { onAudioChange(); });
    QObject::connect(outletBoost, QOverload<int>::of(&QComboBox::activated), window, [this](int) { onBoostChange(); });
    QObject::connect(m_PopupZEM, QOverload<int>::of(&QComboBox::activated), window, [this](int) { onZEMType(); });
    // valueChanged also fires for setValue in setupAudio and onDefault. Without the m_Filling
    // test, filling the slider could call onVolume and from there setupAudio, in the middle of the
    // fill.
    QObject::connect(outletVolume, &QSlider::valueChanged, window, [this](int) {
        if (!m_Filling) onVolume();
    });
    // Qt has already cleared the pressed state when it sends this, so onVolume now restarts the
    // meter it left alone during the drag.
    QObject::connect(outletVolume, &QSlider::sliderReleased, window, [this] { onVolume(); });
    QObject::connect(outletCheckAudio, &QCheckBox::clicked, window, [this] { onCheckAudio(); });
    QObject::connect(m_CheckZEM, &QCheckBox::clicked, window, [this] { onZEM(); });
}

void DlgCapture::awakeFromNib()
{
    const tagDlgCaptureLinks& links = DlgCaptureLinks();
    tagRecMode& m = m_Mode;
    m_Filling = true;
    const std::vector<std::string> names = links.displayNames ? links.displayNames() : std::vector<std::string>{};
    m_DisplayCount = int32_t(names.size());
    m_PopupMode->clear();
    for (size_t i = 0; i < names.size(); ++i)
        m_PopupMode->addItem(QString::asprintf("ディスプレイ%d - ", int(i)) + QString::fromStdString(names[i]));
    m_PopupMode->addItem(QString::fromUtf8(kWindowItem));
    // The window entry follows the displays, so its index equals their count: with two displays
    // the items are 0, 1 and 2, and a negative displayno selects 2. A displayno of 5 does not
    // exist there and falls back to item 0.
    if (m.displayno < 0)
        m_PopupMode->setCurrentIndex(m_DisplayCount);
    else
        m_PopupMode->setCurrentIndex(m.displayno >= m_DisplayCount ? 0 : m.displayno);

    m_CheckArea->setChecked(m.areaset != 0);
    m_TextFPS->setText(QString::asprintf("%.2f", m.framerate));
    setQuality(m.quality);
    m_CheckDate->setChecked(m.adddate != 0);
    m_TextPath->setText(QString::fromUtf8(m.path, int(strnlen(m.path, sizeof m.path))));
    m_CheckZEM->setChecked(m.zemout != 0);
    m_PopupZEM->clear();
    for (const char* t : kZemTypes) m_PopupZEM->addItem(QString::fromUtf8(t));
    cnvdlg::Select(m_PopupZEM, m.zemtype);
    m_CheckZEM3->setChecked(m.zem3 != 0);
    m_CheckADPCM->setChecked(m.adpcm != 0);
    m_CheckOnlyPreview->setChecked(m.onlypreview != 0);
    m_CheckExcludeMonitor->setChecked(m.excludemonitor != 0);
    const bool exclusion = links.exclusionAvailable ? links.exclusionAvailable()
                                                    : zem::screen::CanExcludeOwnWindows(zem::screen::Displays());
    m_CheckExcludeMonitor->setVisible(exclusion);
    m_Filling = false;

    // setupEnable comes second because setupAudio can untick the sound box, which decides whether
    // the sound controls are greyed.
    setupAudio();
    setupEnable();

    // The capture may already be running, but its blocks wait in the main thread's queue, so
    // drawLevel first sees them after the ring and the work buffer exist.
    m_AudioLevelRingBuf.AllocBuf(kMeterRingBytes);
    m_DrawLevelWrk.assign(kMeterRingBytes, 0);
    outletLevel->initVar();
}

// Greys controls by the current ticks and changes no value. A greyed quality is still checked by
// onRec, so its text has to stay a number from 0 to 100.
void DlgCapture::setupEnable()
{
    const bool zem = m_CheckZEM->isChecked();
    const int type = m_PopupZEM->currentIndex();
    m_TextQuality->setEnabled(!zem || type == kZemDct || type == kZemDctPlus);
    m_PopupZEM->setEnabled(zem);
    m_CheckZEM3->setEnabled(zem);
    m_CheckADPCM->setEnabled(zem);
    const bool audio = outletCheckAudio->isChecked();
    outletAudio->setEnabled(audio);
    outletBoost->setEnabled(audio);
    outletVolume->setEnabled(audio);
}

// Serves the first fill as well as later restarts, since it ends a running capture itself before
// starting another. A caller with a new setting stores it in m_Mode first, because the controls
// are refilled from there.
void DlgCapture::setupAudio()
{
    const tagDlgCaptureLinks& links = DlgCaptureLinks();
    tagRecMode& m = m_Mode;
    m_Filling = true;
    m_AudioDevices.clear();
    if (links.inputDevices)
        m_AudioDevices = links.inputDevices();
    else
        for (const auto& d : AudioInputDevices()) m_AudioDevices.push_back(d.name);
    const bool systemSound = links.systemSound ? links.systemSound() : InternalAudioAvailable();
    // The computer's own sound counts as an input: a machine without a
    // microphone can still record what it plays.
    if (m_AudioDevices.empty() && !systemSound) m.audio = 0;
    outletCheckAudio->setChecked(m.audio != 0);

    // The order is fixed: default input at 0, system sound at 1 if it is offered, then the
    // devices. Two device titles are thus items 2 and 3 with system sound, and 1 and 2 without it;
    // the tests for item 0 and item 1 below rest on this.
    std::vector<std::string> titles{kDefaultInputItem};
    if (systemSound) titles.emplace_back(kSystemSoundItem);
    for (const std::string& t : CaptureDeviceDisplayNames(m_AudioDevices)) titles.push_back(t);
    outletAudio->clear();
    for (const auto& t : titles) outletAudio->addItem(QString::fromStdString(t));
    // A stored title that is not in the list, such as that of an unplugged device, leaves item at
    // 0, and the title of the default input then replaces it in the record.
    int item = 0;
    for (size_t i = 0; i < titles.size(); ++i)
        if (titles[i] == m.curaudioname) {
            item = int(i);
            break;
        }
    outletAudio->setCurrentIndex(item);
    CopyTitle(m.curaudioname, sizeof m.curaudioname, titles[size_t(item)]);
    m_DefaultInput = item == 0;

    outletBoost->clear();
    for (const char* t : kBoostItems) outletBoost->addItem(QString::fromUtf8(t));
    outletBoost->setCurrentIndex(WebCam_ItemFromBoost(m.boostratio));
    // The range comes before the value: a new QSlider ends at 99 and would clamp a volume of 100.
    outletVolume->setRange(0, 100);
    outletVolume->setValue(m.volume);
    outletLevel->setLevel(0, 0);
    m_Filling = false;

    // Also runs with the sound off, which leaves Meter::None. It has to come before the ring is
    // reset, so that no block of the old capture lands among the new ones.
    stopAudio();
    if (!m.audio) return;
    const bool system = systemSound && item == 1;
    // RecordEx takes a title no device has as the default input.
    m_MeterDevice = system ? std::string() : titles[size_t(item)];
    m_AudioLevelRingBuf.Reset();
    // Both captures deliver 44100 Hz stereo 16-bit blocks, volume and boost
    // applied.
    if (m_DefaultInput && !system) m_DefaultInputName = DefaultAudioInputName();
    m_AudSrcFreq = RecordEx::kSinkRate;
    m_AudSrcCh = 2;
    const bool started = m_Record->record(0, system ? nullptr : m_MeterDevice.c_str(), double(m.boostratio), m.volume,
                                          &DlgCapture::OnSound, this);
    // A capture that cannot start leaves the meter at 0.
    m_Meter = !started ? Meter::None : system ? Meter::SystemSound : Meter::Device;
}

void DlgCapture::stopAudio()
{
    // The order matters: once stop has ended the capture thread, no block of the old capture can
    // pick up the new token made below.
    m_Record->stop();
    m_Meter = Meter::None;
    // Blocks still queued for the old capture are dropped.
    m_Alive = std::make_shared<DlgCapture*>(this);
}

void DlgCapture::OnSound(void* owner, const uint8_t* block, int32_t bytes)
{
    auto* self = static_cast<DlgCapture*>(owner);
    if (!block || bytes <= 0) return;
    // m_Alive is replaced only by stopAudio, which first ends this thread.
    std::weak_ptr<DlgCapture*> alive = self->m_Alive;
    auto pcm = std::make_shared<std::vector<uint8_t>>(block, block + bytes);
    PostToMainThread([alive, pcm] {
        if (auto dlg = alive.lock()) (*dlg)->drawLevel(pcm->data(), int32_t(pcm->size()));
    });
}

void DlgCapture::drawLevel(const uint8_t* pcm, int32_t len)
{
    if (!pcm || !m_Mode.audio) {
        outletLevel->setLevel(0, 0);
        return;
    }
    m_AudioLevelRingBuf.Write(pcm, len, 0);
    // Bytes in 100 ms: 2 channels * 4410 frames * 16 bits / 8 = 17640. With an empty ring, 20000
    // bytes give one reading, and the other 2360 stay in the ring for the next call.
    const auto block = int32_t(m_AudSrcCh * (m_AudSrcFreq * 0.1) * 16 * 0.125);
    if (block <= 0 || block > int32_t(m_DrawLevelWrk.size())) return;
    double left = 0;
    double right = 0;
    bool read = false;
    while (m_AudioLevelRingBuf.GetValidSize() >= block) {
        m_AudioLevelRingBuf.Read(m_DrawLevelWrk.data(), block, 0);
        double l = 0;
        double r = 0;
        WebCam_Levels(m_DrawLevelWrk.data(), block, &l, &r);
        left = std::max(left, l);
        right = std::max(right, r);
        read = true;
    }
    // With less than one whole block in the ring, the meter keeps its last levels instead of
    // dropping to 0.
    if (read) outletLevel->setLevel(left, right);
}

void DlgCapture::onCheckAudio()
{
    // Stored first because setupAudio sets the box from it. With no device and no system sound,
    // setupAudio turns the sound off again and unticks the box.
    m_Mode.audio = outletCheckAudio->isChecked() ? 1 : 0;
    stopAudio();
    setupAudio();
    setupEnable();
}

void DlgCapture::onAudioChange()
{
    const std::string title = outletAudio->currentText().toStdString();
    if (title == m_Mode.curaudioname) return;
    stopAudio();
    CopyTitle(m_Mode.curaudioname, sizeof m_Mode.curaudioname, title);
    setupAudio();
}

void DlgCapture::onBoostChange()
{
    m_Mode.boostratio = WebCam_BoostFromItem(outletBoost->currentIndex());
    // RecordEx takes its gain at the start: the meter restarts with it.
    if (m_Meter != Meter::None) setupAudio();
}

void DlgCapture::onVolume()
{
    m_Mode.volume = outletVolume->value();
    // While the knob is dragged only the value follows; the meter restarts
    // with the volume once it is let go.
    if (m_Meter != Meter::None && !outletVolume->isSliderDown()) setupAudio();
}

void DlgCapture::setQuality(int32_t quality) { m_TextQuality->setText(QString::asprintf("%d", int(quality))); }

void DlgCapture::changeFileExt(const QString& ext) { m_TextPath->setText(ChangeFileExt(m_TextPath->text(), ext)); }

bool DlgCapture::zemDctPlus() const { return m_PopupZEM->currentIndex() == kZemDctPlus; }

void DlgCapture::onZEM()
{
    if (!m_CheckZEM->isChecked()) {
        ShowMessageBox(m_MyWindow(), kToMp4Text, 1, true);
        changeFileExt(QStringLiteral(".mp4"));
        setQuality(90);
    } else {
        ShowMessageBox(m_MyWindow(), kToZemText, 1, true);
        changeFileExt(QStringLiteral(".zem"));
        setQuality(zemDctPlus() ? 50 : 90);
    }
    setupEnable();
}

void DlgCapture::onZEMType()
{
    setupEnable();
    // A quality typed before is overwritten: DCT+ starts from 50, the other types from 90.
    setQuality(zemDctPlus() ? 50 : 90);
}

// In "/v.1/rec.zem" the last slash is at 4 and the last dot at 8, so ".mp4" gives "/v.1/rec.mp4".
// In "/v.1/rec" the dot at 2 lies before the slash, so the extension is appended, with the same
// result. An empty path becomes just ".mp4".
QString DlgCapture::ChangeFileExt(const QString& path, const QString& ext)
{
    // Only a "." inside the file name starts an extension, not one in a
    // folder name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? path.left(dot) : path) + ext;
}

void DlgCapture::onRef()
{
    char path[kPanelPathBytes] = {};
    if (SaveFilePanel(m_CheckZEM->isChecked() ? "Screnvo.zem" : "Screnvo.mp4", path) != 1) return;
    // The path goes through the record first, so the field shows exactly what fitted into it.
    StorePath(m_Mode, QString::fromUtf8(path));
    m_TextPath->setText(QString::fromUtf8(m_Mode.path));
}

void DlgCapture::onSetupEx()
{
    // This shared pointer keeps the dialog alive until the options run ends. shared_from_this
    // needs a dialog owned by a shared_ptr, as in RunRecordingDialog; otherwise it throws.
    auto self = std::static_pointer_cast<DlgCapture>(shared_from_this());
    // A thread that does not start leaves the options as they are.
    startDlgThread(m_MyBaseView, [self] { self->DlgThread_SetupEx(); });
}

// Runs off the main thread, so m_Mode, the window and m_NextSetupEx are touched only inside the
// two waiting calls. Between them the options dialog works on its own copy, and a cancel leaves
// m_Mode as it was.
void DlgCapture::DlgThread_SetupEx()
{
    std::shared_ptr<DlgCaptureEx> ex;
    tagRecMode copy{};
    QWidget* parent = nullptr;
    exeMainThreadOperationWithWait([&] {
        ex = m_NextSetupEx ? std::move(m_NextSetupEx) : std::make_shared<DlgCaptureEx>();
        m_NextSetupEx.reset();
        copy = m_Mode;
        parent = m_MyWindow();
    });
    ex->setM_RecMode(copy);
    const tagDlgCaptureLinks& links = DlgCaptureLinks();
    const int style = links.dialogStyle ? links.dialogStyle() : 0;
    if (ex->doDialog(parent, IsModalDialogStyle(style)) == 0) return;
    exeMainThreadOperationWithWait([&] { m_Mode = ex->m_RecMode(); });
}

// Resets the controls, then the record. Output size, limits and icon settings have no control in
// this window, so they go to the record only and show when the options dialog is next opened.
void DlgCapture::onDefault()
{
    const tagDlgCaptureLinks& links = DlgCaptureLinks();
    std::string desktop;
    if (links.desktopFolder) {
        desktop = links.desktopFolder();
    } else {
        const char* home = getenv("HOME");
        desktop = std::string(home ? home : "") + "/Desktop";
    }
    const std::string path = desktop + "/Screnvo.mp4";

    m_Filling = true;
    m_PopupMode->setCurrentIndex(0);
    m_CheckArea->setChecked(false);
    m_TextFPS->setText(QStringLiteral("30.00"));
    setQuality(90);
    outletCheckAudio->setChecked(true);
    outletAudio->setCurrentIndex(0);
    outletBoost->setCurrentIndex(0);
    outletVolume->setValue(100);
    m_CheckDate->setChecked(false);
    m_TextPath->setText(QString::fromStdString(path));
    m_CheckZEM->setChecked(false);
    m_PopupZEM->setCurrentIndex(kZemDct);
    m_CheckZEM3->setChecked(false);
    m_CheckADPCM->setChecked(false);
    m_CheckOnlyPreview->setChecked(false);
    m_CheckExcludeMonitor->setChecked(false);
    m_Filling = false;

    tagRecMode& m = m_Mode;
    m.audio = 1;
    // Unless a device has this very title, setupAudio finds no match for it and selects item 0,
    // the default input.
    CopyTitle(m.curaudioname, sizeof m.curaudioname, "----");
    m.boostratio = 1;
    m.volume = 100;
    // DlgCaptureEx::onOk checks greyed fields too, so these defaults have to pass its ranges: 854
    // lies in 128 to 4096, 480 in 128 to 2160, 60 seconds show as 0, 1 and 0, 10.0 lies in 0.01 to
    // 999, and 2 is the smallest file count it takes.
    m.outwidth = 854;
    m.outheight = 480;
    m.timelimit = 0;
    m.limitsec = 60;
    m.sizelimit = 0;
    m.limitsize = 10.0;
    m.deloldfile = 1;
    m.maxfilenum = 2;
    m.limitsleep = 0;
    m.limitloop = 0;
    m.cursor = 1;
    m.hidpi = 0;
    m.iconblink = 1;
    m.icontext = 0;
    m.outres = 0;
    m.adddate = 0;
    StorePath(m, QString::fromStdString(path));
    m.zemout = 0;
    m.zemtype = kZemDct;
    m.zem3 = 0;
    m.adpcm = 0;
    setupEnable();
}

void DlgCapture::onRec()
{
    // Both numbers are read before anything is stored: a refused OK leaves
    // the record as it was.
    bool ok = false;
    const double fps = m_TextFPS->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(fps) || fps < 1.0 || fps > 60.0) {
        ShowMessageBox(m_MyWindow(), kFrameRateText, 1, true);
        return;
    }
    const int quality = m_TextQuality->text().trimmed().toInt(&ok, 10);
    if (!ok || quality < 0 || quality > 100) {
        ShowMessageBox(m_MyWindow(), kQualityText, 1, true);
        return;
    }
    // The sound box, device, boost and volume are not read here, since their actions have kept
    // m_Mode up to date.
    tagRecMode& m = m_Mode;
    const int target = m_PopupMode->currentIndex();
    // Reverses the mapping of awakeFromNib: with two displays, item 1 gives 1 and item 2, the
    // window entry, gives -1, as does an empty selection.
    m.displayno = target >= 0 && target < m_DisplayCount ? target : -1;
    m.areaset = m_CheckArea->isChecked() ? 1 : 0;
    // Only the wish for an area is taken from the window; the rectangle goes back to 128 by 128 at
    // 0, 0, so that of an earlier recording is not carried over.
    m.startx = 0;
    m.starty = 0;
    m.width = 128;
    m.height = 128;
    m.framerate = fps;
    m.quality = quality;
    m.adddate = m_CheckDate->isChecked() ? 1 : 0;
    StorePath(m, m_TextPath->text());
    m.zemout = m_CheckZEM->isChecked() ? 1 : 0;
    m.zemtype = std::max(m_PopupZEM->currentIndex(), 0);
    m.zem3 = m_CheckZEM3->isChecked() ? 1 : 0;
    m.adpcm = m_CheckADPCM->isChecked() ? 1 : 0;
    m.onlypreview = m_CheckOnlyPreview->isChecked() ? 1 : 0;
    m.excludemonitor = m_CheckExcludeMonitor->isChecked() ? 1 : 0;
    okEnd();
}

void DlgCapture::windowWillClose()
{
    stopAudio();
    MyModalDialog::windowWillClose();
}

int64_t DlgCapture::doDialog(QWidget* parent, bool useModal)
{
    // loadNib makes and starts the timer on the first run. On a later run the window already
    // exists and the last run has stopped the timer, so it is started again here.
    if (isWindowLoaded())
        exeMainThreadOperationWithWait([this] {
            if (m_DefaultPoll) m_DefaultPoll->start(100);
        });
    const int64_t r = MyModalDialog::doDialog(parent, useModal);
    // Nothing of the dialog runs on the main thread once it has returned:
    // its caller may release it on another thread.
    exeMainThreadOperationWithWait([this] {
        stopAudio();
        if (m_DefaultPoll) m_DefaultPoll->stop();
    });
    return r;
}

int RunRecordingDialog(tagRecMode& mode)
{
    auto dlg = std::make_shared<DlgCapture>();
    dlg->setM_RecMode(mode);
    const tagDlgCaptureLinks& links = DlgCaptureLinks();
    const int style = links.dialogStyle ? links.dialogStyle() : 0;
    // Anything but 1 leaves the caller's record untouched, even if the dialog's own copy has
    // already changed.
    if (dlg->doDialog(nullptr, IsModalDialogStyle(style)) != 1) return 0;
    mode = dlg->m_RecMode();
    return 1;
}

}  // namespace screnvo
