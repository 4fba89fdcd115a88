/*
 * Edits the picture composition list: the fields hold the selected item as text, and each edit
 * travels back into the controller's list and on to a redraw. Selecting a row fills the fields
 * through showRow, and onUpdate carries them the other way, so the fields must show the selected
 * row before onUpdate runs. The rectangle on the preview hangs on m_TelopAreaReq in the
 * controller; the check box merely mirrors it. File information runs on its own dialog thread and
 * works from a copy of the item.
 */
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
#include <limits>
#include <memory>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "CommandThread.h"
#include "DialogCommon.h"
#include "DialogThreads.h"
#include "DlgFileInfo.h"
#include "EditorFilePanels.h"
#include "EditorState.h"
#include "FilePanels.h"
#include "MyBaseView.h"

namespace zemcut {

namespace {

// The field read as "%lf" or "%d"; 0 when it does not read.
double DoubleField(const QLineEdit* field)
{
    double v = 0.0;
    // Leading digits are enough, so "2.5x" reads as 2.5; an empty field does not read and gives 0.
    if (std::sscanf(field->text().toUtf8().constData(), "%lf", &v) != 1) v = 0.0;
    return v;
}

int32_t IntField(const QLineEdit* field)
{
    int v = 0;
    // "%d" stops at a decimal point, so "12.7" is stored as 12.
    if (std::sscanf(field->text().toUtf8().constData(), "%d", &v) != 1) v = 0;
    return v;
}

constexpr double kNoLimit = std::numeric_limits<double>::infinity();
constexpr int32_t kFileTypeZEM = 1;
constexpr int32_t kFileTypePicture = 1000;

}  // namespace

DlgTelopPic::DlgTelopPic(AppDelegate& app) : ListDialog(app), m_TelopPic(&app.m_TelopPic) {}

// Each call makes a new accessor on the controller's mutex, so two calls in a row are separate
// steps: a count taken by one may be out of date for the next.
TelopListAccess DlgTelopPic::list() const { return TelopListAccess(m_TelopPic, m_App.m_Mutex); }

void DlgTelopPic::loadNib(QDialog* window)
{
    QGridLayout* listButtons = nullptr;
    QGridLayout* fields = buildWindow(window, QStringLiteral("画像の合成"), QStringLiteral("ファイル"), 240,
                                      &listButtons);
    listButtons->addWidget(newButton(m_ButtonFileInfo, "m_ButtonFileInfo", "ファイル情報", [this] { onFileInfo(); }), 4,
                           0, 1, 2);
    int row = 0;
    // Each call takes the next grid row and sets the member through the reference, so the order of
    // the calls is the order on screen. Six fields use rows 0 to 5, the check box gets 6 and the
    // seek buttons start at 7.
    auto field = [&](QLineEdit*& f, const char* name, const char* label) { f = addField(fields, row++, name, label); };
    field(m_TextStart, "m_TextStart", "開始 (秒)");
    field(m_TextEnd, "m_TextEnd", "終了 (秒)");
    field(m_TextFadein, "m_TextFadein", "フェードイン (秒)");
    field(m_TextFadeout, "m_TextFadeout", "フェードアウト (秒)");
    field(m_TextX, "m_TextX", "X");
    field(m_TextY, "m_TextY", "Y");
    m_CheckArea = new QCheckBox(QStringLiteral("領域を表示"), m_MyBaseView);
    m_CheckArea->setObjectName("m_CheckArea");
    // The box shows the request, which the handler sets: a click only asks.
    QObject::connect(m_CheckArea, &QCheckBox::clicked, window, [this] { onCheckArea(); });
    fields->addWidget(m_CheckArea, row++, 0, 1, 2);
    addSeekButtons(fields, row, "開始/終了へ移動", "フェード開始/終了へ移動");
}

void DlgTelopPic::awakeFromNib()
{
    showFirstRow(true);
    m_CheckArea->setChecked(false);
    updateEnable();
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
    // The last row cannot move down: with three items, row 2 fails 2 < 2.
    m_ButtonMoveDown->setEnabled(sel && s < num - 1);
    // Seeking and the rectangle need a timeline as well as a selected row, so an empty edit list
    // disables them.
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
    // The request is dropped before the redraw, so the frame is not drawn with the previous item's
    // rectangle still asked for.
    m_App.m_TelopAreaReq = false;
    m_CheckArea->setChecked(false);
    m_App.dispCurFrame();
    const int32_t s = selectedRow();
    if (s >= 0) showRow(s);
    updateEnable();
}

void DlgTelopPic::showFields(const tagTelopPicItem* item)
{
    // A null item shows as zeros in all six fields.
    static const tagTelopPicItem kEmpty{};
    const tagTelopPicItem& it = item ? *item : kEmpty;
    const std::pair<QLineEdit*, double> times[] = {{m_TextStart, it.start},
                                                   {m_TextEnd, it.end},
                                                   {m_TextFadein, it.fadeIn},
                                                   {m_TextFadeout, it.fadeOut}};
    // Three decimals are shown, and onUpdate stores what is shown: a start of 1.23456 appears as
    // 1.235 and goes back into the list as 1.235.
    for (const auto& [f, v] : times) f->setText(QString::asprintf("%.3lf", v));
    m_TextX->setText(QString::asprintf("%d", it.x));
    m_TextY->setText(QString::asprintf("%d", it.y));
}

QString DlgTelopPic::rowName(int32_t row) const
{
    tagTelopPicItem it;
    return list().get(row, &it) ? QString::fromStdString(TelopItemName(it)) : QString();
}

void DlgTelopPic::showRow(int32_t row)
{
    tagTelopPicItem it;
    showFields(list().get(row, &it) ? &it : nullptr);
}

void DlgTelopPic::updateItem(int32_t row)
{
    if (row < 0) return;
    // Hands over the six edited values and not a whole item, so path, kind and size are not
    // written back from here.
    list().storeFields(row, DoubleField(m_TextStart), DoubleField(m_TextEnd), DoubleField(m_TextFadein),
                       DoubleField(m_TextFadeout), IntField(m_TextX), IntField(m_TextY));
}

void DlgTelopPic::onUpdate()
{
    // Stored before the redraw, so that the frame can show the new values. The table is not
    // reloaded, because the rows show file names and none of these fields changes one.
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
    // Stores the fields once more, so text typed just before closing is kept.
    onUpdate();
    okEnd();
}

void DlgTelopPic::message(const std::string& text)
{
    // Without a host the text is dropped. Called from the main thread and from the file
    // information thread.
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
    // Without a control bar both marks count as unset, which -1 stands for.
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
    // append's result is used as a row number counted from one: a result of 3 selects row 2. The
    // table has to be reloaded first, or the new row would not be there to select.
    selectRow(added - 1);
    updateEnable();
    // Comes last because it writes the fields into the selected row; run earlier, it would store
    // the previous item's values.
    onUpdate();
    return true;
}

void DlgTelopPic::onSeek()
{
    IControlBarModel* bar = m_App.controlBar();
    seekBetween(DoubleField(m_TextStart), DoubleField(m_TextEnd), -kNoLimit, bar ? bar->getAllLen() : 0.0);
}

void DlgTelopPic::onSeek1()
{
    const double start = DoubleField(m_TextStart);
    const double end = DoubleField(m_TextEnd);
    // With start 10, end 20, fade-in 2 and fade-out 3, the two targets are 12 and 17, limited to
    // 10..20.
    seekBetween(start + DoubleField(m_TextFadein), end - DoubleField(m_TextFadeout), start, end);
}

void DlgTelopPic::postArea()
{
    // Zeroed first, so if the row cannot be read the rectangle's size is 0 by 0.
    tagTelopPicItem it{};
    list().get(selectedRow(), &it);
    // The size travels through the controller and the position with the command, so the size is
    // set before the command is posted. The position comes from the fields, and the array is not
    // touched here after the call.
    m_App.m_TelopAreaCX = it.cx;
    m_App.m_TelopAreaCY = it.cy;
    PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{IntField(m_TextX), IntField(m_TextY)});
}

void DlgTelopPic::onCheckArea()
{
    // Qt has already toggled the box when clicked arrives, so the flag decides and not the box.
    // setChecked then brings the box into line; it does not emit clicked, so this handler is not
    // entered again.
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
    // Posts the rectangle again so that it follows changed X and Y fields. Without a request or a
    // selected row, flag and box are both cleared.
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
    // A named pipe or a device would block the open or feed it for ever.
    FILE* probe = IsRegularFile(item.path) ? std::fopen(item.path, "rb") : nullptr;
    if (!probe) {
        char text[1024];
        // A long path is cut to fit the buffer. On this refusal `out` is left untouched.
        std::snprintf(text, sizeof(text), kTelopNoAccess, item.path);
        if (refusal) *refusal = text;
        return false;
    }
    std::fclose(probe);
    out->path = item.path;
    out->cx = item.cx;
    out->cy = item.cy;
    // Picture with 0 seconds is the starting point; a movie item changes both once its file has
    // opened, and otherwise keeps them.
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
    // The row is fixed here on the main thread, so the dialog thread need not ask the table for
    // it.
    m_CurIndex = selectedRow();
    if (m_CurIndex < 0) return;
    // The thread's function holds this pointer, which keeps the dialog object alive until it has
    // finished.
    auto self = std::static_pointer_cast<DlgTelopPic>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->DlgThread_FileInfo(); });
}

void DlgTelopPic::DlgThread_FileInfo()
{
    tagTelopPicItem it{};
    // The row may have been deleted since the click; then nothing opens.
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
    info->doDialog(m_MyBaseView ? m_MyBaseView->window() : nullptr,
                   IsModalDialogStyle(EditorState().m_Config.m_WindowStyle));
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
    // The list is not touched until the whole file has been read, so a failure leaves it as it
    // was. The callback reports a file the list names but that is missing.
    if (!LoadTelopPicListFile(path, &n, &items, &old,
                              [this](const char* missing) { message(TelopMissingFileText(missing)); })) {
        message(kTelopReadFailed);
        return false;
    }
    // Loaded before it is installed: the composition waits only for the swap.
    OpenTelopPicItems(items, n);
    list().replace(n, items);
    showFirstRow(false);
    // The first row is shown before this, since onUpdate writes the fields into the selected row.
    // A list flagged `old` skips the store, the redraw and the marks at this point.
    if (!old) onUpdate();
    updateEnable();
    return true;
}

}  // namespace zemcut
