/*
 * Shows a second window for the recording options: output size, limits on time and size, a series
 * of files, and what is shown while recording. The caller sets the record before the run;
 * awakeFromNib puts it into the controls, setupEnable greys what depends on an unticked box, and
 * onOk checks the fields and writes them into the same m_Mode. A refused field leaves the window
 * open with the values before it already stored, so the record may be used only after a run that
 * ended with OK.
 */
#include "DlgCaptureEx.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <utility>

#include "CnvDlgParts.h"
#include "DlgMessage.h"

namespace screnvo {

namespace {

// "%d" of the field: false when the text does not start with a number
// ("12abc" reads 12, as the scanf rule does).
bool ReadInt(const QLineEdit* field, int32_t* value)
{
    int v = 0;
    // On failure *value keeps its old content. "%d" skips leading blanks and stops at the first
    // character that does not fit: " 30" reads 30, "1.5" reads 1, and an empty text fails.
    if (std::sscanf(field->text().toUtf8().constData(), "%d", &v) != 1) return false;
    *value = v;
    return true;
}

QCheckBox* Check(QGridLayout* grid, int row, int column, const QString& title, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    grid->addWidget(box, row, column, 1, column == 0 ? 2 : 1);
    return box;
}

QLineEdit* NumberField(QWidget* parent, int width = 60)
{
    // The field takes any text; numbers and ranges are checked only in onOk.
    auto* field = new QLineEdit(parent);
    field->setFixedWidth(width);
    return field;
}

}  // namespace

DlgCaptureEx::DlgCaptureEx() : m_Mode{} {}

void DlgCaptureEx::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("詳細設定"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;

    m_CheckRes = Check(grid, row++, 0, QStringLiteral("出力解像度を指定する"), v);
    auto* size = new QHBoxLayout();
    m_TextWidth = NumberField(v);
    m_TextHeight = NumberField(v);
    size->addWidget(new QLabel(QStringLiteral("幅"), v));
    size->addWidget(m_TextWidth);
    size->addWidget(new QLabel(QStringLiteral("高さ"), v));
    size->addWidget(m_TextHeight);
    size->addStretch(1);
    grid->addLayout(size, row++, 0, 1, 2);
    m_CheckHiDPI = Check(grid, row++, 0, QStringLiteral("HiDPIディスプレイをピクセル解像度で収録する"), v);

    m_CheckTime = Check(grid, row++, 0, QStringLiteral("制限時間"), v);
    auto* time = new QHBoxLayout();
    m_TextHour = NumberField(v);
    m_TextMin = NumberField(v, 40);
    m_TextSec = NumberField(v, 40);
    time->addWidget(m_TextHour);
    time->addWidget(new QLabel(QStringLiteral("時間"), v));
    time->addWidget(m_TextMin);
    time->addWidget(new QLabel(QStringLiteral("分"), v));
    time->addWidget(m_TextSec);
    time->addWidget(new QLabel(QStringLiteral("秒"), v));
    time->addStretch(1);
    grid->addLayout(time, row++, 0, 1, 2);

    m_CheckSize = Check(grid, row++, 0, QStringLiteral("制限サイズ"), v);
    auto* limit = new QHBoxLayout();
    m_TextSize = NumberField(v, 80);
    limit->addWidget(m_TextSize);
    limit->addWidget(new QLabel(QStringLiteral("GB"), v));
    limit->addStretch(1);
    grid->addLayout(limit, row++, 0, 1, 2);
    m_CheckSleep = Check(grid, row++, 0, QStringLiteral("制限で終了したらスリープする"), v);

    m_CheckLoop = Check(grid, row++, 0, QStringLiteral("制限で終了したら次のファイルに収録する"), v);
    m_CheckDelOld = Check(grid, row++, 0, QStringLiteral("古いファイルを削除する"), v);
    auto* files = new QHBoxLayout();
    m_TextMaxFileNum = NumberField(v);
    files->addWidget(new QLabel(QStringLiteral("最大ファイル数"), v));
    files->addWidget(m_TextMaxFileNum);
    files->addStretch(1);
    grid->addLayout(files, row++, 0, 1, 2);

    m_CheckCursor = Check(grid, row++, 0, QStringLiteral("マウスカーソルを収録する"), v);
    m_CheckIcon = Check(grid, row++, 0, QStringLiteral("収録中はアイコンを点滅する"), v);
    m_CheckText = Check(grid, row++, 0, QStringLiteral("収録中はメニューバーに時間を表示する"), v);

    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
    // The outlets by name, for scripts that drive the dialog.
    const std::pair<QWidget*, const char*> outlets[] = {
        {m_CheckRes, "m_CheckRes"},       {m_TextWidth, "m_TextWidth"},
        {m_TextHeight, "m_TextHeight"},   {m_CheckHiDPI, "m_CheckHiDPI"},
        {m_CheckTime, "m_CheckTime"},     {m_TextHour, "m_TextHour"},
        {m_TextMin, "m_TextMin"},         {m_TextSec, "m_TextSec"},
        {m_CheckSize, "m_CheckSize"},     {m_TextSize, "m_TextSize"},
        {m_CheckSleep, "m_CheckSleep"},   {m_CheckLoop, "m_CheckLoop"},
        {m_CheckDelOld, "m_CheckDelOld"}, {m_TextMaxFileNum, "m_TextMaxFileNum"},
        {m_CheckCursor, "m_CheckCursor"}, {m_CheckIcon, "m_CheckIcon"},
        {m_CheckText, "m_CheckText"},     {m_ButtonOk, "onOk"},
        {m_ButtonCancel, "onCancel"},
    };
    for (const auto& [widget, name] : outlets) widget->setObjectName(QString::fromUtf8(name));
    // These are the boxes that setupEnable reads. toggled, unlike clicked, also fires when
    // awakeFromNib changes a box, so the actions can run while later fields are still empty and
    // must not rely on their text.
    const struct {
        QCheckBox* box;
        void (DlgCaptureEx::*action)();
    } actions[] = {{m_CheckRes, &DlgCaptureEx::onOutRes},
                   {m_CheckTime, &DlgCaptureEx::onTime},
                   {m_CheckSize, &DlgCaptureEx::onSize},
                   {m_CheckLoop, &DlgCaptureEx::onLoop},
                   {m_CheckDelOld, &DlgCaptureEx::onDelOld}};
    for (const auto& a : actions)
        QObject::connect(a.box, &QCheckBox::toggled, window, [this, fn = a.action](bool) { (this->*fn)(); });
}

void DlgCaptureEx::awakeFromNib()
{
    const tagRecMode& m = m_Mode;
    m_CheckRes->setChecked(m.outres != 0);
    cnvdlg::ShowNumber(m_TextWidth, m.outwidth);
    cnvdlg::ShowNumber(m_TextHeight, m.outheight);
    m_CheckHiDPI->setChecked(m.hidpi != 0);
    m_CheckTime->setChecked(m.timelimit != 0);
    // Splits the seconds for display: 3725 shows as 1, 2 and 5, and onOk joins them again as 3600
    // + 120 + 5.
    cnvdlg::ShowNumber(m_TextHour, m.limitsec / 3600);
    cnvdlg::ShowNumber(m_TextMin, (m.limitsec % 3600) / 60);
    cnvdlg::ShowNumber(m_TextSec, m.limitsec % 60);
    m_CheckSize->setChecked(m.sizelimit != 0);
    // Two decimals are shown and onOk reads the field back, so a stored 1.239 becomes 1.24 after
    // OK.
    m_TextSize->setText(QString::asprintf("%.2f", m.limitsize));
    m_CheckSleep->setChecked(m.limitsleep != 0);
    m_CheckLoop->setChecked(m.limitloop != 0);
    m_CheckDelOld->setChecked(m.deloldfile != 0);
    cnvdlg::ShowNumber(m_TextMaxFileNum, m.maxfilenum);
    m_CheckCursor->setChecked(m.cursor != 0);
    m_CheckIcon->setChecked(m.iconblink != 0);
    m_CheckText->setChecked(m.icontext != 0);
    // Needed although toggled is connected: a box that was unticked and stays so sends no signal,
    // and its fields would keep the enabled state they were made with.
    setupEnable();
}

// Only greys controls; ticks and texts stay, and onOk stores them even from a greyed control.
void DlgCaptureEx::setupEnable()
{
    const bool res = m_CheckRes->isChecked();
    m_TextWidth->setEnabled(res);
    m_TextHeight->setEnabled(res);
    m_CheckHiDPI->setEnabled(!res);
    const bool time = m_CheckTime->isChecked();
    m_TextHour->setEnabled(time);
    m_TextMin->setEnabled(time);
    m_TextSec->setEnabled(time);
    const bool size = m_CheckSize->isChecked();
    m_TextSize->setEnabled(size);
    m_CheckSleep->setEnabled(time || size);
    const bool loop = m_CheckLoop->isChecked();
    m_CheckDelOld->setEnabled(loop);
    // Needs both boxes: with the loop box off, the count is greyed even if the deletion box still
    // holds its tick.
    m_TextMaxFileNum->setEnabled(loop && m_CheckDelOld->isChecked());
}

// Tells the reason and brings the window back to the front for the correction. It does not end the
// dialog, and onOk returns right after it, so okEnd is not reached.
void DlgCaptureEx::refuse(const char* text)
{
    ShowMessageBox(m_MyWindow(), text, 1, true);
    if (QDialog* w = m_MyWindow()) {
        w->raise();
        w->activateWindow();
    }
}

void DlgCaptureEx::onOk()
{
    tagRecMode& m = m_Mode;
    // Every field is checked, also one its check box has greyed out: a
    // stored value out of range would reach the recording later.
    m.outres = m_CheckRes->isChecked() ? 1 : 0;
    // Each number goes through a local and enters the record only once it has passed its range;
    // the limits themselves, here 128 and 4096, are accepted.
    int32_t width = 0;
    if (!ReadInt(m_TextWidth, &width) || width < 128 || width > 4096) return refuse(kWidthText);
    m.outwidth = width;
    int32_t height = 0;
    if (!ReadInt(m_TextHeight, &height) || height < 128 || height > 2160) return refuse(kHeightText);
    m.outheight = height;

    m.timelimit = m_CheckTime->isChecked() ? 1 : 0;
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    // Minutes and seconds end at 59, so 90 minutes have to be entered as 1 hour and 30 minutes.
    if (!ReadInt(m_TextHour, &hours) || hours < 0 || hours > 999 || !ReadInt(m_TextMin, &minutes) || minutes < 0 ||
        minutes > 59 || !ReadInt(m_TextSec, &seconds) || seconds < 0 || seconds > 59)
        return refuse(kTimeText);
    // The largest entry, 999 hours, 59 minutes and 59 seconds, gives 3599999, which fits an
    // int32_t.
    m.limitsec = hours * 3600 + minutes * 60 + seconds;

    m.sizelimit = m_CheckSize->isChecked() ? 1 : 0;
    // As with "%d", text after the number is ignored, so "10GB" reads 10.
    double size = 0;
    // NaN fails both comparisons; infinities fail one.
    if (std::sscanf(m_TextSize->text().toUtf8().constData(), "%lf", &size) != 1 || !(size >= 0.01 && size <= 999.0))
        return refuse(kSizeText);
    m.limitsize = size;

    m.limitloop = m_CheckLoop->isChecked() ? 1 : 0;
    m.deloldfile = m_CheckDelOld->isChecked() ? 1 : 0;
    int32_t files = 0;
    if (!ReadInt(m_TextMaxFileNum, &files) || files < 2 || files > 999) return refuse(kFileNumText);
    m.maxfilenum = files;

    m.cursor = m_CheckCursor->isChecked() ? 1 : 0;
    m.hidpi = m_CheckHiDPI->isChecked() ? 1 : 0;
    m.iconblink = m_CheckIcon->isChecked() ? 1 : 0;
    m.icontext = m_CheckText->isChecked() ? 1 : 0;
    m.limitsleep = m_CheckSleep->isChecked() ? 1 : 0;
    // Reached only when all fields have passed. DlgCapture::DlgThread_SetupEx then takes over the
    // whole record, not single values.
    okEnd();
}

}  // namespace screnvo
