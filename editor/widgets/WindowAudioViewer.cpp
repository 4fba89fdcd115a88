// The analysis viewer window and its graph view.

#include "WindowAudioViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "DialogThreads.h"  // kOneButtonMessage
#include "EditCommandTargets.h"
#include "EditorHost.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "Que.h"
#include "winport.h"

namespace zemcut {

namespace {

// Indexed by draw mode, so the order is fixed: mode 0 shows all data on one screen, modes 1 to 4
// scroll at 2, 4, 8 and 16 times, and mode 5 shows the data individually.
const char* const kModeItems[] = {"全データを1画面表示", "スクロール表示-2倍",  "スクロール表示-4倍",
                                  "スクロール表示-8倍",  "スクロール表示-16倍", "全データを個別表示"};

bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

}  // namespace

// ---------------------------------------------------------------- MyGraphView

MyGraphView::MyGraphView(QWidget* parent) : QWidget(parent)
{
    // The contexts below are built over these buffers, so the vectors must keep their size and
    // storage as long as the contexts exist.
    m_GraphPixels.assign(static_cast<size_t>(kGraphCX) * kGraphCY, kGraphBack);
    m_ScrollPixels.assign(static_cast<size_t>(kGraphCX) * kScrollBarCY, kScrollBack);
    m_GraphMemCtx = CreateMyCGContext(kGraphCX, kGraphCY, m_GraphPixels.data());
    m_ScrollBarMemCtx = CreateMyCGContext(kGraphCX, kScrollBarCY, m_ScrollPixels.data());
    makePopupMenu();
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(kGraphCX, kGraphCY + kScrollBarCY);
}

MyGraphView::~MyGraphView()
{
    DeleteMyCGContext(m_GraphMemCtx);
    DeleteMyCGContext(m_ScrollBarMemCtx);
}

void MyGraphView::makePopupMenu()
{
    m_PopupMenu = new QMenu(QStringLiteral("Contextual Menu"), this);
    for (int32_t mode = 0; mode < 6; ++mode) {
        if (mode == 1 || mode == 5) m_PopupMenu->addSeparator();
        QAction* a = m_PopupMenu->addAction(QString::fromUtf8(kModeItems[mode]));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, mode] { onMenuMode(mode); });
    }
}

void MyGraphView::onMenuMode(int32_t mode)
{
    // Set at once, ahead of the new graph: hit tests and the strip follow the new mode while the
    // command thread still rebuilds the bitmap.
    m_DrawMode = mode;
    sendCommand(AnalysisViewModel::kSetMode, mode, 0.0);
}

void MyGraphView::setDispPeriod(double period, double startFrom)
{
    m_ScrollPeriodSec = period;
    m_ScrollStartSec = startFrom;
}

void MyGraphView::setImage(const uint32_t* raw, double startSec, double periodSec)
{
    // The pixels go into the view's own bitmap, so the caller's buffer can be released on return.
    DrawMyCGContextImage(m_GraphMemCtx, 0, 0, raw, kGraphCX, kGraphCY);
    m_ImgStartSec = startSec;
    m_ImgPeriodSec = periodSec;
    // Worked out here as well as when painting, so that a click before the next paint is tested
    // against the new range.
    m_Knob = AnalysisScrollKnob(m_ImgStartSec, m_ImgPeriodSec, m_ScrollStartSec, m_ScrollPeriodSec);
    m_GraphInitEnd = true;
    update();
}

void MyGraphView::paintEvent(QPaintEvent*)
{
    if (!m_GraphInitEnd) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The graph is stretched over the area above the strip; in a very low window its height stops
    // at 0 instead of going negative.
    const QRect graph(0, 0, width(), std::max(0, height() - kScrollBarCY));
    painter.drawImage(graph, *m_GraphMemCtx->image);
    drawScrollBar(painter, QRect(0, height() - kScrollBarCY, width(), kScrollBarCY));
}

void MyGraphView::drawScrollBar(QPainter& painter, const QRect& rect)
{
    // Mode 0 already shows the whole file, so there is nothing to scroll.
    if (m_DrawMode == 0) return;
    m_Knob = AnalysisScrollKnob(m_ImgStartSec, m_ImgPeriodSec, m_ScrollStartSec, m_ScrollPeriodSec);
    DrawAnalysisScrollBar(m_ScrollPixels.data(), m_DrawMode, m_Knob, m_ScrollBarInDrag);
    painter.drawImage(rect, *m_ScrollBarMemCtx->image);
}

int32_t MyGraphView::getPartsNo(const QPointF& p) const
{
    return AnalysisGraphPart(p.x(), p.y(), width(), height(), m_DrawMode, m_Knob);
}

double MyGraphView::getPointSec(double x) const { return AnalysisPointSec(x, width(), m_ImgStartSec, m_ImgPeriodSec); }

void MyGraphView::sendCommand(int32_t cmd, int32_t arg, double sec)
{
    // Without a queue the command is dropped before a record is allocated, so nothing leaks.
    // Otherwise the record is deleted by the command thread, or by ~Shared if it is still queued.
    if (!m_CmdQue) return;
    m_CmdQue->SetContent(new tagAnalyzeCmd{cmd, arg, sec});
}

void MyGraphView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;  // the menu opens on release
    const QPointF p = event->position();
    // A click on the graph sets the marked point; beside the knob it pages by one displayed
    // period. With 10 s shown from 30 s, that asks for a start of 20 s or 40 s.
    switch (getPartsNo(p)) {
    case 0: sendCommand(AnalysisViewModel::kSetPoint, 0, getPointSec(p.x())); break;
    case 1: sendCommand(AnalysisViewModel::kSetStart, 0, m_ImgStartSec - m_ImgPeriodSec); break;
    case 3: sendCommand(AnalysisViewModel::kSetStart, 0, m_ImgStartSec + m_ImgPeriodSec); break;
    case 2:
        m_DragStartPos = p.x();
        // The drag is measured from these two values, not from the latest image, whose start
        // changes as refreshes arrive.
        m_DragStartSec = m_ImgStartSec;
        sendCommand(AnalysisViewModel::kSetStart, 0, m_DragStartSec);
        m_ScrollBarInDrag = true;
        break;
    default: break;
    }
}

void MyGraphView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_ScrollBarInDrag || width() <= 0) return;
    const double dx = event->position().x() - m_DragStartPos;
    // The full width stands for the whole file: with 200 s across 1000 pixels, a drag of 50 pixels
    // moves the start by 10 s.
    sendCommand(AnalysisViewModel::kSetStart, 0, m_DragStartSec + m_ScrollPeriodSec * dx / width());
}

void MyGraphView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Items 0, 2..5 and 7 of the menu are the modes 0..5.
        const QList<QAction*> items = m_PopupMenu->actions();
        int32_t mode = 0;
        for (QAction* a : items) {
            if (a->isSeparator()) continue;
            // Marks are set just before opening, since Qt toggles a checkable item on each click
            // and setDrawMode can change the mode too.
            a->setChecked(mode == m_DrawMode);
            ++mode;
        }
        m_PopupMenu->popup(event->globalPosition().toPoint());
        return;
    }
    m_ScrollBarInDrag = false;
    update();
}

void MyGraphView::wheelEvent(QWheelEvent* event)
{
    // Qt's angle delta is in eighths of a degree, 120 a notch: the notch
    // count times 120 the movement is measured in.
    const int d = event->angleDelta().y();
    if (d == 0) return;
    // Only the sign counts: 120 and 240 both go 1 s back, and a negative delta goes 1 s on.
    sendCommand(AnalysisViewModel::kSetStart, 0, d >= 1 ? m_ImgStartSec - 1.0 : m_ImgStartSec + 1.0);
    event->accept();
}

// ---------------------------------------------------------- WindowAudioViewer

struct WindowAudioViewer::Shared {
    Shared(const tagAnalyzeHeader& h, std::vector<int64_t> values) : model(h, std::move(values)) {}
    ~Shared()
    {
        // Records still queued when the thread ended.
        while (que.GetContentNum() > 0) delete static_cast<tagAnalyzeCmd*>(que.GetContent(0));
    }
    AnalysisViewModel model;
    CQue que;
    QPointer<WindowAudioViewer> window;
};

namespace {

struct CmdThreadStart {
    std::shared_ptr<void> keep;  // the window's shared state
    AnalysisViewModel* model;
    CQue* que;
    QPointer<WindowAudioViewer> window;
};

void* AnalizeCmdThreadFunc(void* arg)
{
    // Takes over the start record, and with it a hold on the shared state that ends when the
    // function returns.
    std::unique_ptr<CmdThreadStart> s(static_cast<CmdThreadStart*>(arg));
    for (;;) {
        std::unique_ptr<tagAnalyzeCmd> rec(static_cast<tagAnalyzeCmd*>(s->que->GetContent(INFINITE)));
        if (!rec) break;
        s->model->command(rec->command, rec->argument, rec->seconds);
        // The window pointer is tested on the main thread, where the widgets live, so the window
        // cannot go away between the test and the updates.
        PostToMainThread([w = s->window] {
            if (!w) return;
            w->updateInfo();
            w->updateGraph();
        });
    }
    return nullptr;
}

}  // namespace

WindowAudioViewer::WindowAudioViewer(IEditCommandTarget* target, QWidget* parent) : QWidget(parent), m_Target(target)
{
    // With this flag the viewer is a window of its own although it has a parent.
    setWindowFlag(Qt::Window, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    auto* layout = new QVBoxLayout(this);
    m_AllArea = new QLabel(this);
    m_DispArea = new QLabel(this);
    m_PointPos = new QLabel(this);
    m_GraphView = new MyGraphView(this);
    m_ButtonSync = new QPushButton(QStringLiteral("現在位置"), this);
    m_ButtonSeek = new QPushButton(QStringLiteral("シーク"), this);
    layout->addWidget(m_AllArea);
    layout->addWidget(m_DispArea);
    layout->addWidget(m_PointPos);
    layout->addWidget(m_GraphView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ButtonSync);
    buttons->addWidget(m_ButtonSeek);
    layout->addLayout(buttons);
    connect(m_ButtonSync, &QPushButton::clicked, this, [this] { onButtonSync(); });
    connect(m_ButtonSeek, &QPushButton::clicked, this, [this] { onButtonSeek(); });
}

WindowAudioViewer::~WindowAudioViewer()
{
    // A window deleted without a close still ends its thread, before the
    // window's pointer that the thread reads is cleared.
    stopCmdThread();
}

void WindowAudioViewer::stopCmdThread()
{
    // Null after a first stop, so the close and then the destructor can both call this.
    if (!m_CmdThread) return;
    // The thread only posts to the main thread, never waits on it: the join
    // ends as soon as the command in hand is done.
    m_Shared->que.SetContent(nullptr);
    CloseHandle(m_CmdThread);
    m_CmdThread = nullptr;
}

void WindowAudioViewer::setPath(const char* path) { m_Path = path ? path : ""; }

void WindowAudioViewer::show(QWidget* parentWindow)
{
    if (!OnMainThread()) {
        QPointer<WindowAudioViewer> self(this);
        QPointer<QWidget> parentPtr(parentWindow);
        PostToMainThread([self, parentPtr] {
            if (self) self->show(parentPtr);
        });
        return;
    }
    m_ParentWindow = parentWindow;
    if (!load()) {
        if (m_Target && m_Target->host()) m_Target->host()->ShowMessage(kAnalysisOpenFailed, kOneButtonMessage);
        // Closing also deletes the viewer, so it is posted rather than done inside show().
        ExeClose();
        return;
    }
    // The size must be settled before centring. A parent 1000 wide at x 100 and a viewer 600 wide
    // give 100 + (1000 - 600) / 2 = 300.
    adjustSize();
    if (m_ParentWindow) {
        const QRect p = m_ParentWindow->frameGeometry();
        move(p.topLeft() +
             QPoint((p.width() - frameGeometry().width()) / 2, (p.height() - frameGeometry().height()) / 2));
    }
    QWidget::show();
}

bool WindowAudioViewer::load()
{
    tagAnalyzeHeader h{};
    std::vector<int64_t> values;
    // Checked before anything is allocated: a header is outside input.
    if (!LoadAnalysisFile(m_Path.c_str(), &h, &values)) return false;
    m_Shared = std::make_shared<Shared>(h, std::move(values));
    // Set before the start record below copies it.
    m_Shared->window = this;
    setWindowTitle(QString::fromStdString(AnalysisTitle(h.type, m_Path.c_str())));
    m_GraphView->setDrawMode(0);
    m_GraphView->setCmdQue(&m_Shared->que);
    m_GraphView->setDispPeriod(h.periodsec, h.startsec);
    // The first picture is made here directly, so it appears even if the command thread cannot be
    // started.
    updateInfo();
    updateGraph();
    // The record holds the shared pointer itself, so the model and queue behind the raw pointers
    // live as long as the thread.
    auto* start = new CmdThreadStart{m_Shared, &m_Shared->model, &m_Shared->que, m_Shared->window};
    m_CmdThread = CreateJoinableThread(AnalizeCmdThreadFunc, start);
    if (!m_CmdThread) {
        // No thread took the record over, so it is freed here.
        delete start;
        m_GraphView->setCmdQue(nullptr);  // the view stays, without zoom or scroll
    }
    return true;
}

void WindowAudioViewer::ExeClose()
{
    QPointer<WindowAudioViewer> self(this);
    PostToMainThread([self] {
        if (self) self->close();
    });
}

void WindowAudioViewer::closeEvent(QCloseEvent* event)
{
    // The view lets go of the queue first, as the queue dies with the shared state. The thread is
    // joined next and the state dropped last; refreshes that still arrive find m_Shared null and
    // return.
    m_GraphView->setCmdQue(nullptr);
    stopCmdThread();
    m_Shared.reset();
    event->accept();
}

void WindowAudioViewer::updateInfo()
{
    if (!m_Shared) return;
    const tagAnalyzeHeader& h = m_Shared->model.header();
    // A single snapshot, so start and period belong to the same moment.
    const tagAnalysisDraw d = m_Shared->model.snapshot();
    m_AllArea->setText(QString::fromStdString("データ: " + AnalysisTimeStr(h.startsec) + " - " +
                                              AnalysisTimeStr(h.startsec + h.periodsec)));
    m_DispArea->setText(QString::fromStdString("表示: " + AnalysisTimeStr(d.startSec) + " - " +
                                               AnalysisTimeStr(d.startSec + d.periodSec)));
    m_PointPos->setText(QString::fromStdString("指定: " + AnalysisTimeStr(d.pointSec)));
}

void WindowAudioViewer::updateGraph()
{
    if (!m_Shared) return;
    const tagAnalysisDraw d = m_Shared->model.snapshot();
    m_GraphView->setImage(d.graph.data(), d.startSec, d.periodSec);
}

QString WindowAudioViewer::infoLine(int which) const
{
    const QLabel* l = which == 0 ? m_AllArea : which == 1 ? m_DispArea : m_PointPos;
    return l->text();
}

uint64_t WindowAudioViewer::graphChecksum() const
{
    if (!m_Shared) return 0;
    const tagAnalysisDraw d = m_Shared->model.snapshot();
    uint64_t sum = 1469598103934665603ull;
    for (uint32_t px : d.graph) {
        // Lowest byte first by shifting, so the result does not depend on the machine's byte
        // order.
        for (int b = 0; b < 4; ++b) {
            sum ^= (px >> (8 * b)) & 0xFFu;
            sum *= 1099511628211ull;
        }
    }
    return sum;
}

double WindowAudioViewer::drawStartSec() const { return m_Shared ? m_Shared->model.snapshot().startSec : 0.0; }

double WindowAudioViewer::drawPointSec() const { return m_Shared ? m_Shared->model.pointSec() : 0.0; }

void WindowAudioViewer::onButtonSync()
{
    if (!m_Shared || !m_Target || !m_Target->controlBar()) return;
    // Acts on the model directly instead of through the queue, so the labels and the graph are
    // refreshed here too.
    m_Shared->model.sync(m_Target->controlBar()->getCurPos());
    updateInfo();
    updateGraph();
}

void WindowAudioViewer::onButtonSeek()
{
    if (!m_Shared || !m_Target) return;
    // Read once, so the seek and the control bar get the same value even if the command thread
    // moves the mark meanwhile.
    const double point = m_Shared->model.pointSec();
    m_Target->exeSeek(point, false);
    if (m_Target->controlBar()) m_Target->controlBar()->setCurPos(point);
    m_Target->dispCurFrame();
}

void OpenAnalysisViewer(IEditCommandTarget* target, QWidget* mainWindow, const char* path)
{
    // The path is copied for the posted call, as the caller's buffer may be gone by then; null
    // becomes an empty path. The target is captured as a plain pointer and must still exist when
    // the call runs.
    if (!OnMainThread()) {
        // Widgets are made on the main thread only.
        PostToMainThread([target, w = QPointer<QWidget>(mainWindow), p = std::string(path ? path : "")] {
            OpenAnalysisViewer(target, w, p.c_str());
        });
        return;
    }
    // Not deleted here: closing the viewer deletes it, as does the destruction of the main window.
    auto* viewer = new WindowAudioViewer(target, mainWindow);
    viewer->setPath(path);
    viewer->show(mainWindow);
}

}  // namespace zemcut
