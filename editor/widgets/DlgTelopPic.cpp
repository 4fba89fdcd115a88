#include "DlgTelopPic.h"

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
#include "AviFile.h"
#include "CommandThread.h"
#include "DialogThreads.h"
#include "DlgFileInfo.h"
#include "EditorFilePanels.h"
#include "EditorGlobals.h"
#include "FilePanels.h"
#include "MyBaseView.h"
#include "detail/DialogCommon.h"

namespace {

// The field read as "%lf" or "%d"; 0 when it does not read.
double DoubleField(const QLineEdit* field)
{
    double v = 0.0;
    if (std::sscanf(field->text().toUtf8().constData(), "%lf", &v) != 1) v = 0.0;
    return v;
}

int32_t IntField(const QLineEdit* field)
{
    int v = 0;
    if (std::sscanf(field->text().toUtf8().constData(), "%d", &v) != 1) v = 0;
    return v;
}

constexpr int32_t kFileTypeZEM = 1;
constexpr int32_t kFileTypePicture = 1000;

}  // namespace

DlgTelopPic::DlgTelopPic(AppDelegate& app) : m_TelopPic(&app.m_TelopPic), m_App(app) {}

TelopListAccess DlgTelopPic::list() const { return TelopListAccess(m_TelopPic, m_App.m_Mutex); }

void DlgTelopPic::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    window->setWindowTitle(QStringLiteral("画像の合成"));
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* top = new QHBoxLayout();
    layout->addLayout(top);

    auto* left = new QVBoxLayout();
    top->addLayout(left);
    m_TableViewList = new QTableWidget(0, 1, view);
    m_TableViewList->setObjectName("m_TableViewList");
    m_TableViewList->setHorizontalHeaderLabels({QStringLiteral("ファイル")});
    m_TableViewList->horizontalHeader()->setStretchLastSection(true);
    m_TableViewList->verticalHeader()->setVisible(false);
    m_TableViewList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_TableViewList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableViewList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TableViewList->setMinimumWidth(240);
    left->addWidget(m_TableViewList);
    auto button = [&](QPushButton*& b, const char* name, const char* label, void (DlgTelopPic::*fn)()) {
        b = new QPushButton(QString::fromUtf8(label), view);
        b->setObjectName(name);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, window, [this, fn] { (this->*fn)(); });
    };
    auto* listButtons = new QGridLayout();
    left->addLayout(listButtons);
    button(m_ButtonAdd, "m_ButtonAdd", "追加", &DlgTelopPic::onAdd);
    button(m_ButtonDel, "m_ButtonDel", "削除", &DlgTelopPic::onDel);
    button(m_ButtonMoveUp, "m_ButtonMoveUp", "上へ", &DlgTelopPic::onMoveUp);
    button(m_ButtonMoveDown, "m_ButtonMoveDown", "下へ", &DlgTelopPic::onMoveDown);
    button(m_ButtonFileInfo, "m_ButtonFileInfo", "ファイル情報", &DlgTelopPic::onFileInfo);
    button(m_ButtonSave, "m_ButtonSave", "保存", &DlgTelopPic::onSave);
    button(m_ButtonLoad, "m_ButtonLoad", "読込", &DlgTelopPic::onLoad);
    button(m_ButtonAllDel, "m_ButtonAllDel", "全て削除", &DlgTelopPic::onAllDel);
    listButtons->addWidget(m_ButtonAdd, 0, 0);
    listButtons->addWidget(m_ButtonDel, 0, 1);
    listButtons->addWidget(m_ButtonMoveUp, 1, 0);
    listButtons->addWidget(m_ButtonMoveDown, 1, 1);
    listButtons->addWidget(m_ButtonSave, 2, 0);
    listButtons->addWidget(m_ButtonLoad, 2, 1);
    listButtons->addWidget(m_ButtonFileInfo, 3, 0);
    listButtons->addWidget(m_ButtonAllDel, 3, 1);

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
    field(m_TextStart, "m_TextStart", "開始 (秒)");
    field(m_TextEnd, "m_TextEnd", "終了 (秒)");
    field(m_TextFadein, "m_TextFadein", "フェードイン (秒)");
    field(m_TextFadeout, "m_TextFadeout", "フェードアウト (秒)");
    field(m_TextX, "m_TextX", "X");
    field(m_TextY, "m_TextY", "Y");
    m_CheckArea = new QCheckBox(QStringLiteral("領域を表示"), view);
    m_CheckArea->setObjectName("m_CheckArea");
    // The box shows the request, which the handler sets: a click only asks.
    QObject::connect(m_CheckArea, &QCheckBox::clicked, window, [this] { onCheckArea(); });
    fields->addWidget(m_CheckArea, row++, 0, 1, 2);
    button(m_ButtonSeek, "m_ButtonSeek", "開始/終了へ移動", &DlgTelopPic::onSeek);
    button(m_ButtonSeek1, "m_ButtonSeek1", "フェード開始/終了へ移動", &DlgTelopPic::onSeek1);
    fields->addWidget(m_ButtonSeek, row, 0);
    fields->addWidget(m_ButtonSeek1, row, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    layout->addLayout(bottom);
    button(m_ButtonClose, "m_ButtonClose", "閉じる", &DlgTelopPic::onClose);
    bottom->addWidget(m_ButtonClose);

    QObject::connect(m_TableViewList, &QTableWidget::itemSelectionChanged, window, [this] {
        if (!m_Reloading) selectionChanged();
    });
}

void DlgTelopPic::awakeFromNib()
{
    reloadTable();
    if (list().count() > 0) {
        showRow(0);
        selectRow(0);
        m_TableViewList->setFocus();
    } else {
        showFields(nullptr);
    }
    m_CheckArea->setChecked(false);
    updateEnable();
}

int32_t DlgTelopPic::selectedRow() const
{
    if (!m_TableViewList) return -1;
    const QList<QTableWidgetItem*> sel = m_TableViewList->selectedItems();
    return sel.isEmpty() ? -1 : sel.first()->row();
}

void DlgTelopPic::updateEnable()
{
    const int32_t s = selectedRow();
    const int32_t num = list().count();
    const bool sel = s >= 0;
    m_ButtonDel->setEnabled(sel);
    m_ButtonFileInfo->setEnabled(sel);
    m_ButtonSave->setEnabled(sel);
    for (QLineEdit* f : {m_TextStart, m_TextEnd, m_TextFadein, m_TextFadeout, m_TextX, m_TextY}) f->setEnabled(sel);
    m_ButtonMoveUp->setEnabled(s >= 1);
    m_ButtonMoveDown->setEnabled(sel && s < num - 1);
    const bool timeline = sel && m_App.editListCount() >= 1;
    m_CheckArea->setEnabled(timeline);
    m_ButtonSeek->setEnabled(timeline);
    m_ButtonSeek1->setEnabled(timeline);
    m_TableViewList->setEnabled(num >= 1);
    m_ButtonAllDel->setEnabled(num >= 1);
    m_ButtonAdd->setEnabled(true);
    m_ButtonLoad->setEnabled(true);
}

void DlgTelopPic::selectionChanged()
{
    m_App.m_TelopAreaReq = false;
    m_CheckArea->setChecked(false);
    m_App.dispCurFrame();
    const int32_t s = selectedRow();
    if (s >= 0) showRow(s);
    updateEnable();
}

void DlgTelopPic::showFields(const tagTelopPicItem* item)
{
    static const tagTelopPicItem kEmpty{};
    const tagTelopPicItem& it = item ? *item : kEmpty;
    const std::pair<QLineEdit*, double> times[] = {{m_TextStart, it.start},
                                                   {m_TextEnd, it.end},
                                                   {m_TextFadein, it.fadeIn},
                                                   {m_TextFadeout, it.fadeOut}};
    for (const auto& [f, v] : times) f->setText(QString::asprintf("%.3lf", v));
    m_TextX->setText(QString::asprintf("%d", it.x));
    m_TextY->setText(QString::asprintf("%d", it.y));
}

void DlgTelopPic::showRow(int32_t row)
{
    tagTelopPicItem it;
    showFields(list().get(row, &it) ? &it : nullptr);
}

void DlgTelopPic::reloadTable()
{
    m_Reloading = true;
    const int32_t selected = selectedRow();
    const int32_t num = list().count();
    m_TableViewList->setRowCount(num);
    for (int32_t i = 0; i < num; ++i) {
        tagTelopPicItem it;
        if (!list().get(i, &it)) break;
        const QString name = QString::fromStdString(TelopItemName(it));
        if (QTableWidgetItem* cell = m_TableViewList->item(i, 0))
            cell->setText(name);
        else
            m_TableViewList->setItem(i, 0, new QTableWidgetItem(name));
    }
    if (selected >= num) m_TableViewList->clearSelection();
    m_Reloading = false;
}

void DlgTelopPic::selectRow(int32_t row)
{
    if (row < 0 || row >= m_TableViewList->rowCount()) {
        m_TableViewList->clearSelection();
        return;
    }
    m_TableViewList->selectRow(row);
}

void DlgTelopPic::updateItem(int32_t row)
{
    if (row < 0) return;
    list().storeFields(row, DoubleField(m_TextStart), DoubleField(m_TextEnd), DoubleField(m_TextFadein),
                       DoubleField(m_TextFadeout), IntField(m_TextX), IntField(m_TextY));
}

void DlgTelopPic::onUpdate()
{
    updateItem(selectedRow());
    m_App.dispCurFrame();
    m_App.sendTelopPicMarks();
}

void DlgTelopPic::onEndEditing()
{
    onUpdate();
    UpdateAreaDisp();
}

void DlgTelopPic::onClose()
{
    onUpdate();
    okEnd();
}

void DlgTelopPic::message(const std::string& text)
{
    if (IEditorHost* host = m_App.host()) host->ShowMessage(text.c_str(), 1);
}

void DlgTelopPic::onAdd()
{
    char path[kPanelPathBytes] = {};
    if (!OpenFilePanel(kOpenPanelText, kOpenPanelText, path)) return;
    addFile(path);
}

bool DlgTelopPic::addFile(const char* path)
{
    IControlBarModel* bar = m_App.controlBar();
    const double m0 = bar ? bar->getMark(0) : -1.0;
    const double m1 = bar ? bar->getMark(1) : -1.0;
    tagTelopPicItem it{};
    double length = 0.0;
    if (!MakeTelopItem(path, &it, &length)) {
        message(kTelopNotUsable);
        return false;
    }
    TelopItemTimes(m0, m1, bar ? bar->getCurPos() : 0.0, length, &it.start, &it.end);
    const int32_t added = list().append(it);
    if (added < 0) return false;
    reloadTable();
    selectRow(added - 1);
    updateEnable();
    onUpdate();
    return true;
}

void DlgTelopPic::onDel()
{
    const int32_t s = selectedRow();
    const int32_t num = list().count();
    if (s < 0 || s >= num) return;
    if (!list().erase(s)) return;
    reloadTable();
    if (num == 1) {
        showFields(nullptr);
        m_TableViewList->clearSelection();
    } else {
        const int32_t row = std::min(s, num - 2);
        selectRow(row);
        showRow(row);
    }
    onUpdate();
    updateEnable();
}

void DlgTelopPic::onMoveUp()
{
    const int32_t s = selectedRow();
    if (s < 1 || !list().swap(s, s - 1)) return;
    reloadTable();
    selectRow(s - 1);
    onUpdate();
    updateEnable();
}

void DlgTelopPic::onMoveDown()
{
    const int32_t s = selectedRow();
    if (s < 0 || !list().swap(s, s + 1)) return;
    reloadTable();
    selectRow(s + 1);
    onUpdate();
    updateEnable();
}

void DlgTelopPic::onAllDel()
{
    auto self = std::static_pointer_cast<DlgTelopPic>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] {
        IEditorHost* host = self->m_App.host();
        if (!host || host->ShowMessage(kTelopAskDeleteAll, 2) != 1) return;
        self->exeMainThreadOperationWithWait([self] { self->onAllDel1(); });
    });
}

void DlgTelopPic::onAllDel1()
{
    list().clear();
    reloadTable();
    m_TableViewList->clearSelection();
    updateEnable();
    showFields(nullptr);
    onUpdate();
}

void DlgTelopPic::seekTo(double target)
{
    m_App.exeSeek(target, false);
    if (IControlBarModel* bar = m_App.controlBar()) bar->setCurPos(target);
    m_App.dispCurFrame();
}

void DlgTelopPic::onSeek()
{
    const double start = DoubleField(m_TextStart);
    const double end = DoubleField(m_TextEnd);
    IControlBarModel* bar = m_App.controlBar();
    const double cur = bar ? bar->getCurPos() : 0.0;
    const double all = bar ? bar->getAllLen() : 0.0;
    seekTo(std::min(cur == start ? end : start, all));
}

void DlgTelopPic::onSeek1()
{
    const double start = DoubleField(m_TextStart);
    const double end = DoubleField(m_TextEnd);
    const double in = start + DoubleField(m_TextFadein);
    const double out = end - DoubleField(m_TextFadeout);
    IControlBarModel* bar = m_App.controlBar();
    const double cur = bar ? bar->getCurPos() : 0.0;
    double target = cur == in ? out : in;
    if (target > end) target = end;
    if (target < start) target = start;
    seekTo(target);
}

void DlgTelopPic::postArea()
{
    tagTelopPicItem it{};
    list().get(selectedRow(), &it);
    m_App.m_TelopAreaCX = it.cx;
    m_App.m_TelopAreaCY = it.cy;
    PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{IntField(m_TextX), IntField(m_TextY)});
}

void DlgTelopPic::onCheckArea()
{
    if (m_App.m_TelopAreaReq) {
        m_App.m_TelopAreaReq = false;
        m_CheckArea->setChecked(false);
        m_App.dispCurFrame();
        updateEnable();
        return;
    }
    // The zoom walk of the picture chain stops at m_ZoomTestNo while the
    // rectangle is shown; it is left as the zoom dialog set it.
    m_App.m_TelopAreaReq = true;
    m_CheckArea->setChecked(true);
    postArea();
    updateEnable();
}

void DlgTelopPic::UpdateAreaDisp()
{
    if (m_App.m_TelopAreaReq && selectedRow() >= 0) {
        postArea();
    } else {
        m_App.m_TelopAreaReq = false;
        m_CheckArea->setChecked(false);
        m_App.dispCurFrame();
    }
    updateEnable();
}

bool DlgTelopPic::FileInfoOf(const tagTelopPicItem& item, tagFileInfoInputs* out, std::string* refusal)
{
    FILE* probe = std::fopen(item.path, "rb");
    if (!probe) {
        char text[1024];
        std::snprintf(text, sizeof(text), kTelopNoAccess, item.path);
        if (refusal) *refusal = text;
        return false;
    }
    std::fclose(probe);
    out->path = item.path;
    out->cx = item.cx;
    out->cy = item.cy;
    out->kind = kFileTypePicture;
    out->seconds = 0.0;
    if (item.kind == 1) {
        CAviFile movie;
        if (movie.ReadOpen(item.path, 0, 0, 0, -1.0, -1.0, 0) == CAviFile::kOpenOk) {
            out->kind = kFileTypeZEM;
            out->seconds = movie.GetAllSec();
        }
        movie.Close();
    }
    return true;
}

void DlgTelopPic::onFileInfo()
{
    m_CurIndex = selectedRow();
    if (m_CurIndex < 0) return;
    auto self = std::static_pointer_cast<DlgTelopPic>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->DlgThread_FileInfo(); });
}

void DlgTelopPic::DlgThread_FileInfo()
{
    tagTelopPicItem it{};
    if (!list().get(m_CurIndex, &it)) return;
    tagFileInfoInputs in;
    std::string refusal;
    if (!FileInfoOf(it, &in, &refusal)) {
        message(refusal);
        return;
    }
    auto info = std::make_shared<zemcut::DlgFileInfo>();
    info->setM_Path(in.path.c_str());
    info->setM_FileType(in.kind);
    info->setM_FileSec(in.seconds);
    info->setM_PictureCx(in.cx);
    info->setM_PictureCy(in.cy);
    info->doDialog(m_MyBaseView ? m_MyBaseView->window() : nullptr, IsModalDialogStyle(g_Config.m_WindowStyle));
}

void DlgTelopPic::onSave()
{
    char path[kPanelPathBytes] = {};
    if (!SaveFilePanel(kTelopDefaultFileName, path)) return;
    // Written from a copy taken under the list's mutex.
    const int32_t n = list().count();
    std::vector<tagTelopPicItem> items(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) list().get(i, &items[static_cast<size_t>(i)]);
    if (!SaveTelopPicListFile(path, n, items.data())) message(kTelopWriteFailed);
}

void DlgTelopPic::onLoad()
{
    char path[kPanelPathBytes] = {};
    if (!OpenFilePanelType(kOpenPanelText, kOpenPanelText, path, "zeol")) return;
    loadFile(path);
}

bool DlgTelopPic::loadFile(const char* path)
{
    int32_t n = 0;
    tagTelopPicItem* items = nullptr;
    bool old = false;
    if (!LoadTelopPicListFile(path, &n, &items, &old,
                              [this](const char* missing) { message(TelopMissingFileText(missing)); })) {
        message(kTelopReadFailed);
        return false;
    }
    // Loaded before it is installed: the composition waits only for the swap.
    OpenTelopPicItems(items, n);
    list().replace(n, items);
    reloadTable();
    if (list().count() > 0) {
        selectRow(0);
        showRow(0);
    } else {
        m_TableViewList->clearSelection();
        showFields(nullptr);
    }
    if (!old) onUpdate();
    updateEnable();
    return true;
}
