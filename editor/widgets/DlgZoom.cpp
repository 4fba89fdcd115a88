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
#include <memory>
#include <vector>

#include "AppDelegate.h"
#include "EditorFilePanels.h"
#include "FilePanels.h"
#include "MyBaseView.h"
#include "detail/DialogCommon.h"

const char kZoomAskDeleteAll[] = "全てのズーム領域設定を削除します";
const char kZoomDefaultFileName[] = "新しいズーム領域設定.zezl";

namespace {

// The field's number by "%lf"; 0.0 when it does not read.
double FieldValue(const QLineEdit* field)
{
    const QByteArray text = field->text().toUtf8();
    double v = 0.0;
    if (std::sscanf(text.constData(), "%lf", &v) != 1) v = 0.0;
    return v;
}

QString Number(double v) { return QString::asprintf("%.3lf", v); }

}  // namespace

DlgZoom::DlgZoom(AppDelegate& app) : m_ZoomArea(&app.m_ZoomArea), m_App(app) {}

ZoomListAccess DlgZoom::list() const { return ZoomListAccess(m_ZoomArea, m_App.m_Mutex); }

void DlgZoom::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    window->setWindowTitle(QStringLiteral("ズーム領域"));
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* top = new QHBoxLayout();
    layout->addLayout(top);

    auto* left = new QVBoxLayout();
    top->addLayout(left);
    m_TableViewList = new QTableWidget(0, 1, view);
    m_TableViewList->setObjectName("m_TableViewList");
    m_TableViewList->setHorizontalHeaderLabels({QStringLiteral("名前")});
    m_TableViewList->horizontalHeader()->setStretchLastSection(true);
    m_TableViewList->verticalHeader()->setVisible(false);
    m_TableViewList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_TableViewList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableViewList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TableViewList->setMinimumWidth(200);
    left->addWidget(m_TableViewList);
    auto button = [&](QPushButton*& b, const char* name, const char* label, void (DlgZoom::*fn)()) {
        b = new QPushButton(QString::fromUtf8(label), view);
        b->setObjectName(name);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, window, [this, fn] { (this->*fn)(); });
    };
    auto* listButtons = new QGridLayout();
    left->addLayout(listButtons);
    button(m_ButtonAdd, "m_ButtonAdd", "追加", &DlgZoom::onAdd);
    button(m_ButtonDel, "m_ButtonDel", "削除", &DlgZoom::onDel);
    button(m_ButtonMoveUp, "m_ButtonMoveUp", "上へ", &DlgZoom::onMoveUp);
    button(m_ButtonMoveDown, "m_ButtonMoveDown", "下へ", &DlgZoom::onMoveDown);
    button(m_ButtonSave, "m_ButtonSave", "保存", &DlgZoom::onSave);
    button(m_ButtonLoad, "m_ButtonLoad", "読込", &DlgZoom::onLoad);
    button(m_ButtonAllDel, "m_ButtonAllDel", "全て削除", &DlgZoom::onAllDel);
    listButtons->addWidget(m_ButtonAdd, 0, 0);
    listButtons->addWidget(m_ButtonDel, 0, 1);
    listButtons->addWidget(m_ButtonMoveUp, 1, 0);
    listButtons->addWidget(m_ButtonMoveDown, 1, 1);
    listButtons->addWidget(m_ButtonSave, 2, 0);
    listButtons->addWidget(m_ButtonLoad, 2, 1);
    listButtons->addWidget(m_ButtonAllDel, 3, 0, 1, 2);

    auto* fields = new QGridLayout();
    top->addLayout(fields);
    int row = 0;
    auto field = [&](QLineEdit*& f, const char* name, const char* label) {
        f = new QLineEdit(view);
        f->setObjectName(name);
        fields->addWidget(new QLabel(QString::fromUtf8(label), view), row, 0);
        fields->addWidget(f, row, 1);
        ++row;
        QObject::connect(f, &QLineEdit::editingFinished, window, [this] { onEndEditing(); });
    };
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
    m_CheckAreaS = new QCheckBox(QStringLiteral("開始領域を表示"), view);
    m_CheckAreaS->setObjectName("m_CheckAreaS");
    m_CheckAreaE = new QCheckBox(QStringLiteral("終了領域を表示"), view);
    m_CheckAreaE->setObjectName("m_CheckAreaE");
    // The box shows the mode, which the handler sets: a click only asks.
    QObject::connect(m_CheckAreaS, &QCheckBox::clicked, window, [this] { onAreaS(); });
    QObject::connect(m_CheckAreaE, &QCheckBox::clicked, window, [this] { onAreaE(); });
    fields->addWidget(m_CheckAreaS, row, 0);
    fields->addWidget(m_CheckAreaE, row++, 1);
    button(m_ButtonSeek, "m_ButtonSeek", "開始/終了へ移動", &DlgZoom::onSeek);
    button(m_ButtonSeek1, "m_ButtonSeek1", "パン開始/終了へ移動", &DlgZoom::onSeek1);
    fields->addWidget(m_ButtonSeek, row, 0);
    fields->addWidget(m_ButtonSeek1, row, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    layout->addLayout(bottom);
    button(m_ButtonClose, "m_ButtonClose", "閉じる", &DlgZoom::onClose);
    bottom->addWidget(m_ButtonClose);

    QObject::connect(m_TableViewList, &QTableWidget::itemSelectionChanged, window, [this] {
        if (!m_Reloading) selectionChanged();
    });
}

void DlgZoom::awakeFromNib()
{
    m_AreaDispMode = 0;
    reloadTable();
    if (list().count() > 0) {
        showRow(0);
        selectRow(0);
        m_TableViewList->setFocus();
    } else {
        showFields(nullptr);
    }
    updateEnable();
}

int32_t DlgZoom::selectedRow() const
{
    if (!m_TableViewList) return -1;
    const QList<QTableWidgetItem*> sel = m_TableViewList->selectedItems();
    return sel.isEmpty() ? -1 : sel.first()->row();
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
    m_ButtonMoveDown->setEnabled(sel && s < num - 1);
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

void DlgZoom::reloadTable()
{
    m_Reloading = true;
    const int32_t selected = selectedRow();
    const int32_t num = list().count();
    m_TableViewList->setRowCount(num);
    for (int32_t i = 0; i < num; ++i) {
        tagZoomAreaItem it;
        if (!list().get(i, &it)) break;
        const QString name = QString::fromUtf8(it.name, static_cast<qsizetype>(strnlen(it.name, sizeof(it.name))));
        if (QTableWidgetItem* cell = m_TableViewList->item(i, 0))
            cell->setText(name);
        else
            m_TableViewList->setItem(i, 0, new QTableWidgetItem(name));
    }
    // A selection that survives the reload stays; a lost one is lost quietly.
    if (selected >= num) m_TableViewList->clearSelection();
    m_Reloading = false;
}

void DlgZoom::selectRow(int32_t row)
{
    if (row < 0 || row >= m_TableViewList->rowCount()) {
        m_TableViewList->clearSelection();
        return;
    }
    m_TableViewList->selectRow(row);
}

void DlgZoom::updateItem(int32_t row)
{
    tagZoomAreaItem it;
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
    reloadTable();
    m_App.sendZoomMarks();
}

void DlgZoom::onEndEditing()
{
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
    if (m0 >= 0.0 && m1 >= 0.0) {
        start = m0;
        end = m1;
    } else {
        start = bar ? bar->getCurPos() : 0.0;
        end = start + 10.0;
    }
    const int32_t n = list().count();
    const int32_t added = list().append(MakeZoomItem(n + 1, start, end));
    if (added < 0) return;
    reloadTable();
    selectRow(added - 1);
    updateEnable();
    onUpdate();
}

void DlgZoom::onDel()
{
    const int32_t s = selectedRow();
    const int32_t num = list().count();
    if (s < 0 || s >= num) return;
    if (num == 1) {
        list().clear();
        showFields(nullptr);
        reloadTable();
        m_TableViewList->clearSelection();
    } else {
        if (!list().erase(s)) return;
        reloadTable();
        const int32_t row = std::min(s, num - 2);
        selectRow(row);
        showRow(row);
    }
    onUpdate();
    updateEnable();
}

void DlgZoom::onMoveUp()
{
    const int32_t s = selectedRow();
    if (s < 1 || !list().swap(s, s - 1)) return;
    reloadTable();
    selectRow(s - 1);
    onUpdate();
    updateEnable();
}

void DlgZoom::onMoveDown()
{
    const int32_t s = selectedRow();
    if (s < 0 || !list().swap(s, s + 1)) return;
    reloadTable();
    selectRow(s + 1);
    onUpdate();
    updateEnable();
}

void DlgZoom::onAllDel()
{
    auto self = std::static_pointer_cast<DlgZoom>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] {
        IEditorHost* host = self->m_App.host();
        if (!host || host->ShowMessage(kZoomAskDeleteAll, 2) != 1) return;
        self->exeMainThreadOperationWithWait([self] { self->onAllDel1(); });
    });
}

void DlgZoom::onAllDel1()
{
    list().clear();
    reloadTable();
    m_TableViewList->clearSelection();
    updateEnable();
    showFields(nullptr);
    onUpdate();
}

void DlgZoom::seekTo(double target)
{
    m_App.exeSeek(target, false);
    if (IControlBarModel* bar = m_App.controlBar()) bar->setCurPos(target);
    m_App.dispCurFrame();
}

void DlgZoom::onSeek()
{
    const double start = FieldValue(m_TextStart);
    const double end = FieldValue(m_TextEnd);
    IControlBarModel* bar = m_App.controlBar();
    const double cur = bar ? bar->getCurPos() : 0.0;
    double target = cur == start ? end : start;
    const double all = bar ? bar->getAllLen() : 0.0;
    if (target > all) target = all;
    seekTo(target);
}

void DlgZoom::onSeek1()
{
    const double start = FieldValue(m_TextStart);
    const double end = FieldValue(m_TextEnd);
    const double in = FieldValue(m_TextIn);
    const double out = FieldValue(m_TextOut);
    IControlBarModel* bar = m_App.controlBar();
    const double cur = bar ? bar->getCurPos() : 0.0;
    double target = cur == start + in ? end - out : start + in;
    if (target > end) target = end;
    if (target < start) target = start;
    seekTo(target);
}

void DlgZoom::hideArea()
{
    m_App.m_TelopAreaReq = false;
    m_App.dispCurFrame();
    m_AreaDispMode = 0;
}

bool DlgZoom::showArea(int32_t mode)
{
    const bool s = mode == 1;
    const double ratio = FieldValue(s ? m_TextRatioS : m_TextRatioE);
    const double cxp = FieldValue(s ? m_TextCenterXS : m_TextCenterXE);
    const double cyp = FieldValue(s ? m_TextCenterYS : m_TextCenterYE);
    if (!PostZoomTestRect(m_App, selectedRow(), ratio, cxp, cyp)) {
        hideArea();
        return false;
    }
    m_AreaDispMode = mode;
    return true;
}

void DlgZoom::onArea(int32_t mode)
{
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
    if (!LoadZoomListFile(path, &n, &items)) {
        if (IEditorHost* host = m_App.host()) host->ShowMessage(kZoomReadFailed, 1);
        return;
    }
    list().replace(n, items);
    reloadTable();
    if (list().count() > 0) {
        selectRow(0);
        showRow(0);
    } else {
        m_TableViewList->clearSelection();
        showFields(nullptr);
    }
    onUpdate();
    updateEnable();
}
