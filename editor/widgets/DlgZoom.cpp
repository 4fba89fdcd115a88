/*
 * Edits the list of zoom areas, each with a start and an end rectangle, through text fields that
 * onUpdate writes back into the controller's list. Either rectangle can be tried out on the
 * preview. That state is split in two: m_AreaDispMode says which one is shown (0 none, 1 start, 2
 * end), and m_TelopAreaReq in the controller, which the picture composition dialog uses too, says
 * whether one is requested. The check boxes are set from the mode in updateEnable, so a handler
 * that changes the mode must call it afterwards.
 */
#include "DlgZoom.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "AppDelegate.h"
#include "DialogCommon.h"
#include "EditorFilePanels.h"
#include "FilePanels.h"
#include "MyBaseView.h"

namespace zemcut {

const char kZoomAskDeleteAll[] = "全てのズーム領域設定を削除します";
const char kZoomDefaultFileName[] = "新しいズーム領域設定.zezl";

namespace {

// The field's number by "%lf"; 0.0 when it does not read.
double FieldValue(const QLineEdit* field)
{
    // The bytes are held in a variable because sscanf reads through a pointer into them.
    const QByteArray text = field->text().toUtf8();
    double v = 0.0;
    if (std::sscanf(text.constData(), "%lf", &v) != 1) v = 0.0;
    return v;
}

QString Number(double v) { return QString::asprintf("%.3lf", v); }

}  // namespace

DlgZoom::DlgZoom(AppDelegate& app) : ListDialog(app), m_ZoomArea(&app.m_ZoomArea) {}

// The accessor lasts for one call, so a sequence such as get then store is two separate steps on
// the list.
ZoomListAccess DlgZoom::list() const { return ZoomListAccess(m_ZoomArea, m_App.m_Mutex); }

void DlgZoom::loadNib(QDialog* window)
{
    QGridLayout* fields = buildWindow(window, QStringLiteral("ズーム領域"), QStringLiteral("名前"), 200, nullptr);
    int row = 0;
    // Each call takes the next grid row. The eleven fields use rows 0 to 10, the two check boxes
    // share row 11, since the first does not advance the count, and the seek buttons start at 12.
    auto field = [&](QLineEdit*& f, const char* name, const char* label) { f = addField(fields, row++, name, label); };
    field(m_TextName, "m_TextName", "名前");
    field(m_TextStart, "m_TextStart", "開始 (秒)");
    field(m_TextEnd, "m_TextEnd", "終了 (秒)");
    field(m_TextIn, "m_TextIn", "ズームイン (秒)");
    field(m_TextOut, "m_TextOut", "ズームアウト (秒)");
    field(m_TextRatioS, "m_TextRatioS", "開始倍率");
    field(m_TextCenterXS, "m_TextCenterXS", "開始中心X (%)");
    field(m_TextCenterYS, "m_TextCenterYS", "開始中心Y (%)");
    field(m_TextRatioE, "m_TextRatioE", "終了倍率");
    field(m_TextCenterXE, "m_TextCenterXE", "終了中心X (%)");
    field(m_TextCenterYE, "m_TextCenterYE", "終了中心Y (%)");
    m_CheckAreaS = new QCheckBox(QStringLiteral("開始領域を表示"), m_MyBaseView);
    m_CheckAreaS->setObjectName("m_CheckAreaS");
    m_CheckAreaE = new QCheckBox(QStringLiteral("終了領域を表示"), m_MyBaseView);
    m_CheckAreaE->setObjectName("m_CheckAreaE");
    // The box shows the mode, which the handler sets: a click only asks.
    QObject::connect(m_CheckAreaS, &QCheckBox::clicked, window, [this] { onAreaS(); });
    QObject::connect(m_CheckAreaE, &QCheckBox::clicked, window, [this] { onAreaE(); });
    fields->addWidget(m_CheckAreaS, row, 0);
    fields->addWidget(m_CheckAreaE, row++, 1);
    addSeekButtons(fields, row, "開始/終了へ移動", "パン開始/終了へ移動");
}

void DlgZoom::awakeFromNib()
{
    // Set before updateEnable, which ticks the boxes from it.
    m_AreaDispMode = 0;
    showFirstRow(true);
    updateEnable();
}

void DlgZoom::updateEnable()
{
    const int32_t s = selectedRow();
    const int32_t num = list().count();
    const bool sel = s >= 0;
    m_ButtonDel->setEnabled(sel);
    for (QLineEdit* f : {m_TextName, m_TextStart, m_TextEnd, m_TextIn, m_TextOut, m_TextRatioS, m_TextCenterXS,
                         m_TextCenterYS, m_TextRatioE, m_TextCenterXE, m_TextCenterYE})
        f->setEnabled(sel);
    m_ButtonSave->setEnabled(sel);
    m_ButtonMoveUp->setEnabled(s >= 1);
    // With three items the last row is 2, and 2 < 2 keeps it from moving down.
    m_ButtonMoveDown->setEnabled(sel && s < num - 1);
    // Overrides the toggle that a click has already made, so the boxes show the mode and at most
    // one is ticked.
    m_CheckAreaS->setChecked(m_AreaDispMode == 1);
    m_CheckAreaE->setChecked(m_AreaDispMode == 2);
    m_TableViewList->setEnabled(num >= 1);
    m_ButtonAllDel->setEnabled(num >= 1);
    const bool timeline = sel && m_App.editListCount() >= 1;
    m_ButtonSeek->setEnabled(timeline);
    m_ButtonSeek1->setEnabled(timeline);
    m_CheckAreaS->setEnabled(timeline);
    m_CheckAreaE->setEnabled(timeline);
    m_ButtonAdd->setEnabled(true);
    m_ButtonLoad->setEnabled(true);
}

void DlgZoom::selectionChanged()
{
    // Request and mode are cleared before the redraw, so the old row's rectangle is no longer
    // asked for. The boxes follow in updateEnable at the end.
    m_App.m_TelopAreaReq = false;
    m_AreaDispMode = 0;
    m_App.dispCurFrame();
    const int32_t s = selectedRow();
    if (s >= 0) showRow(s);
    updateEnable();
}

void DlgZoom::showFields(const tagZoomAreaItem* item)
{
    // A new item's values from 0 to 10 s, without a name.
    static const tagZoomAreaItem kEmpty = [] {
        tagZoomAreaItem it = MakeZoomItem(0, 0.0, 10.0);
        it.name[0] = '\0';
        return it;
    }();
    const tagZoomAreaItem& it = item ? *item : kEmpty;
    // The length is bounded by the array, so a name that fills it without a closing zero is still
    // read within its limits.
    m_TextName->setText(QString::fromUtf8(it.name, static_cast<qsizetype>(strnlen(it.name, sizeof(it.name)))));
    const std::pair<QLineEdit*, double> values[] = {
        {m_TextStart, it.start},       {m_TextEnd, it.end},       {m_TextIn, it.in},
        {m_TextOut, it.out},           {m_TextRatioS, it.ratioS}, {m_TextCenterXS, it.centerXS},
        {m_TextCenterYS, it.centerYS}, {m_TextRatioE, it.ratioE}, {m_TextCenterXE, it.centerXE},
        {m_TextCenterYE, it.centerYE},
    };
    for (const auto& [f, v] : values) f->setText(Number(v));
}

void DlgZoom::showRow(int32_t row)
{
    tagZoomAreaItem it;
    showFields(list().get(row, &it) ? &it : nullptr);
}

QString DlgZoom::rowName(int32_t row) const
{
    tagZoomAreaItem it;
    if (!list().get(row, &it)) return {};
    return QString::fromUtf8(it.name, static_cast<qsizetype>(strnlen(it.name, sizeof(it.name))));
}

void DlgZoom::updateItem(int32_t row)
{
    tagZoomAreaItem it;
    // Starts from the stored item, so a member that has no field here keeps its value when the
    // whole item is stored back.
    if (row < 0 || !list().get(row, &it)) return;
    SetZoomItemName(it, m_TextName->text().toUtf8().constData());
    it.start = FieldValue(m_TextStart);
    it.end = FieldValue(m_TextEnd);
    it.in = FieldValue(m_TextIn);
    it.out = FieldValue(m_TextOut);
    it.ratioS = FieldValue(m_TextRatioS);
    it.centerXS = FieldValue(m_TextCenterXS);
    it.centerYS = FieldValue(m_TextCenterYS);
    it.ratioE = FieldValue(m_TextRatioE);
    it.centerXE = FieldValue(m_TextCenterXE);
    it.centerYE = FieldValue(m_TextCenterYE);
    list().store(row, it);
}

void DlgZoom::onUpdate()
{
    updateItem(selectedRow());
    m_App.dispCurFrame();
    // The name field is also the row's label, so the table is reloaded after the store; before it,
    // the old name would be shown.
    reloadTable();
    m_App.sendZoomMarks();
}

void DlgZoom::onEndEditing()
{
    // Stores first, then moves a shown rectangle to the values just typed.
    onUpdate();
    UpdateAreaDisp();
}

void DlgZoom::onClose()
{
    onUpdate();
    okEnd();
}

void DlgZoom::onAdd()
{
    double start = 0.0, end = 0.0;
    IControlBarModel* bar = m_App.controlBar();
    const double m0 = bar ? bar->getMark(0) : -1.0;
    const double m1 = bar ? bar->getMark(1) : -1.0;
    // Both marks must be set: marks 5 and 8 give 5..8. With one or none, the area runs ten seconds
    // from the current position, so position 12 gives 12..22.
    if (m0 >= 0.0 && m1 >= 0.0) {
        start = m0;
        end = m1;
    } else {
        start = bar ? bar->getCurPos() : 0.0;
        end = start + 10.0;
    }
    const int32_t n = list().count();
    // The number comes from the count, so it can repeat: with three items the next is 4, but after
    // one is deleted it is 3 again.
    const int32_t added = list().append(MakeZoomItem(n + 1, start, end));
    if (added < 0) return;
    reloadTable();
    // append's result serves as a row number counted from one, so 4 selects row 3. The row must be
    // selected before onUpdate, which stores the fields into the selected row.
    selectRow(added - 1);
    updateEnable();
    onUpdate();
}

void DlgZoom::onSeek()
{
    IControlBarModel* bar = m_App.controlBar();
    // The lower limit is open and the upper one is the timeline's length, or 0 without a control
    // bar.
    seekBetween(FieldValue(m_TextStart), FieldValue(m_TextEnd), -std::numeric_limits<double>::infinity(),
                bar ? bar->getAllLen() : 0.0);
}

void DlgZoom::onSeek1()
{
    const double start = FieldValue(m_TextStart);
    const double end = FieldValue(m_TextEnd);
    // With start 10, end 20, zoom-in 2 and zoom-out 3, the targets are 12 and 17, limited to
    // 10..20.
    seekBetween(start + FieldValue(m_TextIn), end - FieldValue(m_TextOut), start, end);
}

void DlgZoom::hideArea()
{
    // The request goes before the redraw, or the frame would be drawn with it still set. The boxes
    // are left alone here: the caller runs updateEnable.
    m_App.m_TelopAreaReq = false;
    m_App.dispCurFrame();
    m_AreaDispMode = 0;
}

bool DlgZoom::showArea(int32_t mode)
{
    const bool s = mode == 1;
    // Reads the fields and not the stored item, so the rectangle matches the text on screen.
    const double ratio = FieldValue(s ? m_TextRatioS : m_TextRatioE);
    const double cxp = FieldValue(s ? m_TextCenterXS : m_TextCenterXE);
    const double cyp = FieldValue(s ? m_TextCenterYS : m_TextCenterYE);
    // If the rectangle cannot be posted, one that is already shown is hidden too, so mode and
    // preview do not disagree. The mode changes after a successful post.
    if (!PostZoomTestRect(m_App, selectedRow(), ratio, cxp, cyp)) {
        hideArea();
        return false;
    }
    m_AreaDispMode = mode;
    return true;
}

void DlgZoom::onArea(int32_t mode)
{
    // A click on the box already shown turns it off; a click on the other one switches straight
    // over, from 1 to 2 say. The request is tested as well because the mode alone does not tell
    // whether a rectangle is still asked for.
    if (m_AreaDispMode == mode && m_App.m_TelopAreaReq) {
        hideArea();
        updateEnable();
        return;
    }
    showArea(mode);
    updateEnable();
}

void DlgZoom::UpdateAreaDisp()
{
    // Posts the same rectangle again with the current fields, or clears what is left of one that
    // is no longer requested.
    if (m_App.m_TelopAreaReq && (m_AreaDispMode == 1 || m_AreaDispMode == 2))
        showArea(m_AreaDispMode);
    else
        hideArea();
    updateEnable();
}

void DlgZoom::onSave()
{
    char path[kPanelPathBytes] = {};
    if (!SaveFilePanel(kZoomDefaultFileName, path)) return;
    // The file is written from a copy taken under the list's mutex.
    const int32_t n = list().count();
    std::vector<tagZoomAreaItem> items(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) list().get(i, &items[static_cast<size_t>(i)]);
    if (!SaveZoomListFile(path, n, items.data())) {
        if (IEditorHost* host = m_App.host()) host->ShowMessage(kZoomWriteFailed, 1);
    }
}

void DlgZoom::onLoad()
{
    char path[kPanelPathBytes] = {};
    if (!OpenFilePanelType(kOpenPanelText, kOpenPanelText, path, "zezl")) return;
    int32_t n = 0;
    tagZoomAreaItem* items = nullptr;
    // The current list stays in place until the file has been read, so a failed load changes
    // nothing but shows a message.
    if (!LoadZoomListFile(path, &n, &items)) {
        if (IEditorHost* host = m_App.host()) host->ShowMessage(kZoomReadFailed, 1);
        return;
    }
    list().replace(n, items);
    showFirstRow(false);
    // Runs after showFirstRow because it stores the fields into the selected row; in the other
    // order, values from the old list would overwrite a loaded item.
    onUpdate();
    updateEnable();
}

}  // namespace zemcut
